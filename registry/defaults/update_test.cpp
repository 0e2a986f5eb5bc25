// Reading of [update] from the settings table, through the root record.

#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// Types are not converted: 24.0 is refused for hours although it is whole. An array fills the
// fields by position, and for one too short the message counts the fields settled before the first
// that lacks a value. With 20 values the absent proxy takes its default and proxy_args fails,
// giving 21, the same as with 21 values; with 19, cancel_poll_ms is lacking and the message says
// 19. 23 is one more than the 22 fields. Paths go down to a map key (update.os.macos), but a bad
// list element is reported at the list (update.fetch).
INSTANTIATE_TEST_SUITE_P(
    Update, SettingsFault,
    ::testing::Values(
        Fault{"auto given a text", {{"update/auto", "\"yes\""}},
              "invalid type: string \"yes\", expected a boolean\nin `update.auto`\n"},
        Fault{"whole float for hours", {{"update/interval_hours", "24.0"}},
              "invalid type: floating point `24.0`, expected u64\nin `update.interval_hours`\n"},
        Fault{"negative hours", {{"update/interval_hours", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `update.interval_hours`\n"},
        Fault{"manifest key given a number", {{"update/os", "{ macos = 1 }"}},
              "invalid type: integer `1`, expected a string\nin `update.os.macos`\n"},
        Fault{"os given an array", {{"update/os", R"(["mac"])"}},
              "invalid type: sequence, expected a map\nin `update.os`\n"},
        Fault{"launch command given a text", {{"update/launch", R"({ macos = "open" })"}},
              "invalid type: string \"open\", expected a sequence\nin `update.launch.macos`\n"},
        Fault{"proxy command given a text", {{"update/proxy", R"({ macos = "/usr/sbin/scutil" })"}},
              "invalid type: string \"/usr/sbin/scutil\", expected a sequence\nin `update.proxy.macos`\n"},
        Fault{"fetch element given an integer", {{"update/fetch", R"(["/usr/bin/curl", 1])"}},
              "invalid type: integer `1`, expected a string\nin `update.fetch`\n"},
        Fault{"decimal unit for a cap", {{"update/manifest_max", "\"64 kB\""}},
              "невідомий розмір «64 kB»\nin `update.manifest_max`\n"},
        Fault{"cap given a boolean", {{"update/size_max", "true"}},
              "invalid type: boolean `true`, expected розмір: ціле в байтах або рядок на зразок "
              "\"64 KiB\"\nin `update.size_max`\n"},
        Fault{"without proxy_args", {{"update/proxy_args", ""}},
              "missing field `proxy_args`\nin `update`\n"},
        Fault{"23 values", {{"update", array_text("update", keys_of<Update>(), 1)}},
              "invalid length 23, expected fewer elements in array\nin `update`\n"},
        Fault{"21 values", {{"update", array_text("update", keys_of<Update>(21))}},
              "invalid length 21, expected struct Update with 22 elements\nin `update`\n"},
        Fault{"20 values leave proxy out and miss proxy_args",
              {{"update", array_text("update", keys_of<Update>(20))}},
              "invalid length 21, expected struct Update with 22 elements\nin `update`\n"},
        Fault{"19 values", {{"update", array_text("update", keys_of<Update>(19))}},
              "invalid length 19, expected struct Update with 22 elements\nin `update`\n"},
        Fault{"update given a date", {{"update", "1979-05-27"}},
              "invalid type: string \"1979-05-27\", expected struct Update\nin `update`\n"}),
    fault_name);

// The reader judges types and shape only. Whether zero hours, an empty fetch command or an empty
// system table makes sense is left to a later check, so such values must get through here. proxy
// is the one field of the record with a default, hence the one that may be left out.
INSTANTIATE_TEST_SUITE_P(
    Update, SettingsAccepted,
    ::testing::Values(
        Accepted{"values the validation judges",
                 {{"update/interval_hours", "0"}, {"update/fetch", "[]"}, {"update/key_env", "\"\""},
                  {"update/public_key", "\"\""}, {"update/page", "1979-05-27"},
                  {"update/os", "{}"}, {"update/launch", "{ macos = [] }"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.update.interval_hours, 0u);
                   EXPECT_TRUE(d.update.fetch.empty());
                   EXPECT_EQ(d.update.key_env, "");
                   EXPECT_EQ(d.update.public_key, "");
                   // An unquoted TOML date is taken as its text where a string is expected.
                   EXPECT_EQ(d.update.page, "1979-05-27");
                   EXPECT_TRUE(d.update.os.empty());
                   // The empty command stays in the table as an entry, which at() proves; through
                   // os_cmd it could not be told from a missing system.
                   EXPECT_EQ(d.update.launch.at("macos"), std::vector<std::string>{});
                 }},
        Accepted{"a cap as an integer", {{"update/manifest_max", "65536"}},
                 [](const Defaults& d) { EXPECT_EQ(d.update.manifest_max.bytes, 65536u); }},
        Accepted{"without proxy", {{"update/proxy", ""}},
                 [](const Defaults& d) { EXPECT_TRUE(d.update.proxy.empty()); }},
        Accepted{"one manifest entry", {{"update/os", R"({ macos = "mac" })"}},
                 [](const Defaults& d) {
                   // Giving update/os as a whole replaces the table: the entries of other systems
                   // in the embedded settings are gone.
                   EXPECT_EQ(d.update.os, (std::map<std::string, std::string>{{"macos", "mac"}}));
                 }},
        Accepted{"array of 22", {{"update", array_text("update", keys_of<Update>())}},
                 [](const Defaults& d) {
                   // All 22 positions, the nested apply record among them, must give what reading
                   // the embedded settings by key gives.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   ASSERT_TRUE(embedded.has_value());
                   EXPECT_EQ(d.update, embedded->update);
                 }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
