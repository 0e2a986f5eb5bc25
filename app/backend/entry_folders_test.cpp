#include "app/backend/entry_folders.hpp"

#include "app/backend/test_support.hpp"
#include "core-ops/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

TEST(BackendEntryFolders, OnlyFoldersOfDeadProcessesAndOfThisIdAreSwept) {
  sys::testing::TempDir dir;
  const auto preview = dir / "preview";
  for (const char* name : {"100-0", "100-7", "200-1", "300-2", "notes", "100-x", "-1", "0-1", "100-", "x-1"})
    fs::create_directories(preview / name);
  core_ops::testing::write_file(preview / "400-0", "a file of a dead process's name");
  // 100 is this process (an earlier one of the same id left its folders), 200 runs, 300 and 400 died.
  sweep_dead_folders(preview, 100, [](std::int64_t pid) { return pid == 100 || pid == 200; });
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(preview)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"200-1", "notes", "100-x", "-1", "0-1", "100-", "x-1"}));

  remove_own_folders(preview, 200);
  EXPECT_FALSE(fs::exists(preview / "200-1"));
  EXPECT_TRUE(fs::exists(preview / "notes"));
}

TEST(BackendEntryFolders, EntryFoldersAndWhatIsExtractedIntoThemArePrivate) {
  sys::testing::TempDir dir;
  const auto preview = dir / "data" / "preview";
  fs::create_directories(preview);
  fs::permissions(preview, fs::perms(0755));
  const auto folder = preview / entry_folder_name(4711, 3);
  EXPECT_EQ(folder.filename(), "4711-3");
  // A stale folder of that name goes first.
  fs::create_directories(folder / "old");
  ASSERT_TRUE(make_entry_folder(folder));
  EXPECT_EQ(mode_of(preview), 0700U);
  EXPECT_EQ(mode_of(folder), 0700U);
  EXPECT_TRUE(fs::is_empty(folder));

  fs::create_directories(folder / "docs");
  core_ops::testing::write_file(folder / "docs" / "readme.txt", "x");
  ASSERT_EQ(::chmod((folder / "docs" / "readme.txt").c_str(), 0755), 0);
  core_ops::testing::write_file(dir / "outside", "x");
  ASSERT_EQ(::chmod((dir / "outside").c_str(), 0644), 0);
  fs::create_symlink(dir / "outside", folder / "docs" / "link");
  make_private(folder);
  EXPECT_EQ(mode_of(folder / "docs"), 0700U);
  EXPECT_EQ(mode_of(folder / "docs" / "readme.txt"), 0600U);
  EXPECT_EQ(mode_of(dir / "outside"), 0644U);  // a link is never followed

  // Something else than a folder at the preview folder's place is refused.
  const auto blocked = dir / "file-preview";
  core_ops::testing::write_file(blocked, "");
  EXPECT_FALSE(make_entry_folder(blocked / "1-0"));
}

}  // namespace
}  // namespace app::backend
