// Reading of [platform] and its Windows table from the settings table, through the root record.

#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// [platform] as an array whose Windows element is `windows`.
std::string platform_array(const std::string& windows) { return "[" + windows + ", {}, {}, {}]"; }

// Feeds altered copies of the embedded settings to the reader and pins what becomes of [platform].
// Each case lists changes by key path; the fixture's SettingsFault and SettingsAccepted bodies
// apply them, read the whole root record, then compare the error text or run the case's check. The
// rest of the table stays as embedded, so an error comes from the change alone. Its text is a
// message and a key path: 4294967296 is 2^32, one past u32, and fails at
// `platform.windows.attrs_mask`. When [platform] itself is an array, its elements have no keys, so
// a fault in the Windows element is reported at `platform`.
INSTANTIATE_TEST_SUITE_P(
    WindowsPlatform, SettingsFault,
    ::testing::Values(
        Fault{"attribute mask beyond u32", {{"platform/windows/attrs_mask", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `platform.windows.attrs_mask`\n"},
        Fault{"negative attribute mask", {{"platform/windows/attrs_mask", "-1"}},
              "invalid value: integer `-1`, expected u32\nin `platform.windows.attrs_mask`\n"},
        Fault{"attribute mask given a float", {{"platform/windows/attrs_mask", "39.0"}},
              "invalid type: floating point `39.0`, expected u32\nin `platform.windows.attrs_mask`\n"},
        Fault{"language beyond u16", {{"platform/windows/version_lang", "65536"}},
              "invalid value: integer `65536`, expected u16\nin `platform.windows.version_lang`\n"},
        Fault{"without version_lang", {{"platform/windows/version_lang", ""}},
              "missing field `version_lang`\nin `platform.windows`\n"},
        Fault{"opener given a text", {{"platform/windows/open_with", "\"explorer\""}},
              "invalid type: string \"explorer\", expected a sequence\nin `platform.windows.open_with`\n"},
        Fault{"replacement given an integer", {{"platform/windows/forbidden_replace", R"({ "<" = 1 })"}},
              "invalid type: integer `1`, expected a string\nin `platform.windows.forbidden_replace.<`\n"},
        Fault{"reserved name given an integer", {{"platform/windows/reserved_names", R"(["CON", 1])"}},
              "invalid type: integer `1`, expected a string\nin `platform.windows.reserved_names`\n"},
        Fault{"18 values", {{"platform/windows", array_text("platform/windows", keys_of<WindowsPlatform>(18))}},
              "invalid length 18, expected struct WindowsPlatform with 19 elements\nin `platform.windows`\n"},
        Fault{"20 values", {{"platform/windows", array_text("platform/windows", keys_of<WindowsPlatform>(), 1)}},
              "invalid length 20, expected fewer elements in array\nin `platform.windows`\n"},
        Fault{"windows given an integer", {{"platform/windows", "1"}},
              "invalid type: integer `1`, expected struct WindowsPlatform\nin `platform.windows`\n"},
        Fault{"in the array form of platform the error comes as it was",
              {{"platform", platform_array(array_text("platform/windows", keys_of<WindowsPlatform>(18)))}},
              "invalid length 18, expected struct WindowsPlatform with 19 elements\nin `platform`\n"},
        Fault{"platform array one short",
              {{"platform", "[" + array_text("platform/windows", keys_of<WindowsPlatform>()) + ", " +
                                array_text("platform/macos", keys_of<MacosPlatform>()) + ", " +
                                array_text("platform/linux", keys_of<LinuxPlatform>()) + "]"}},
              "invalid length 3, expected struct Platforms with 4 elements\nin `platform`\n"},
        Fault{"platform without windows", {{"platform/windows", ""}},
              "missing field `windows`\nin `platform`\n"},
        Fault{"unknown system", {{"platform/Windows", "{}"}},
              "unknown field `Windows`, expected one of `windows`, `macos`, `linux`, `unix`\nin `platform`\n"}),
    fault_name);

// These values must pass the reader even where they make no sense as settings. Reading looks at
// types, integer ranges and the presence of fields; consistency is left to validate(), which
// SettingsAccepted does not call. Each lambda runs only after a successful read, so it can use the
// record directly.
INSTANTIATE_TEST_SUITE_P(
    WindowsPlatform, SettingsAccepted,
    ::testing::Values(
        Accepted{"largest values",
                 {{"platform/windows/attrs_mask", "4294967295"}, {"platform/windows/version_lang", "65535"}},
                 [](const Defaults& d) {
                   // This is 2^32 - 1, the top of u32. One more is the first fault case above.
                   EXPECT_EQ(d.platform.windows.attrs_mask, 4294967295u);
                   // The same edge for u16: 65535 fits and 65536 is refused.
                   EXPECT_EQ(d.platform.windows.version_lang, 65535);
                 }},
        Accepted{"what the validation refuses",
                 {{"platform/windows/forbidden_replace", R"({ "<>" = "", "" = "x" })"},
                  {"platform/windows/trailing_replace", "{}"}, {"platform/windows/reserved_names", "[]"},
                  {"platform/windows/open_with", "[]"}, {"platform/windows/log_base", "[]"}},
                 [](const Defaults& d) {
                   // An empty key, a key of two characters and an empty replacement all arrive
                   // unchanged. The map is ordered by key, so the order in the TOML text does not
                   // matter to the comparison.
                   EXPECT_EQ(d.platform.windows.forbidden_replace,
                             (std::map<std::string, std::string>{{"", "x"}, {"<>", ""}}));
                   // The text `{}` or `[]` is a value that is present but empty. An empty text in
                   // a Change would remove the key instead, as the case without version_lang does.
                   EXPECT_TRUE(d.platform.windows.trailing_replace.empty());
                   EXPECT_TRUE(d.platform.windows.reserved_names.empty());
                   EXPECT_TRUE(d.platform.windows.open_with.empty());
                   EXPECT_TRUE(d.platform.windows.log_base.empty());
                 }},
        Accepted{"array of 19",
                 {{"platform/windows", array_text("platform/windows", keys_of<WindowsPlatform>())}},
                 [](const Defaults& d) {
                   // The check receives only the record built from the array, so the table form is
                   // read again here as the reference.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   // An ASSERT, because the result is dereferenced on the next line. It leaves
                   // only this lambda.
                   ASSERT_TRUE(embedded.has_value());
                   // Two values of the same type swapped between fields would still read without
                   // an error, so a successful read proves too little and the records themselves
                   // are compared.
                   EXPECT_EQ(d.platform.windows, embedded->platform.windows);
                 }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
