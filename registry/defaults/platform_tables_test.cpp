// Reading of the macOS, Linux and Unix tables with their folder bases, of [platform] as a
// whole, and the lookup of a system's table by its key.

#include "registry/defaults/platform.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

using Bases = std::vector<DirBase>;

// A fault inside a folder base is reported at the list that holds it, without the position of the
// entry. The whole-table cases take their values from the embedded settings and vary only the
// length: keys_of with a count keeps the first keys in record order, so 6 for Linux leaves out
// runtime_base, and the last argument of array_text lengthens the array, giving 8 where 7 are
// expected. A new field in one of these records changes the lengths and counts expected here.
INSTANTIATE_TEST_SUITE_P(
    PlatformTables, SettingsFault,
    ::testing::Values(
        Fault{"folder base of one value", {{"platform/macos/log_base", R"([["HOME"]])"}},
              "invalid length 1, expected struct DirBase with 2 elements\nin `platform.macos.log_base`\n"},
        Fault{"folder base of three values", {{"platform/macos/log_base", R"([["HOME", "Library/Logs", ""]])"}},
              "invalid length 3, expected fewer elements in array\nin `platform.macos.log_base`\n"},
        Fault{"folder base with a third key", {{"platform/linux/config_base", R"([{ env = "HOME", sub = "", x = "" }])"}},
              "unknown field `x`, expected `env` or `sub`\nin `platform.linux.config_base`\n"},
        Fault{"folder base without sub", {{"platform/linux/data_base", R"([{ env = "HOME" }])"}},
              "missing field `sub`\nin `platform.linux.data_base`\n"},
        Fault{"folder bases as a table", {{"platform/macos/log_base", R"({ env = "HOME", sub = "" })"}},
              "invalid type: map, expected a sequence\nin `platform.macos.log_base`\n"},
        Fault{"attribute name as a number", {{"platform/macos/quarantine_xattr", "1"}},
              "invalid type: integer `1`, expected a string\nin `platform.macos.quarantine_xattr`\n"},
        Fault{"opener as a text", {{"platform/linux/open_with", "\"xdg-open\""}},
              "invalid type: string \"xdg-open\", expected a sequence\nin `platform.linux.open_with`\n"},
        Fault{"negative mask", {{"platform/unix/mode_mask", "-1"}},
              "invalid value: integer `-1`, expected u32\nin `platform.unix.mode_mask`\n"},
        Fault{"mask beyond u32", {{"platform/unix/mode_mask", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `platform.unix.mode_mask`\n"},
        Fault{"linux of eight values",
              {{"platform/linux", array_text("platform/linux", keys_of<LinuxPlatform>(), 1)}},
              "invalid length 8, expected fewer elements in array\nin `platform.linux`\n"},
        Fault{"linux without its runtime folder",
              {{"platform/linux", array_text("platform/linux", keys_of<LinuxPlatform>(6))}},
              "invalid length 6, expected struct LinuxPlatform with 7 elements\nin `platform.linux`\n"},
        Fault{"macos of five values",
              {{"platform/macos", array_text("platform/macos", keys_of<MacosPlatform>(5))}},
              "invalid length 5, expected struct MacosPlatform with 6 elements\nin `platform.macos`\n"},
        Fault{"unix as an empty array", {{"platform/unix", "[]"}},
              "invalid length 0, expected struct UnixPlatform with 1 element\nin `platform.unix`\n"},
        Fault{"platform without unix", {{"platform/unix", ""}}, "missing field `unix`\nin `platform`\n"},
        Fault{"platform with a fifth system", {{"platform/freebsd", "{}"}},
              "unknown field `freebsd`, expected one of `windows`, `macos`, `linux`, `unix`\nin `platform`\n"}),
    fault_name);

// The mask can be written in any integer notation of TOML: 0x1FF is 511, or 0o777, the read, write
// and execute bits of owner, group and others. 0o10000 is 4096, one bit above 0o7777; it fits u32,
// so reading takes it and only the validation refuses it.
INSTANTIATE_TEST_SUITE_P(
    PlatformTables, SettingsAccepted,
    ::testing::Values(
        Accepted{"folder base as an array", {{"platform/macos/log_base", R"([["HOME", "Library/Logs"]])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.platform.macos.log_base, (Bases{{"HOME", "Library/Logs"}})); }},
        Accepted{"mask in hexadecimal",
                 {{"platform/unix/mode_mask", "0x1FF"}},
                 [](const Defaults& d) { EXPECT_EQ(d.platform.unix.mode_mask, 511u); }},
        Accepted{"mask the validation refuses", {{"platform/unix/mode_mask", "0o10000"}},
                 [](const Defaults& d) { EXPECT_EQ(d.platform.unix.mode_mask, 4096u); }},
        Accepted{"every attribute", {{"platform/macos/xattr_prefixes", "[]"}},
                 [](const Defaults& d) { EXPECT_TRUE(d.platform.macos.xattr_prefixes.empty()); }},
        Accepted{"linux as an array of seven",
                 {{"platform/linux", array_text("platform/linux", keys_of<LinuxPlatform>())}},
                 [](const Defaults& d) {
                   // Five of the seven Linux fields are lists of DirBase, so two swapped places in
                   // the array would raise no type error. Comparing the contents of the fourth,
                   // sixth and seventh is what catches such a swap.
                   EXPECT_EQ(d.platform.linux.config_base,
                             (Bases{{"XDG_CONFIG_HOME", ""}, {"HOME", ".config"}}));
                   EXPECT_EQ(d.platform.linux.share_base,
                             (Bases{{"XDG_DATA_HOME", ""}, {"HOME", ".local/share"}}));
                   // There is a single candidate here, with no fallback under HOME as the other
                   // two lists have.
                   EXPECT_EQ(d.platform.linux.runtime_base, (Bases{{"XDG_RUNTIME_DIR", ""}}));
                 }},
        Accepted{"platform as an array of four",
                 {{"platform", "[" + array_text("platform/windows", keys_of<WindowsPlatform>()) + ", " +
                                   array_text("platform/macos", keys_of<MacosPlatform>()) + ", " +
                                   array_text("platform/linux", keys_of<LinuxPlatform>()) + ", [511]]"}},
                 [](const Defaults& d) {
                   // The unchanged embedded settings, read in their usual form, are the reference.
                   // The last element of the array is the literal [511], so the comparison also
                   // needs the embedded mode_mask to be 511.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   // A failed ASSERT leaves only this lambda, which is enough to keep the next
                   // line from dereferencing a result that holds an error.
                   ASSERT_TRUE(embedded.has_value());
                   EXPECT_EQ(d.platform, embedded->platform);
                 }}),
    accepted_name);

// A folder-base list written as an array of tables, each with its own header.
TEST(PlatformTables, ArrayOfTablesReadsLikeInlineTables) {
  // The table is edited in place before reading, because the fragment below defines only one list
  // and could not be read as complete settings.
  toml::table settings = embedded_settings();
  // Each repeated [[linux.log_base]] header appends one more table to the same array, so this
  // yields two entries in the order written. The path starts at `linux` because the fragment is
  // merged below `platform`.
  const toml::table written = toml::parse(R"(
[[linux.log_base]]
env = "XDG_STATE_HOME"
sub = ""

[[linux.log_base]]
env = "HOME"
sub = ".local/state"
)");
  // Replaces the log_base list alone and leaves the other Linux keys as they were. The lookups
  // give null pointers when a key is absent or of another type, so this relies on the embedded
  // settings having platform.linux as a table.
  settings["platform"].as_table()->get_as<toml::table>("linux")->insert_or_assign(
      "log_base", *written["linux"]["log_base"].as_array());
  const auto read = Defaults::deserialize(settings);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  // The order is part of the result, since the bases are tried in turn: XDG_STATE_HOME has to stay
  // ahead of the folder under HOME.
  EXPECT_EQ(read->platform.linux.log_base, (Bases{{"XDG_STATE_HOME", ""}, {"HOME", ".local/state"}}));
}

// Every view taken below points into `read`, which therefore has to stay alive until the end of
// the test.
TEST(PlatformTables, SystemTableByKey) {
  const auto read = Defaults::deserialize(embedded_settings());
  ASSERT_TRUE(read.has_value());
  const Platforms& platform = read->platform;

  // With no argument the key comes from platform_key(). The values expected next are those of the
  // Linux table, so this part holds when the test runs on Linux.
  const auto running = platform.system();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->open_with[0], "xdg-open");
  EXPECT_EQ(running->xattr_prefixes.size(), 1u);
  EXPECT_EQ(running->config_base[0].env, "XDG_CONFIG_HOME");

  const auto macos = platform.system("macos");
  ASSERT_TRUE(macos.has_value());
  EXPECT_EQ(macos->open_with[0], "open");
  // For macOS an empty list means that every attribute is captured, so this is a setting and not a
  // table that failed to fill.
  EXPECT_TRUE(macos->xattr_prefixes.empty());
  EXPECT_EQ(macos->data_base[0].sub, "Library/Application Support");

  const auto windows = platform.system("windows");
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->config_base[0].env, "APPDATA");

  EXPECT_FALSE(platform.system("unix").has_value());  // constants only, no folders
  // Keys are compared exactly, so a capital letter is enough to find nothing.
  EXPECT_FALSE(platform.system("Linux").has_value());
}

}  // namespace
}  // namespace registry::defaults::testing
