// Reading of [portable], [package], [open_with] with its archive types, and [testing].

#include "registry/defaults/portable.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// Checks how the portable, package, opener and testing sections are read when keys are changed,
// removed, given the wrong type or written as arrays. The cases run through the fixture's shared
// test bodies, which lay the changes over the embedded settings and read the root record. Archive
// types sit in a list, and the error path names the list without an index, as in
// `open_with.types.mime`. The last two fields of OpenType have defaults, so its array form takes
// one to three values: zero and four both fail, with different messages. Portable has no defaults,
// so six of its seven values are too few.
INSTANTIATE_TEST_SUITE_P(
    Portable, SettingsFault,
    ::testing::Values(
        Fault{"type as an empty array", {{"open_with/types", "[[]]"}},
              "invalid length 0, expected struct OpenType with 3 elements\nin `open_with.types`\n"},
        Fault{"type of four values", {{"open_with/types", R"([[["zst"], "x", [], "y"]])"}},
              "invalid length 4, expected fewer elements in array\nin `open_with.types`\n"},
        Fault{"media types as a text", {{"open_with/types", R"([{ ext = ["zst"], mime = "application/zstd" }])"}},
              "invalid type: string \"application/zstd\", expected a sequence\nin `open_with.types.mime`\n"},
        Fault{"without the own media type", {{"open_with/own_mime", ""}}, "missing field `own_mime`\nin `open_with`\n"},
        Fault{"type without ext", {{"open_with/types", R"([{ uti = "public.zip-archive" }])"}},
              "missing field `ext`\nin `open_with.types`\n"},
        Fault{"type with another key", {{"open_with/types", R"([{ ext = ["zip"], magic = "x" }])"}},
              "unknown field `magic`, expected one of `ext`, `uti`, `mime`\nin `open_with.types`\n"},
        Fault{"identifier as a list", {{"open_with/types", R"([{ ext = ["zip"], uti = ["x"] }])"}},
              "invalid type: sequence, expected a string\nin `open_with.types.uti`\n"},
        Fault{"type as a text", {{"open_with/types", R"(["zip"])"}},
              "invalid type: string \"zip\", expected struct OpenType\nin `open_with.types`\n"},
        Fault{"negative wait", {{"open_with/macos_wait_secs", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `open_with.macos_wait_secs`\n"},
        Fault{"extra key in open_with", {{"open_with/linux_wait_secs", "1"}},
              unknown_field_text("linux_wait_secs", keys_of<OpenWith>()) + "\nin `open_with`\n"},
        Fault{"negative cores", {{"testing/cores", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `testing.cores`\n"},
        Fault{"cores as a float", {{"testing/cores", "2.0"}},
              "invalid type: floating point `2.0`, expected usize\nin `testing.cores`\n"},
        Fault{"memory in a decimal unit", {{"testing/ram_free", "\"4 GB\""}},
              "невідомий розмір «4 GB»\nin `testing.ram_free`\n"},
        Fault{"testing with another key", {{"testing/uptime", "1"}},
              "unknown field `uptime`, expected one of `cores`, `ram_total`, `ram_free`\nin `testing`\n"},
        Fault{"package with another key", {{"package/enabled", "[]"}},
              "unknown field `enabled`, expected `disabled`\nin `package`\n"},
        Fault{"portable without saved_passwords", {{"portable/saved_passwords", ""}},
              "missing field `saved_passwords`\nin `portable`\n"},
        Fault{"portable as an integer", {{"portable", "5"}},
              "invalid type: integer `5`, expected struct Portable\nin `portable`\n"},
        Fault{"portable of six values",
              {{"portable", array_text("portable", keys_of<Portable>(6))}},
              "invalid length 6, expected struct Portable with 7 elements\nin `portable`\n"},
        Fault{"saved_passwords as a text", {{"portable/saved_passwords", "\"no\""}},
              "invalid type: string \"no\", expected a boolean\nin `portable.saved_passwords`\n"},
        Fault{"package as an empty array", {{"package", "[]"}},
              "invalid length 0, expected struct Package with 1 element\nin `package`\n"}),
    fault_name);

// Both forms of an archive type may leave out fields from the end. A missing `uti` becomes nullopt
// and a missing `mime` an empty list, through defaults_to() in record_fields(). `ext` has no
// default, so a type without it is among the faults above. Where a case holds a value that
// validation would refuse, the check shows that reading keeps it as written.
INSTANTIATE_TEST_SUITE_P(
    Portable, SettingsAccepted,
    ::testing::Values(
        Accepted{"type without identifier", {{"open_with/types", R"([{ ext = ["zst"] }])"}},
                 [](const Defaults& d) {
                   // Only `ext` is given, so the other two members come from their defaults.
                   // Comparing the whole vector also shows that the changed list replaced the
                   // embedded one and was not added to it.
                   EXPECT_EQ(d.open_with.types, (std::vector<OpenType>{{{"zst"}, std::nullopt, {}}}));
                 }},
        Accepted{"type as an array of its extensions alone", {{"open_with/types", R"([[["zst"]]])"}},
                 [](const Defaults& d) {
                   // The three brackets are the list of types, one type, and that type's `ext`.
                   // The result must equal that of the table form in the case before.
                   EXPECT_EQ(d.open_with.types, (std::vector<OpenType>{{{"zst"}, std::nullopt, {}}}));
                 }},
        Accepted{"type as an array of two", {{"open_with/types", R"([[["gz", "tgz"], "org.gnu.gnu-zip-archive"]])"}},
                 [](const Defaults& d) {
                   // Array values are matched to fields by position, in the order of
                   // record_fields(): extensions first, then the identifier. Only the third is
                   // missing here, so `mime` alone takes its default.
                   EXPECT_EQ(d.open_with.types,
                             (std::vector<OpenType>{{{"gz", "tgz"}, "org.gnu.gnu-zip-archive", {}}}));
                 }},
        Accepted{"type as an array of three", {{"open_with/types", R"([[["zst"], "x.zst", ["application/zstd"]]])"}},
                 [](const Defaults& d) {
                   // All three positions are filled, so no default is used. This is the longest
                   // array a type accepts.
                   EXPECT_EQ(d.open_with.types,
                             (std::vector<OpenType>{{{"zst"}, "x.zst", {"application/zstd"}}}));
                 }},
        Accepted{"no types", {{"open_with/types", "[]"}},
                 [](const Defaults& d) { EXPECT_TRUE(d.open_with.types.empty()); }},
        Accepted{"zero wait and zero cores", {{"open_with/macos_wait_secs", "0"}, {"testing/cores", "0"}},
                 [](const Defaults& d) {
                   // Zero is the lowest value of these unsigned fields and is read like any other
                   // number; -1 is refused in the fault cases.
                   EXPECT_EQ(d.open_with.macos_wait_secs, 0u);
                   // `cores` is held as a 64-bit integer but declared with usize(), so its errors
                   // say "expected usize" where those of the wait say "expected u64". Zero is
                   // within both.
                   EXPECT_EQ(d.testing.cores, 0u);
                 }},
        Accepted{"memory as an integer", {{"testing/ram_total", "8589934592"}},
                 [](const Defaults& d) { EXPECT_EQ(d.testing.ram_total.bytes, 8589934592u); }},
        Accepted{"nothing switched off, and an empty name the validation refuses",
                 {{"portable/disabled", "[]"}, {"package/disabled", R"([""])"}},
                 [](const Defaults& d) {
                   // An empty list is how nothing is switched off. The key still has to be there,
                   // because `disabled` is declared without a default in both records.
                   EXPECT_TRUE(d.portable.disabled.empty());
                   // A list with one empty name differs from an empty list: the element is kept,
                   // since reading checks that it is a string and not what it says.
                   EXPECT_EQ(d.package.disabled, (std::vector<std::string>{""}));
                 }},
        Accepted{"portable as an array of seven", {{"portable", array_text("portable", keys_of<Portable>())}},
                 [](const Defaults& d) { EXPECT_EQ(d.portable.passwords_name, "passwords"); }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
