#include "core-fs/platform.hpp"

#include "core-fs/platform_test_support.hpp"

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
  recorded.mode = S_IFREG | 0400;
  const auto policy = MetaPolicy::from_settings(testing::default_meta_settings());
  const Native platform = native();

  EXPECT_TRUE(platform.apply_meta(*root, testing::rel("f"), recorded, policy, origin).empty());
  EXPECT_EQ(testing::getfattr_value(dir / "f", "user.xdg.origin.url"), "url");
  // Folders are restored without a mark.
  EXPECT_TRUE(platform.apply_meta(*root, testing::rel("g"), recorded, policy).empty());
  EXPECT_EQ(testing::getfattr_value(dir / "g", "user.xdg.origin.url"), "<absent>");
  EXPECT_TRUE(platform.mark_origin(*root, testing::rel("g"), origin));
  EXPECT_EQ(testing::getfattr_value(dir / "g", "user.xdg.origin.url"), "url");
}

}  // namespace
}  // namespace core_fs
