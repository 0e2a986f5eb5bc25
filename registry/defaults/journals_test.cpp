// Reading of [log], [history], [keys] and [undo], and the filling of the [keys] templates.

#include "registry/defaults/journals.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// The log rows sit on either side of the right count: three values name the four that are needed,
// while five are refused as too many. An integer field takes no float, not even the whole 200.0,
// and a switch takes no 0. "10 GB" is no known size, though "1 MiB" is read in the accepted cases.
// A size given the wrong type gets a message describing both accepted forms, bytes as an integer
// or a text with a unit.
INSTANTIATE_TEST_SUITE_P(
    Journals, SettingsFault,
    ::testing::Values(
        Fault{"misspelt retention_days", {{"log/retention_day", "90"}},
              unknown_field_text("retention_day", keys_of<Log>()) + "\nin `log`\n"},
        Fault{"log of three values", {{"log", R"([90, false, "logs"])"}},
              "invalid length 3, expected struct Log with 4 elements\nin `log`\n"},
        Fault{"log of five values", {{"log", R"([90, false, "logs", "jsonl", 1])"}},
              "invalid length 5, expected fewer elements in array\nin `log`\n"},
        Fault{"retention as a text", {{"log/retention_days", "\"90\""}},
              "invalid type: string \"90\", expected u32\nin `log.retention_days`\n"},
        Fault{"negative retention", {{"log/retention_days", "-1"}},
              "invalid value: integer `-1`, expected u32\nin `log.retention_days`\n"},
        Fault{"retention beyond u32", {{"log/retention_days", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `log.retention_days`\n"},
        Fault{"copy switch as an integer", {{"log/copy_next_to_archive", "0"}},
              "invalid type: integer `0`, expected a boolean\nin `log.copy_next_to_archive`\n"},
        Fault{"ops as a text", {{"history/ops", "\"create\""}},
              "invalid type: string \"create\", expected a sequence\nin `history.ops`\n"},
        Fault{"history size as a float", {{"history/max", "200.0"}},
              "invalid type: floating point `200.0`, expected usize\nin `history.max`\n"},
        Fault{"negative history size", {{"history/max", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `history.max`\n"},
        Fault{"keys without windows_target", {{"keys/windows_target", ""}},
              "missing field `windows_target`\nin `keys`\n"},
        Fault{"keys version beyond u32", {{"keys/version", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `keys.version`\n"},
        Fault{"keys of five values", {{"keys", R"(["{name}", "{name}/{id}", "keys.toml", "standard", "ad"])"}},
              "invalid length 5, expected struct KeysDefaults with 6 elements\nin `keys`\n"},
        Fault{"undo without depth", {{"undo/depth", ""}}, "missing field `depth`\nin `undo`\n"},
        Fault{"negative depth", {{"undo/depth", "-1"}},
              "invalid value: integer `-1`, expected u32\nin `undo.depth`\n"},
        Fault{"negative stash", {{"undo/stash_max", "-1"}},
              "розмір не може бути відʼємним\nin `undo.stash_max`\n"},
        Fault{"stash that is no size", {{"undo/stash_max", "\"10 GB\""}},
              "невідомий розмір «10 GB»\nin `undo.stash_max`\n"},
        Fault{"stash as a switch", {{"undo/stash_max", "false"}},
              "invalid type: boolean `false`, expected розмір: ціле в байтах або рядок на зразок "
              "\"64 KiB\"\nin `undo.stash_max`\n"},
        Fault{"undo of five values", {{"undo", R"(["undo", "journal", "stash", 1, "10 GiB"])"}},
              "invalid length 5, expected struct Undo with 6 elements\nin `undo`\n"}),
    fault_name);

// Reading checks types and ranges only; zero limits, an empty list of operations and repeated
// names pass here and are left to the validation. The arrays use distinct values in neighbouring
// fields so that a swapped order shows up.
INSTANTIATE_TEST_SUITE_P(
    Journals, SettingsAccepted,
    ::testing::Values(
        Accepted{"log as an array", {{"log", R"([90, false, "logs", "jsonl"])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.log, (Log{90, false, "logs", "jsonl"})); }},
        Accepted{"retention bounds", {{"log/retention_days", "0"}, {"undo/retention_days", "4294967295"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.log.retention_days, 0u);
                   // 4294967295 is 2^32 - 1, the largest u32; one more is refused in the fault
                   // cases.
                   EXPECT_EQ(d.undo.retention_days, 4294967295u);
                 }},
        Accepted{"values the validation refuses", {{"history/max", "0"}, {"history/ops", "[]"}, {"undo/depth", "0"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.history, (History{{}, 0}));
                   EXPECT_EQ(d.undo.depth, 0u);
                 }},
        Accepted{"ops in any order, repeated", {{"history/ops", R"(["undo", "undo", "list"])"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.history.ops, (std::vector<std::string>{"undo", "undo", "list"}));
                 }},
        Accepted{"empty stash", {{"undo/stash_max", "0"}},
                 [](const Defaults& d) { EXPECT_EQ(d.undo.stash_max.bytes, 0u); }},
        Accepted{"undo as an array in its declaration order",
                 {{"undo", R"(["u", "j", "s", 3, "1 MiB", 2])"}},
                 [](const Defaults& d) {
                   // "1 MiB" becomes 1024 * 1024 = 1048576 bytes. The depth 3 and the age limit 2
                   // differ because both are u32, and swapping them would otherwise go unnoticed.
                   EXPECT_EQ(d.undo, (Undo{"u", "j", "s", 3, {1048576}, 2}));
                 }},
        Accepted{"keys as an array in its declaration order",
                 {{"keys", R"(["s", "w", "i", "k", "a", 7])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.keys, (KeysDefaults{"s", "w", "i", "k", "a", 7})); }}),
    accepted_name);

TEST(KeysTemplates, FillNameThenIdThenVersion) {
  // `fill` takes its template as an argument and reads only `version` from the record. The other
  // fields are there to complete the aggregate, apart from `ad`, which is filled further down.
  KeysDefaults keys{"{name}", "{name}/{id}", "keys.toml", "standard", "{name}|v{version}", 1};
  struct Case {
    std::string text, name, id, filled;
  };
  // Replaced text is scanned again by the later passes. With the name "{id}", "{name}/{id}" first
  // becomes "{id}/{id}" and then "7/7"; with the id "{version}", "{id}" becomes "{version}" and
  // then "1". Swapping the passes would change these rows. Matching is exact and case-sensitive,
  // so {ID} and {nam} stay.
  const Case cases[] = {
      {"{name}", "Kestrix", "", "Kestrix"},
      {"{name}/{id}", "Kestrix", "00ff", "Kestrix/00ff"},
      {"{name}|v{version}", "Kestrix", "", "Kestrix|v1"},
      {"service", "Kestrix", "", "service"},                 // no placeholder: unchanged
      {"{name}{name} {nam} {ID} {}", "K", "7", "KK {nam} {ID} {}"},
      {"{name}/{id}", "{id}", "7", "7/7"},                   // {id} is filled after {name}
      {"{id}", "x", "{version}", "1"},                       // and {version} after {id}
  };
  for (const auto& c : cases) {
    // Adds the template to a failure message, since one check serves all rows.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(keys.fill(c.text, c.name, c.id), c.filled);
  }
  // The version is read at each call, so changing it on the same record turns the "v1" of the
  // table above into "v2".
  keys.version = 2;
  EXPECT_EQ(keys.fill(keys.ad, "Kestrix", ""), "Kestrix|v2");
  keys.version = 4294967295;
  // The largest u32 must come out as unsigned digits. Empty values for the name and the id do no
  // harm to a template that uses neither.
  EXPECT_EQ(keys.fill("{version}", "", ""), "4294967295");
}

}  // namespace
}  // namespace registry::defaults::testing
