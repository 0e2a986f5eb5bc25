/*
 * Checks the compiled-in platform, for the most part on real files in a temporary folder. Names go
 * through a small table of kept and refused cases; metadata and origin marks are applied through a
 * path or an open descriptor and then read back with the external tools `getfattr` and `stat`. The
 * tests that read marks skip when `getfattr` is missing, and one also when the file system keeps
 * no user attributes.
 */
#include "core-fs/platform.hpp"

#include "core-fs/platform_test_support.hpp"
#include "sys/xattr.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace core_fs {
namespace {

Native native() {
  return Native::from_settings(testing::default_settings(), testing::default_origin_settings());
}

TEST(NativePlatform, KeepsNamesAndRefusesOnlyWhatTheComponentCheckRefuses) {
  struct Case {
    const char* name;
    std::optional<PathReject::Kind> refused;
  };
  const Case cases[] = {{"CON.txt", std::nullopt},
                        {"what?.txt", std::nullopt},
                        {"trailing. ", std::nullopt},
                        {"a/b", PathReject::Kind::Separator},
                        {"..", PathReject::Kind::Escape}};
  const Native platform = native();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapped = platform.map_name(c.name);
    if (c.refused) {
      ASSERT_FALSE(mapped);
      EXPECT_EQ(mapped.error().kind, *c.refused);
      continue;
    }
    ASSERT_TRUE(mapped) << mapped.error().display();
    EXPECT_EQ(mapped->name, c.name);
    EXPECT_TRUE(mapped->issues.empty());
  }
}

TEST(NativePlatform, MarksTheFileWithTheArchiveOriginWhileRestoring) {
  if (!sys::testing::have_tool("getfattr"))
    GTEST_SKIP() << "getfattr (package attr) is not installed";
  sys::testing::TempDir dir;
  auto root = sys::Root::open(dir.path());
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->create_file("f"));
  ASSERT_TRUE(root->create_file("g"));
  Origin origin;
  origin.quarantine = sys::Bytes{'u', 'r', 'l'};
  FileMeta recorded;
  // The owner may only read: for an ordinary user the mark has to be set before this mode, or the
  // attribute could not be written.
  recorded.mode = S_IFREG | 0400;
  const auto policy = MetaPolicy::from_settings(testing::default_meta_settings());
  const Native platform = native();

  EXPECT_TRUE(platform.apply_meta(*root, testing::rel("f"), recorded, policy, origin).empty());
  EXPECT_EQ(testing::getfattr_value(dir / "f", "user.xdg.origin.url"), "url");
  // Folders are restored without a mark.
  EXPECT_TRUE(platform.apply_meta(*root, testing::rel("g"), recorded, policy).empty());
  EXPECT_EQ(testing::getfattr_value(dir / "g", "user.xdg.origin.url"), "<absent>");
  // The file is already 0400 here, so this also covers marking a file after its mode was restored.
  EXPECT_TRUE(platform.mark_origin(*root, testing::rel("g"), origin));
  EXPECT_EQ(testing::getfattr_value(dir / "g", "user.xdg.origin.url"), "url");
}

// The writer of a file restores its metadata through the descriptor it wrote with: whatever
// stands at the name meanwhile gets nothing, and the mark comes before a read-only mode.
TEST(NativePlatform, AFileHeldOpenForWritingTakesItsMetadataThroughItsDescriptor) {
  if (!sys::testing::have_tool("getfattr"))
    GTEST_SKIP() << "getfattr (package attr) is not installed";
  sys::testing::TempDir dir;
  auto root = sys::Root::open(dir.path());
  ASSERT_TRUE(root);
  auto made = root->create_file("made");
  ASSERT_TRUE(made);
  // The descriptor follows the file to its new name, so `made->get()` now refers to `moved`, while
  // the path passed below still says `made`.
  ASSERT_TRUE(root->rename("made", *root, "moved"));
  ASSERT_TRUE(root->create_file("made"));  // a stranger at the name
  Origin origin;
  origin.quarantine = sys::Bytes{'u', 'r', 'l'};
  FileMeta recorded;
  recorded.mode = S_IFREG | 0444;
  // Times are nanoseconds since the epoch: 1700000000123456789 is 1700000000 s and 123456789 ns.
  // The access time below ends in a single nanosecond, which would vanish if precision were lost
  // on the way.
  recorded.mtime = 1700000000123456789;
  recorded.atime = 981173106000000001;
  recorded.xattrs.push_back({"user.text", sys::Bytes{'h', 'i'}});
  auto policy = MetaPolicy::from_settings(testing::default_meta_settings());
  policy.atime = true;
  if (!sys::set_xattr(made->get(), "user.probe", sys::Bytes{'1'}))
    GTEST_SKIP() << "this file system keeps no user attributes";

  const auto warnings = native().apply_meta_to_file(made->get(), testing::rel("made"), recorded, policy, origin);
  EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings.front().text);
  // Gives the octal mode, then the modification and access times with nine decimals; the newline
  // printed by `stat` stays in the expected text.
  const auto shown = [&](const char* name) {
    return sys::testing::command_output("stat -c '%a %.9Y %.9X' " + sys::testing::shell_quote((dir / name).string()))
        .value_or("?");
  };
  EXPECT_EQ(shown("moved"), "444 1700000000.123456789 981173106.000000001\n");
  EXPECT_EQ(testing::getfattr_value(dir / "moved", "user.xdg.origin.url"), "url");
  EXPECT_EQ(testing::getfattr_value(dir / "moved", "user.text"), "hi");
  // Only a difference is checked, as this test does not choose the mode of a newly made file.
  EXPECT_NE(shown("made").substr(0, 3), "444");
  EXPECT_EQ(testing::getfattr_value(dir / "made", "user.xdg.origin.url"), "<absent>");
  EXPECT_EQ(testing::getfattr_value(dir / "made", "user.text"), "<absent>");
}

}  // namespace
}  // namespace core_fs
