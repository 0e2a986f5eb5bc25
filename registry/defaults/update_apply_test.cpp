// Reading of [update.apply] and the lookup of a system's entry in the per-system tables of
// [update].

#include "registry/defaults/settings_fixture.hpp"
#include "registry/defaults/update.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

using Command = std::vector<std::string>;

// Each case overrides one or two keys and pins the whole message, path line included. Missing keys
// are reported one at a time in the order of record_fields: with poll_ms (second) and plist
// (fifteenth) both gone, only poll_ms is named. An array fills the fields by position: the first
// 18 have no default, so 17 values leave version_args without one, while 26 is one more than the
// 25 fields. A command must be a list even for a single word, and the path then runs down to the
// system's name.
INSTANTIATE_TEST_SUITE_P(
    UpdateApply, SettingsFault,
    ::testing::Values(
        Fault{"command line as a text", {{"update/apply/verify", R"({ macos = "/usr/bin/codesign" })"}},
              "invalid type: string \"/usr/bin/codesign\", expected a sequence\nin `update.apply.verify.macos`\n"},
        Fault{"command table as a list", {{"update/apply/verify", R"(["/usr/bin/codesign"])"}},
              "invalid type: sequence, expected a map\nin `update.apply.verify`\n"},
        Fault{"negative wait", {{"update/apply/wait_secs", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `update.apply.wait_secs`\n"},
        Fault{"wait as a text", {{"update/apply/wait_secs", "\"30\""}},
              "invalid type: string \"30\", expected u64\nin `update.apply.wait_secs`\n"},
        Fault{"without notice_secs", {{"update/apply/notice_secs", ""}},
              "missing field `notice_secs`\nin `update.apply`\n"},
        Fault{"without poll_ms and plist", {{"update/apply/plist", ""}, {"update/apply/poll_ms", ""}},
              "missing field `poll_ms`\nin `update.apply`\n"},
        Fault{"extra key", {{"update/apply/timeout", "1"}},
              unknown_field_text("timeout", keys_of<Apply>()) + "\nin `update.apply`\n"},
        Fault{"seventeen values", {{"update/apply", array_text("update/apply", keys_of<Apply>(17))}},
              "invalid length 17, expected struct Apply with 25 elements\nin `update.apply`\n"},
        Fault{"twenty-six values", {{"update/apply", array_text("update/apply", keys_of<Apply>(), 1)}},
              "invalid length 26, expected fewer elements in array\nin `update.apply`\n"},
        Fault{"apply as a text", {{"update/apply", "\"ditto\""}},
              "invalid type: string \"ditto\", expected struct Apply\nin `update.apply`\n"}),
    fault_name);

// System names are free keys to the reader, so a further one is stored, not refused. An array may
// stop after 18 values because the seven command tables that follow default to empty, the same
// seven that may be left out by name.
INSTANTIATE_TEST_SUITE_P(
    UpdateApply, SettingsAccepted,
    ::testing::Values(
        Accepted{"without attach", {{"update/apply/attach", ""}},
                 [](const Defaults& d) {
                   EXPECT_TRUE(d.update.apply.attach.empty());
                   // A table left out and a table without the system look the same to a caller:
                   // os_cmd gives an empty command for both.
                   EXPECT_EQ(os_cmd(d.update.apply.attach, "macos"), Command{});
                 }},
        Accepted{"a further system is kept", {{"update/apply/verify/freebsd", R"(["/usr/bin/true"])"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.update.apply.verify.at("freebsd"), Command{"/usr/bin/true"});
                   // The override adds an entry beside the one from the embedded settings; it does
                   // not replace the table.
                   EXPECT_EQ(d.update.apply.verify.size(), 2u);
                 }},
        Accepted{"zero waits and empty lists",
                 {{"update/apply/wait_secs", "0"}, {"update/apply/poll_ms", "0"},
                  {"update/apply/version_args", "[]"}, {"update/apply/installer_args", "[]"},
                  {"update/apply/staged_name", "\"\""}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.update.apply.wait_secs, 0u);
                   EXPECT_EQ(d.update.apply.poll_ms, 0u);
                   EXPECT_TRUE(d.update.apply.version_args.empty());
                   EXPECT_TRUE(d.update.apply.installer_args.empty());
                   EXPECT_EQ(d.update.apply.staged_name, "");
                 }},
        Accepted{"array of the first eighteen values", {{"update/apply", array_text("update/apply", keys_of<Apply>(18))}},
                 [](const Defaults& d) {
                   const Apply& a = d.update.apply;
                   // version_args is field 18, the last that must be given, so its value shows
                   // that no position has shifted.
                   EXPECT_EQ(a.version_args, Command{"--version"});
                   for (const auto* table : {&a.attach, &a.detach, &a.verify, &a.copy, &a.unzip, &a.list, &a.relaunch})
                     EXPECT_TRUE(table->empty());
                 }},
        Accepted{"array of all twenty-five values", {{"update/apply", array_text("update/apply", keys_of<Apply>())}},
                 [](const Defaults& d) {
                   // The positional form must give the same record as the embedded settings read
                   // by key. ASSERT stops before the dereference below if that reading fails.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   ASSERT_TRUE(embedded.has_value());
                   EXPECT_EQ(d.update.apply, embedded->update.apply);
                 }}),
    accepted_name);

// Every per-system lookup goes through one key; tests hand in "macos" to see that system's
// entries.
TEST(SystemEntries, RunningSystemAndAnInjectedOne) {
  const auto read = Defaults::deserialize(embedded_settings());
  ASSERT_TRUE(read.has_value()) << read.error().display();
  const Update& update = read->update;

  // Without an argument the lookup takes platform_key(), so these calls expect the Linux entries
  // and tie the test to a machine where that is the running system.
  EXPECT_EQ(update.os_key(), "linux-x86_64");
  EXPECT_EQ(update.os_key("macos"), "mac");
  EXPECT_EQ(update.launch_cmd(), Command{"xdg-open"});
  EXPECT_EQ(update.launch_cmd("macos"), Command{"open"});
  // The table has no proxy command for Linux, and the empty result is how a caller learns of it.
  EXPECT_EQ(update.proxy_cmd(), Command{});
  EXPECT_EQ(update.proxy_cmd("macos"), (Command{"/usr/sbin/scutil", "--proxy"}));

  EXPECT_EQ(os_cmd(update.apply.unzip), (Command{"/usr/bin/unzip", "-q", "{zip}", "-d", "{dir}"}));
  EXPECT_EQ(os_cmd(update.apply.relaunch), Command{});
  EXPECT_EQ(os_cmd(update.apply.relaunch, "macos"), (Command{"/usr/bin/open", "{app}"}));
}

}  // namespace
}  // namespace registry::defaults::testing
