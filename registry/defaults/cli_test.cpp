// Reading of [suggest], [cli] and its exit codes [cli.exit].

#include "registry/defaults/cli.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// Each case edits the settings at slash-separated paths and expects the exact error text, whose
// last line gives the dotted path of the failure. A value of the wrong kind or width is reported
// at its own key, as `cli.exit.failed` for 256 in a u8, while a missing field, an unknown field
// and a wrong array length are reported at the enclosing record. `250.0` is refused by its type,
// although its value is whole. The text for the extra outcome takes its key list from the record,
// so it follows the fields of ExitCodes.
INSTANTIATE_TEST_SUITE_P(
    Cli, SettingsFault,
    ::testing::Values(
        Fault{"exit without declined", {{"cli/exit/declined", ""}}, "missing field `declined`\nin `cli.exit`\n"},
        Fault{"a twelfth outcome", {{"cli/exit/timeout", "11"}},
              unknown_field_text("timeout", keys_of<ExitCodes>()) + "\nin `cli.exit`\n"},
        Fault{"exit of ten codes", {{"cli/exit", "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"}},
              "invalid length 10, expected struct ExitCodes with 11 elements\nin `cli.exit`\n"},
        Fault{"exit code beyond u8", {{"cli/exit/failed", "256"}},
              "invalid value: integer `256`, expected u8\nin `cli.exit.failed`\n"},
        Fault{"negative exit code", {{"cli/exit/ok", "-1"}},
              "invalid value: integer `-1`, expected u8\nin `cli.exit.ok`\n"},
        Fault{"exit as a text", {{"cli/exit", "\"0\""}},
              "invalid type: string \"0\", expected struct ExitCodes\nin `cli.exit`\n"},
        Fault{"interval as a float", {{"cli/progress_ms", "250.0"}},
              "invalid type: floating point `250.0`, expected u64\nin `cli.progress_ms`\n"},
        Fault{"interval as a text", {{"cli/progress_ms", "\"250\""}},
              "invalid type: string \"250\", expected u64\nin `cli.progress_ms`\n"},
        Fault{"negative interval", {{"cli/progress_ms", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `cli.progress_ms`\n"},
        Fault{"cli with another key", {{"cli/color", "true"}},
              "unknown field `color`, expected one of `settings_name`, `progress_ms`, `exit`\nin `cli`\n"},
        Fault{"suggest without fs_profile", {{"suggest/fs_profile", ""}},
              "missing field `fs_profile`\nin `suggest`\n"},
        Fault{"suggest preset as an integer", {{"suggest/mail_preset", "18"}},
              "invalid type: integer `18`, expected a string\nin `suggest.mail_preset`\n"}),
    fault_name);

// These edits must read without an error; the function of each case then inspects the resulting
// Defaults. Array forms carry no keys, so they depend on the declaration order of the record's
// fields.
INSTANTIATE_TEST_SUITE_P(
    Cli, SettingsAccepted,
    ::testing::Values(
        Accepted{"exit as an array in declaration order", {{"cli/exit", "[10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0]"}},
                 [](const Defaults& d) {
                   // The codes run backwards, 10 down to 0, so a field bound to the wrong position
                   // shows up. Ascending values would equal the shipped ones and could hide an
                   // edit that was not applied.
                   const ExitCodes& x = d.cli.exit;
                   // The members are listed by name in declaration order: `ok` takes the first
                   // element, 10, and `declined` the last, 0.
                   const std::vector<int> codes = {x.ok, x.partial, x.usage, x.failed, x.wrong_password,
                                                   x.damaged, x.cancelled, x.needs_newer, x.no_space,
                                                   x.not_supported, x.declined};
                   EXPECT_EQ(codes, (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
                 }},
        Accepted{"largest exit code and repeated codes", {{"cli/exit/ok", "255"}, {"cli/exit/partial", "255"}},
                 [](const Defaults& d) {
                   // 255 is the upper edge of u8, next to the refused 256. Two outcomes may share
                   // a code as far as reading goes.
                   EXPECT_EQ(d.cli.exit.ok, 255);
                   EXPECT_EQ(d.cli.exit.partial, 255);
                 }},
        Accepted{"cli as an array", {{"cli", R"(["my.toml", 1, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]])"}},
                 [](const Defaults& d) {
                   // The outer array fills `settings_name`, `progress_ms` and `exit` in turn, and
                   // the inner one fills ExitCodes the same way, so its eleventh element, 10,
                   // lands in `declined`.
                   EXPECT_EQ(d.cli.settings_name, "my.toml");
                   EXPECT_EQ(d.cli.progress_ms, 1u);
                   EXPECT_EQ(d.cli.exit.declined, 10);
                 }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
