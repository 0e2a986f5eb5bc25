// Reading of [menu] from the settings table, through the root record.

#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// The record has 21 fields: `keys_of<Menu>(20)` leaves out the last one, and the extra argument 1
// adds an element past the end. Adding a field means changing the counts 20, 21 and 22 here. A
// whole float such as 400.0 is still no integer.
INSTANTIATE_TEST_SUITE_P(
    Menu, SettingsFault,
    ::testing::Values(
        Fault{"negative wait", {{"menu/gather_ms", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `menu.gather_ms`\n"},
        Fault{"whole float for a wait", {{"menu/gather_ms", "400.0"}},
              "invalid type: floating point `400.0`, expected u64\nin `menu.gather_ms`\n"},
        Fault{"enabled given a text", {{"menu/enabled", "\"true\""}},
              "invalid type: string \"true\", expected a boolean\nin `menu.enabled`\n"},
        Fault{"content types given a text", {{"menu/macos_compress_types", "\"public.item\""}},
              "invalid type: string \"public.item\", expected a sequence\nin `menu.macos_compress_types`\n"},
        Fault{"without windows_choice_off", {{"menu/windows_choice_off", ""}},
              "missing field `windows_choice_off`\nin `menu`\n"},
        Fault{"20 values", {{"menu", array_text("menu", keys_of<Menu>(20))}},
              "invalid length 20, expected struct Menu with 21 elements\nin `menu`\n"},
        Fault{"22 values", {{"menu", array_text("menu", keys_of<Menu>(), 1)}},
              "invalid length 22, expected fewer elements in array\nin `menu`\n"},
        Fault{"without the scripts folder", {{"menu/linux_scripts", ""}},
              "missing field `linux_scripts`\nin `menu`\n"},
        Fault{"menu given a boolean", {{"menu", "false"}},
              "invalid type: boolean `false`, expected struct Menu\nin `menu`\n"}),
    fault_name);

// In the lock row the single quotes make a TOML literal string, so the backslash is kept rather
// than read as an escape.
INSTANTIATE_TEST_SUITE_P(
    Menu, SettingsAccepted,
    ::testing::Values(
        Accepted{"edges of the waits",
                 {{"menu/gather_ms", "0"}, {"menu/gather_stale_s", "9223372036854775807"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.menu.gather_ms, 0u);
                   // This is 2^63 - 1, the largest integer TOML's signed 64-bit range holds,
                   // although the field itself is a u64.
                   EXPECT_EQ(d.menu.gather_stale_s, 9223372036854775807u);
                 }},
        Accepted{"templates are not checked", {{"menu/gather_lock", R"('Local\Menu')"}},
                 [](const Defaults& d) { EXPECT_EQ(d.menu.gather_lock, "Local\\Menu"); }},
        Accepted{"array of 21", {{"menu", array_text("menu", keys_of<Menu>())}},
                 [](const Defaults& d) {
                   // Reads the same settings in table form, so the comparison shows that both
                   // forms give equal records.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   // Ends the lambda before an absent result is dereferenced.
                   ASSERT_TRUE(embedded.has_value());
                   EXPECT_EQ(d.menu, embedded->menu);
                 }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
