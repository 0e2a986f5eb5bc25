// Reading of [foreign].

#include "registry/defaults/foreign.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace registry::defaults::testing {
namespace {

// [foreign] as an array of the embedded values with `magic` (TOML text) in place of the
// signatures.
std::string foreign_array(std::string_view magic) {
  // The elements follow the order of `keys_of<Foreign>()`, which puts `magic` at index 1, right
  // after `formats`.
  toml::array values = array_form(embedded_settings(), "foreign", keys_of<Foreign>());
  // A bare value is not a TOML document, so it is parsed as the value of a throwaway key.
  const toml::table parsed = toml::parse("v = " + std::string(magic));
  // Erasing and inserting at the same index keeps the length at twelve and the later values in
  // their places. Index 1 must change if `magic` moves among the fields.
  values.erase(values.begin() + 1);
  // The parsed array goes in as one nested element, not spliced in. `magic` must therefore be the
  // text of an array, since `as_array` gives null for other kinds of value.
  values.insert(values.begin() + 1, *parsed["v"].as_array());
  std::ostringstream text;
  text << toml::toml_formatter(values);
  return text.str();
}

// The array of one value reports length 2, not 1: `formats` is read, the absent `magic` takes its
// default, and `mem_max` at index 2 is the first field with nothing to fall back on. The array of
// thirteen is the full set with one extra element. In the bad byte row the last group has a single
// digit, and the message quotes both the whole text and that group.
INSTANTIATE_TEST_SUITE_P(
    Foreign, SettingsFault,
    ::testing::Values(
        Fault{"misnamed chunk", {{"foreign/chunk_size", "\"256 KiB\""}},
              unknown_field_text("chunk_size", keys_of<Foreign>()) + "\nin `foreign`\n"},
        Fault{"without locales", {{"foreign/locales", ""}}, "missing field `locales`\nin `foreign`\n"},
        Fault{"array of the formats alone", {{"foreign", R"([["zip"]])"}},
              "invalid length 2, expected struct Foreign with 12 elements\nin `foreign`\n"},
        Fault{"array of thirteen", {{"foreign", array_text("foreign", keys_of<Foreign>(), 1)}},
              "invalid length 13, expected fewer elements in array\nin `foreign`\n"},
        Fault{"memory share beyond u8", {{"foreign/codec_mem_percent", "256"}},
              "invalid value: integer `256`, expected u8\nin `foreign.codec_mem_percent`\n"},
        Fault{"time as a text", {{"foreign/time_max_secs", "\"600\""}},
              "invalid type: string \"600\", expected u64\nin `foreign.time_max_secs`\n"},
        Fault{"negative time", {{"foreign/time_max_secs", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `foreign.time_max_secs`\n"},
        Fault{"file mode beyond u32", {{"foreign/file_mode", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `foreign.file_mode`\n"},
        Fault{"folder mode as a text", {{"foreign/dir_mode", "\"0755\""}},
              "invalid type: string \"0755\", expected u32\nin `foreign.dir_mode`\n"},
        Fault{"formats as a text", {{"foreign/formats", "\"zip\""}},
              "invalid type: string \"zip\", expected a sequence\nin `foreign.formats`\n"},
        Fault{"locale as an integer", {{"foreign/locales", "[1]"}},
              "invalid type: integer `1`, expected a string\nin `foreign.locales`\n"},
        Fault{"negative frame size", {{"foreign/frame_max", "-1"}},
              "розмір не може бути відʼємним\nin `foreign.frame_max`\n"},
        Fault{"signature with a bad byte", {{"foreign/magic", R"([{ name = "tar", offset = 257, hex = "75 73 74 61 7" }])"}},
              "«75 73 74 61 7»: «7» — не байт\nin `foreign.magic.hex`\n"},
        Fault{"signatures as a table", {{"foreign/magic", R"({ name = "tar", offset = 257, hex = "75" })"}},
              "invalid type: map, expected a sequence\nin `foreign.magic`\n"}),
    fault_name);

INSTANTIATE_TEST_SUITE_P(
    Foreign, SettingsAccepted,
    ::testing::Values(
        Accepted{"without magic", {{"foreign/magic", ""}},
                 [](const Defaults& d) {
                   EXPECT_TRUE(d.foreign.magic.empty());
                   // With no signatures there is no head to read, so the length is 0.
                   EXPECT_EQ(d.foreign.sniff_len(), 0u);
                 }},
        Accepted{"array of twelve with no signatures", {{"foreign", foreign_array("[]")}},
                 [](const Defaults& d) {
                   EXPECT_TRUE(d.foreign.magic.empty());
                   // Checks the last of the twelve fields, which would be off if the replaced
                   // element had shifted the others. The text comes from the embedded settings.
                   EXPECT_EQ(d.foreign.locales.back(), "en_US.UTF-8");
                 }},
        Accepted{"array of twelve with a signature as an array", {{"foreign", foreign_array(R"([["cpio", 0, "30 37"]])")}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.foreign.magic, (std::vector<units::Magic>{{"cpio", 0, {0x30, 0x37}}}));
                 }},
        Accepted{"values the validation refuses",
                 {{"foreign/codec_mem_percent", "0"}, {"foreign/file_mode", "0o10000"}, {"foreign/chunk", "\"1 MiB\""}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.foreign.codec_mem_percent, 0);
                   // 0o10000 is 8^4 = 4096, one past 0o7777, the largest value of the twelve
                   // permission bits.
                   EXPECT_EQ(d.foreign.file_mode, 4096u);
                   // Only `chunk` is edited, so this holds while the embedded `frame_max` is 1
                   // MiB.
                   EXPECT_EQ(d.foreign.chunk, d.foreign.frame_max);
                 }},
        Accepted{"largest memory share", {{"foreign/codec_mem_percent", "255"}},
                 [](const Defaults& d) { EXPECT_EQ(d.foreign.codec_mem_percent, 255); }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
