// Reading of [extract] with its collision policy, and of the file-type lists with their
// content signatures.

#include "registry/defaults/extract.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// The variants in the order the reader's message lists them. The fault cases and the direct lookup
// at the end share this text, so a new or reordered policy has to be reflected here.
const std::string kPolicies = "one of `ask`, `skip`, `rename`, `newer`";
// Follows the order in which the message lists the keys of a signature table.
const std::string kMagicKeys = "one of `name`, `offset`, `hex`";

// Each case has a label, edits given as a path and TOML text, and the expected error text, whose
// last line names the place. An empty text leaves the key out, which is how `types/decoy` becomes
// a missing field. A policy table must hold exactly one key with an empty table or an empty array
// as its value; the rows with content differ in message by the kind of value found. A bad byte is
// reported at `magic` when the signature is an array, but at `magic.hex` when it is a table.
// 4294967296 is 2^32, one past the u32 range.
INSTANTIATE_TEST_SUITE_P(
    Extract, SettingsFault,
    ::testing::Values(
        Fault{"policy with a capital", {{"extract/on_collision", "\"Ask\""}},
              "unknown variant `Ask`, expected " + kPolicies + "\nin `extract.on_collision`\n"},
        Fault{"policy in capitals", {{"extract/on_collision", "\"SKIP\""}},
              "unknown variant `SKIP`, expected " + kPolicies + "\nin `extract.on_collision`\n"},
        Fault{"policy as its code", {{"extract/on_collision", "1"}},
              "invalid type: unit variant, expected string only\nin `extract.on_collision`\n"},
        Fault{"policy as an array", {{"extract/on_collision", R"(["skip"])"}},
              "invalid type: unit variant, expected string only\nin `extract.on_collision`\n"},
        Fault{"policy table with content", {{"extract/on_collision", "{ rename = [1] }"}},
              "expected empty array\nin `extract.on_collision`\n"},
        Fault{"policy table with a table", {{"extract/on_collision", "{ rename = { a = 1 } }"}},
              "expected empty table\nin `extract.on_collision`\n"},
        Fault{"policy table with a text", {{"extract/on_collision", "{ rename = \"x\" }"}},
              "expected table, found string\nin `extract.on_collision`\n"},
        Fault{"empty policy table", {{"extract/on_collision", "{}"}},
              "wanted exactly 1 element, found 0 elements\nin `extract.on_collision`\n"},
        Fault{"policy table of two", {{"extract/on_collision", "{ ask = {}, skip = {} }"}},
              "wanted exactly 1 element, more than 1 element\nin `extract.on_collision`\n"},
        Fault{"unknown policy in a table", {{"extract/on_collision", "{ older = {} }"}},
              "unknown variant `older`, expected " + kPolicies + "\nin `extract.on_collision`\n"},
        Fault{"rename start beyond u32", {{"extract/dir_rename_from", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `extract.dir_rename_from`\n"},
        Fault{"switch as an integer", {{"extract/smart", "1"}},
              "invalid type: integer `1`, expected a boolean\nin `extract.smart`\n"},
        Fault{"negative reserve", {{"extract/reserve", "-1"}},
              "розмір не може бути відʼємним\nin `extract.reserve`\n"},
        Fault{"signature of two values", {{"types/precompressed/magic", R"([["gzip", 0]])"}},
              "invalid length 2, expected struct Magic with 3 elements\nin `types.precompressed.magic`\n"},
        Fault{"signature with a fourth key",
              {{"types/precompressed/magic", R"([{ name = "gzip", offset = 0, hex = "1F 8B", note = "" }])"}},
              "unknown field `note`, expected " + kMagicKeys + "\nin `types.precompressed.magic`\n"},
        Fault{"signature without hex", {{"types/precompressed/magic", R"([{ name = "gzip", offset = 0 }])"}},
              "missing field `hex`\nin `types.precompressed.magic`\n"},
        Fault{"bytes without a space", {{"types/precompressed/magic", R"([["gzip", 0, "1F8B"]])"}},
              "«1F8B»: «1F8B» — не байт\nin `types.precompressed.magic`\n"},
        Fault{"a letter that is no hexadecimal digit",
              {{"types/precompressed/magic", R"([{ name = "gzip", offset = 0, hex = "1G 8B" }])"}},
              "«1G 8B»: «1G» — не байт\nin `types.precompressed.magic.hex`\n"},
        Fault{"empty bytes", {{"types/precompressed/magic", R"([{ name = "gzip", offset = 0, hex = "" }])"}},
              "«»: порожня послідовність\nin `types.precompressed.magic.hex`\n"},
        Fault{"the tag word", {{"types/precompressed/magic", R"([{ name = "gzip", offset = 0, hex = "{tag}" }])"}},
              "«{tag}»: {tag} тут не дозволено\nin `types.precompressed.magic.hex`\n"},
        Fault{"bytes as an integer", {{"types/precompressed/magic", R"([{ name = "gzip", offset = 0, hex = 31 }])"}},
              "invalid type: integer `31`, expected a string\nin `types.precompressed.magic.hex`\n"},
        Fault{"negative offset", {{"types/precompressed/magic", R"([{ name = "gzip", offset = -1, hex = "1F" }])"}},
              "invalid value: integer `-1`, expected usize\nin `types.precompressed.magic.offset`\n"},
        Fault{"extensions as a text", {{"types/risky/extensions", "\"exe\""}},
              "invalid type: string \"exe\", expected a sequence\nin `types.risky.extensions`\n"},
        Fault{"types without decoy", {{"types/decoy", ""}}, "missing field `decoy`\nin `types`\n"},
        Fault{"decoy with another key", {{"types/decoy/names", "[]"}},
              "unknown field `names`, expected `extensions`\nin `types.decoy`\n"}),
    fault_name);

// The expected value for both spellings of the signature below, array and table. It spans two
// bytes from offset 0, which also matters for the head length test.
const units::Magic kGzip{"gzip", 0, {0x1F, 0x8B}};

// Each case applies its edits and hands the resulting record to the lambda. A policy may be a
// plain text, or a table of one key holding `{}` or `[]`. In the lower-case row the doubled
// backslash leaves `\t` for the TOML parser, which turns it into a tab, so the hex text has blanks
// at both ends and a mixed gap between its two bytes.
INSTANTIATE_TEST_SUITE_P(
    Extract, SettingsAccepted,
    ::testing::Values(
        Accepted{"policy by name", {{"extract/on_collision", "\"skip\""}},
                 [](const Defaults& d) { EXPECT_EQ(d.extract.on_collision, CollisionPolicy::skip); }},
        Accepted{"policy as a table of one", {{"extract/on_collision", "{ rename = {} }"}},
                 [](const Defaults& d) { EXPECT_EQ(d.extract.on_collision, CollisionPolicy::rename); }},
        Accepted{"policy as a table holding an empty array", {{"extract/on_collision", "{ newer = [] }"}},
                 [](const Defaults& d) { EXPECT_EQ(d.extract.on_collision, CollisionPolicy::newer); }},
        Accepted{"signature as an array", {{"types/precompressed/magic", R"([["gzip", 0, "1F 8B"]])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.types.precompressed.magic, std::vector{kGzip}); }},
        Accepted{"bytes in lower case, split by a tab and a space",
                 {{"types/precompressed/magic", "[{ name = \"gzip\", offset = 0, hex = \" 1f\\t 8b \" }]"}},
                 [](const Defaults& d) { EXPECT_EQ(d.types.precompressed.magic, std::vector{kGzip}); }},
        Accepted{"an offset past any file", {{"types/precompressed/magic", R"([["far", 9000000000, "00"]])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.types.precompressed.magic.at(0).offset, 9000000000u); }},
        Accepted{"extensions the validation refuses", {{"types/risky/extensions", R"(["EXE", "exe", "exe"])"}},
                 [](const Defaults& d) {
                   // Case, order and repeats survive reading, since nothing is normalised at this
                   // stage. The extra parentheses keep the commas inside the braces from splitting
                   // the macro's arguments.
                   EXPECT_EQ(d.types.risky.extensions, (std::vector<std::string>{"EXE", "exe", "exe"}));
                 }},
        Accepted{"extract as an array", {{"extract", R"(["2 GiB", "newer", false, 1, true, true])"}},
                 [](const Defaults& d) {
                   // Array elements fill the fields by position, so reordering the fields changes
                   // what such an array means. "2 GiB" becomes 2 * 1024^3 = 2147483648 bytes.
                   EXPECT_EQ(d.extract, (Extract{{2147483648}, CollisionPolicy::newer, false, 1, true, true}));
                 }}),
    accepted_name);

// The result is the largest offset plus byte count over the list, which is how much of a file's
// head must be read to test every signature.
TEST(Signatures, HeadLengthCoversTheFarthestSignature) {
  EXPECT_EQ(sniff_len_of({}), 0u);
  // The ends are 0 + 2 = 2, 8 + 4 = 12 and 0 + 3 = 3. The largest sits in the middle, so taking
  // the last entry or the sum would fail.
  EXPECT_EQ(sniff_len_of({kGzip, {"webp", 8, {0x57, 0x45, 0x42, 0x50}}, {"bzip2", 0, {1, 2, 3}}}), 12u);
  // UINT64_MAX + 2 would wrap round to 1; the sum stays at the maximum instead.
  EXPECT_EQ(sniff_len_of({{"far", UINT64_MAX, {1, 2}}}), UINT64_MAX);
}

// Calls the lookup directly, without a settings table around it. The trailing space in "ask "
// shows that names are compared untrimmed.
TEST(Signatures, PolicyMatcherNamesEachVariantExactly) {
  EXPECT_EQ(record::variant_id<CollisionPolicy>("newer").value(), CollisionPolicy::newer);
  auto unknown = record::variant_id<CollisionPolicy>("ask ");
  // ASSERT rather than EXPECT, because the last check reads an error that exists only when the
  // lookup failed.
  ASSERT_FALSE(unknown.has_value());
  // The message has no line naming a place here, unlike the fault cases read through the settings.
  EXPECT_EQ(unknown.error().message, "unknown variant `ask `, expected " + kPolicies);
}

}  // namespace
}  // namespace registry::defaults::testing
