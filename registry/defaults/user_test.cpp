// Reading of [user], as a section of the settings and alone before the user's file is merged.

#include "registry/defaults/settings_fixture.hpp"
#include "registry/defaults/user.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// User has a single field, and an array is matched to it by position: an empty one lacks it, and a
// second element is one too many. Unlike UserOnly, the section refuses a key it does not know.
INSTANTIATE_TEST_SUITE_P(
    User, SettingsFault,
    ::testing::Values(
        Fault{"empty array", {{"user", "[]"}},
              "invalid length 0, expected struct User with 1 element\nin `user`\n"},
        Fault{"two elements", {{"user", R"([["threads"], []])"}},
              "invalid length 2, expected fewer elements in array\nin `user`\n"},
        Fault{"extra key", {{"user/extra", "1"}},
              "unknown field `extra`, expected `editable`\nin `user`\n"},
        Fault{"without editable", {{"user/editable", ""}}, "missing field `editable`\nin `user`\n"},
        Fault{"a single text", {{"user/editable", "\"threads\""}},
              "invalid type: string \"threads\", expected a sequence\nin `user.editable`\n"},
        Fault{"an integer entry", {{"user/editable", R"(["threads", 1])"}},
              "invalid type: integer `1`, expected a string\nin `user.editable`\n"}),
    fault_name);

// The count follows the default list, so adding or removing an editable setting means changing the
// 23 here.
INSTANTIATE_TEST_SUITE_P(
    User, SettingsAccepted,
    ::testing::Values(Accepted{"array of the default list", {{"user", array_text("user", keys_of<User>())}},
                               [](const Defaults& d) { EXPECT_EQ(d.user.editable.size(), 23u); }}),
    accepted_name);

// The loader reads [user] alone before anything else: any other key there is passed over, so
// that a newer table can add keys without older readers failing first.
TEST(UserOnly, PassesOverOtherKeysThatUserRefuses) {
  // A copy, so that the key added below does not reach the embedded settings.
  toml::table user = *embedded_settings().get_as<toml::table>("user");
  user.insert("extra", toml::table{{"nested", 1}});
  auto alone = UserOnly::deserialize(user);
  ASSERT_TRUE(alone.has_value()) << alone.error().display();
  // The first and last entries show that the list was read to its end and in order.
  EXPECT_EQ(alone->editable.front(), "mode.default");
  EXPECT_EQ(alone->editable.back(), "update.auto");
}

// UserOnly is handed the value of [user], not the table around it, so a path starts at the field:
// editable, not user.editable. Unknown keys are passed over, which is why "extra = 1" is reported
// as a missing editable and not as an unknown field.
TEST(UserOnly, FaultsCarryNoSectionKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"extra = 1", "missing field `editable`\n"},
      {"editable = 1", "invalid type: integer `1`, expected a sequence\nin `editable`\n"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto read = UserOnly::deserialize(toml::parse(text));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), expected);
  }
  auto empty = UserOnly::deserialize(toml::array{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "invalid length 0, expected struct UserOnly with 1 element\n");
}

}  // namespace
}  // namespace registry::defaults::testing
