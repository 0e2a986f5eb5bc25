/*
 * Runs the scan and the checksum on real files in temporary folders. One prepared tree serves
 * several scan roots, and a second one holds a folder without permissions. The checksum is
 * compared with the known digest of empty input and, where the tool is installed, with the output
 * of sha256sum.
 */
#include "app/backend/scan.hpp"

#include "core-ops/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::write_file;

TEST(BackendScan, CountsWhatIsThereWithoutFollowingLinks) {
  sys::testing::TempDir dir;
  write_file(dir / "one.txt", "12345");
  fs::create_directory(dir / "empty");
  // A link to a large folder counts as one file of the link's own size.
  fs::create_directories(dir / "big" / "deep");
  for (int i = 0; i < 20; ++i) write_file(dir / "big" / ("f" + std::to_string(i)), std::string(1000, 'x'));
  // The link stores this text as its target, and lstat reports the text's length as the link's
  // size.
  const std::string target = (dir / "big").string();
  fs::create_directory_symlink(target, dir / "link");
  fs::create_directories(dir / "tree" / "sub");
  write_file(dir / "tree" / "a", "aa");
  write_file(dir / "tree" / "sub" / "b", "bbb");
  fs::create_symlink("a", dir / "tree" / "sub" / "to-a");

  struct Case {
    const char* what;
    fs::path root;
    Scan want;
  };
  // Wanted values are files, folders, bytes. For the tree, a, b and to-a are three files, tree and
  // sub two folders, and the link adds one byte because its target "a" is one character long.
  const Case cases[] = {
      {"a file", dir / "one.txt", {1, 0, 5}},
      {"an empty folder", dir / "empty", {0, 1, 0}},
      {"a link to a folder", dir / "link", {1, 0, target.size()}},
      {"a missing root", dir / "none", {0, 0, 0}},
      {"a tree with a link inside", dir / "tree", {3, 2, 2 + 3 + 1}},
      {"a folder of twenty files and a folder", dir / "big", {20, 2, 20000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scan(c.root), c.want);
  }
}

TEST(BackendScan, AFolderThatCannotBeListedIsOneFolder) {
  sys::testing::TempDir dir;
  fs::create_directories(dir / "root" / "closed" / "inner");
  write_file(dir / "root" / "open.txt", "1234");
  write_file(dir / "root" / "closed" / "hidden.txt", "secret");
  // The closed folder can still be examined through its readable parent, so it counts as the
  // second folder, while inner and hidden.txt stay unseen. Only the 4 bytes of open.txt remain.
  ASSERT_EQ(::chmod((dir / "root" / "closed").c_str(), 0), 0);
  // Root reads every folder; the walk runs as a user the permission bits hold for.
  core_ops::testing::as_unprivileged(dir.path(), [&] { EXPECT_EQ(scan(dir / "root"), (Scan{1, 2, 4})); });
}

TEST(BackendScan, TheChecksumIsTheFilesSha256) {
  sys::testing::TempDir dir;
  // Several hash blocks and a tail.
  const auto bytes = core_ops::testing::noise((std::size_t{3} << 20) + 123, 5);
  // The size is 3145851 bytes, no multiple of the block, so at least one read fills the buffer
  // only partly.
  write_file(dir / "noise", std::string(bytes.begin(), bytes.end()));
  write_file(dir / "empty", "");

  EXPECT_EQ(sha256_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(dir.path()), std::nullopt);
  EXPECT_EQ(sha256_file(dir / "missing"), std::nullopt);
  const auto hex = sha256_file(dir / "noise");
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(hex->size(), 64U);
  // The skip comes this late so that the checks above run without the tool too.
  if (!sys::testing::have_tool("sha256sum")) GTEST_SKIP() << "sha256sum not found (coreutils)";
  const auto oracle = sys::testing::command_output("sha256sum " + sys::testing::shell_quote((dir / "noise").string()));
  ASSERT_TRUE(oracle.has_value());
  EXPECT_EQ(*hex, oracle->substr(0, 64));
}

}  // namespace
}  // namespace app::backend
