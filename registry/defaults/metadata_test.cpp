// Reading of [meta], [links], [ads], [motw] and [quarantine].

#include "registry/defaults/metadata.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// A missing or unknown key is reported at the table that holds it, a bad value at its own key: `in
// links` against `in links.symlinks`. A value inside a positional array has no key to name, so its
// fault is reported at the section. A short array is told how many elements the record has (5
// against the 6 of Meta), while a long one only hears that fewer were expected. Policies and modes
// are read by exact name, so neither "Skip" nor the number 1 passes. For min_zone, 256 is the
// first value past the u8 limit of 255.
INSTANTIATE_TEST_SUITE_P(
    Metadata, SettingsFault,
    ::testing::Values(
        Fault{"meta of five switches", {{"meta", "[false, false, true, true, true]"}},
              "invalid length 5, expected struct Meta with 6 elements\nin `meta`\n"},
        Fault{"meta of seven switches", {{"meta", "[false, false, true, true, true, false, true]"}},
              "invalid length 7, expected fewer elements in array\nin `meta`\n"},
        Fault{"meta switch as a text", {{"meta/acl", "\"false\""}},
              "invalid type: string \"false\", expected a boolean\nin `meta.acl`\n"},
        Fault{"extra key in meta", {{"meta/mtime", "true"}},
              unknown_field_text("mtime", keys_of<Meta>()) + "\nin `meta`\n"},
        Fault{"symlink policy with a capital", {{"links/symlinks", "\"Skip\""}},
              "unknown variant `Skip`, expected `relative_inside` or `skip`\nin `links.symlinks`\n"},
        Fault{"symlink policy with a hyphen", {{"links/symlinks", "\"relative-inside\""}},
              "unknown variant `relative-inside`, expected `relative_inside` or `skip`\nin `links.symlinks`\n"},
        Fault{"hard-link policy unknown", {{"links/hardlinks", "\"outside\""}},
              "unknown variant `outside`, expected `inside` or `skip`\nin `links.hardlinks`\n"},
        Fault{"links without symlinks", {{"links/symlinks", ""}}, "missing field `symlinks`\nin `links`\n"},
        Fault{"links of one value", {{"links", R"(["skip"])"}},
              "invalid length 1, expected struct Links with 2 elements\nin `links`\n"},
        Fault{"ads with another key", {{"ads/streams", "true"}},
              "unknown field `streams`, expected `keep`\nin `ads`\n"},
        Fault{"mode as its code", {{"motw/mode", "1"}},
              "invalid type: unit variant, expected string only\nin `motw.mode`\n"},
        Fault{"mode unknown", {{"motw/mode", "\"none\""}},
              "unknown variant `none`, expected one of `all`, `risky`, `off`\nin `motw.mode`\n"},
        Fault{"zone beyond u8", {{"motw/min_zone", "256"}},
              "invalid value: integer `256`, expected u8\nin `motw.min_zone`\n"},
        Fault{"negative zone", {{"motw/min_zone", "-1"}},
              "invalid value: integer `-1`, expected u8\nin `motw.min_zone`\n"},
        Fault{"zone as a float", {{"motw/min_zone", "3.0"}},
              "invalid type: floating point `3.0`, expected u8\nin `motw.min_zone`\n"},
        Fault{"motw without min_zone", {{"motw/min_zone", ""}}, "missing field `min_zone`\nin `motw`\n"},
        Fault{"propagate as an integer", {{"quarantine/propagate", "1"}},
              "invalid type: integer `1`, expected a boolean\nin `quarantine.propagate`\n"},
        Fault{"quarantine as a switch", {{"quarantine", "true"}},
              "invalid type: boolean `true`, expected struct Quarantine\nin `quarantine`\n"}),
    fault_name);

// Positional arrays are filled in the order given by record_fields, not by name. For Meta, [false,
// false, true, true, true, false] therefore turns on unix_mode, win_attrs and xattr, and
// reordering the fields there would change what such an array means. An enum inside an array is
// still written by its name, as in ["off", 0]. Reading checks only that a number fits its type, so
// 255 passes here and the narrower limit is left to the validation.
INSTANTIATE_TEST_SUITE_P(
    Metadata, SettingsAccepted,
    ::testing::Values(
        Accepted{"meta as an array of the defaults", {{"meta", "[false, false, true, true, true, false]"}},
                 [](const Defaults& d) { EXPECT_EQ(d.meta, (Meta{false, false, true, true, true, false})); }},
        Accepted{"policies by name", {{"links/symlinks", "\"skip\""}, {"links/hardlinks", "\"skip\""}},
                 [](const Defaults& d) {
                   // Both values differ from the member initialisers of Links, so a reader that
                   // left either field untouched would fail here. The outer parentheses keep the
                   // commas inside the braces from splitting the macro's arguments.
                   EXPECT_EQ(d.links, (Links{SymlinkPolicy::skip, HardlinkPolicy::skip}));
                 }},
        Accepted{"mode risky", {{"motw/mode", "\"risky\""}},
                 [](const Defaults& d) { EXPECT_EQ(d.motw.mode, MotwMode::risky); }},
        Accepted{"mode off", {{"motw", R"(["off", 0])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.motw, (Motw{MotwMode::off, 0})); }},
        Accepted{"largest zone, refused only by the validation", {{"motw/min_zone", "255"}},
                 [](const Defaults& d) { EXPECT_EQ(d.motw.min_zone, 255); }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
