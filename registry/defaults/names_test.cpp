// Reading of [names], [salvage] and the file-system profiles [fs.<id>].

#include "registry/defaults/names.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// Builds the message shared by the range faults: the refused text is quoted exactly as written,
// then comes the path of the whole list. The position of the bad element is not reported, so the
// quoted text is what tells the user which one to look for.
std::string bad_range(std::string_view text) {
  return "«" + std::string(text) + "»: очікується 200B-200F або FEFF\nin `names.hidden_chars`\n";
}

// Ranges are hexadecimal code points without a prefix; 110000 is one past the last, 10FFFF. One
// bad element refuses the whole list, as D800 does after the valid 00AD. With several keys
// missing, the first in record order is named: rename_pattern for [names]. In a profile table
// case_sensitive may be left out, but in an array it keeps its sixth place. A size put there is
// read as that boolean and fails on its type, before the missing seventh element is noticed.
// 4294967296 is 2^32, the first value too large for u32.
INSTANTIATE_TEST_SUITE_P(
    Names, SettingsFault,
    ::testing::Values(
        Fault{"range running backwards", {{"names/hidden_chars", R"(["200F-200B"])"}}, bad_range("200F-200B")},
        Fault{"surrogate", {{"names/hidden_chars", R"(["00AD", "D800"])"}}, bad_range("D800")},
        Fault{"beyond the last code point", {{"names/hidden_chars", R"(["110000"])"}}, bad_range("110000")},
        Fault{"empty range text", {{"names/hidden_chars", R"([""])"}}, bad_range("")},
        Fault{"range without its end", {{"names/hidden_chars", R"(["200B-"])"}}, bad_range("200B-")},
        Fault{"range as an integer", {{"names/hidden_chars", "[173]"}},
              "invalid type: integer `173`, expected a string\nin `names.hidden_chars`\n"},
        Fault{"counter beyond u32", {{"names/rename_max", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `names.rename_max`\n"},
        Fault{"negative counter", {{"names/rename_max", "-1"}},
              "invalid value: integer `-1`, expected u32\nin `names.rename_max`\n"},
        Fault{"names holding only restore_nfd", {{"names", "{ restore_nfd = true }"}},
              "missing field `rename_pattern`\nin `names`\n"},
        Fault{"salvage width beyond u8", {{"salvage/name_width", "256"}},
              "invalid value: integer `256`, expected u8\nin `salvage.name_width`\n"},
        Fault{"salvage with another key", {{"salvage/name_suffix", "\"\""}},
              "unknown field `name_suffix`, expected `name_prefix` or `name_width`\nin `salvage`\n"},
        Fault{"profile with an extra key", {{"fs/ntfs/sparse", "true"}},
              unknown_field_text("sparse", keys_of<FsProfile>()) + "\nin `fs.ntfs`\n"},
        Fault{"profile array that stops before case_sensitive",
              {{"fs/apfs", R"([["apfs"], true, false, true, true])"}},
              "invalid length 5, expected struct FsProfile with 7 elements\nin `fs.apfs`\n"},
        Fault{"profile array that stops before the size",
              {{"fs/apfs", R"([["apfs"], true, false, true, true, true])"}},
              "invalid length 6, expected struct FsProfile with 7 elements\nin `fs.apfs`\n"},
        Fault{"profile array with a size where case_sensitive stands",
              {{"fs/apfs", R"([["apfs"], true, false, true, true, 0])"}},
              "invalid type: integer `0`, expected a boolean\nin `fs.apfs`\n"},
        Fault{"negative file size", {{"fs/fat32/max_file_size", "-1"}},
              "розмір не може бути відʼємним\nin `fs.fat32.max_file_size`\n"},
        Fault{"file size that is no size", {{"fs/fat32/max_file_size", "\"4 GB\""}},
              "невідомий розмір «4 GB»\nin `fs.fat32.max_file_size`\n"},
        Fault{"case_sensitive as a text", {{"fs/unix/case_sensitive", "\"yes\""}},
              "invalid type: string \"yes\", expected a boolean\nin `fs.unix.case_sensitive`\n"},
        Fault{"profiles as an array", {{"fs", "[]"}}, "invalid type: sequence, expected a map\nin `fs`\n"}),
    fault_name);

// These cases mark where reading ends and validation begins: whatever has the right shape and fits
// its type is taken, even an empty list or a width of 0. They also keep the two readings of
// case_sensitive apart, since a key left out gives no value, while a written false gives an
// optional that holds false.
INSTANTIATE_TEST_SUITE_P(
    Names, SettingsAccepted,
    ::testing::Values(
        Accepted{"blanks around the parts of a range", {{"names/hidden_chars", R"([" 200B - 200F ", "feff"])"}},
                 [](const Defaults& d) {
                   // Blanks are dropped at both ends and around the hyphen, and lower-case digits
                   // count as upper-case ones. A single code point becomes a range with equal
                   // ends, so "feff" gives {0xFEFF, 0xFEFF}.
                   EXPECT_EQ(d.names.hidden_chars,
                             (std::vector<units::CharRange>{{0x200B, 0x200F}, {0xFEFF, 0xFEFF}}));
                 }},
        Accepted{"largest counter", {{"names/rename_max", "4294967295"}},
                 [](const Defaults& d) { EXPECT_EQ(d.names.rename_max, 4294967295u); }},
        Accepted{"values the validation refuses", {{"names/hidden_chars", "[]"}, {"salvage", R"(["", 0])"}},
                 [](const Defaults& d) {
                   // With no ranges no name could be flagged, yet the reader accepts the list, so
                   // code that takes settings straight from reading must cope with it being empty.
                   EXPECT_TRUE(d.names.hidden_chars.empty());
                   EXPECT_EQ(d.salvage, (Salvage{"", 0}));
                 }},
        Accepted{"profile without case_sensitive", {{"fs/ntfs/case_sensitive", ""}},
                 [](const Defaults& d) { EXPECT_EQ(d.fs.at("ntfs").case_sensitive, std::nullopt); }},
        Accepted{"profile with case_sensitive false", {{"fs/apfs/case_sensitive", "false"}},
                 [](const Defaults& d) { EXPECT_EQ(d.fs.at("apfs").case_sensitive, false); }},
        Accepted{"file size as an integer and as a text",
                 {{"fs/fat32/max_file_size", "4294967296"}, {"fs/exfat/max_file_size", "\"4 GiB\""}},
                 [](const Defaults& d) {
                   // A plain integer is a count of bytes. The value is one more than u32 can hold,
                   // so this also checks that the size is not cut to 32 bits.
                   EXPECT_EQ(d.fs.at("fat32").max_file_size.bytes, 4294967296u);
                   // The text form uses binary units: 4 GiB is 4 × 1024^3 = 4294967296 bytes, the
                   // same size as the integer above.
                   EXPECT_EQ(d.fs.at("exfat").max_file_size.bytes, 4294967296u);
                 }},
        Accepted{"profile as an array of seven", {{"fs/zz", R"([["zzfs"], true, false, true, true, true, "1 TiB"])"}},
                 [](const Defaults& d) {
                   // The id under [fs] is a map key rather than a fixed field, so a profile can be
                   // read under any id, such as `zz`. The sixth element lands in the optional
                   // case_sensitive as true, and "1 TiB" becomes 1024^4 = 1099511627776 bytes.
                   EXPECT_EQ(d.fs.at("zz"), (FsProfile{{"zzfs"}, true, false, true, true, true, {1099511627776}}));
                 }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
