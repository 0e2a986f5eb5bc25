/*
 * Exercises path lookup, the editable-list check, flattening and the merge of user settings over
 * defaults, all on small TOML texts parsed in memory. Apart from the flatten test, the tests start
 * from one shared defaults text. Each merge gets its own freshly parsed defaults table, because
 * merging changes that table in place. The parameterised cases compare the whole displayed error,
 * while the single tests after them look at the merged values or the error's kind.
 */
#include "registry/merge.hpp"

#include "registry/record.hpp"

#include <gtest/gtest.h>

namespace registry {
namespace {

// The list mixes whole tables ("threads", "meta", "undo") with single keys ("mode.default",
// "extract.on_collision"), so both ways of covering a path are tried.
const std::vector<std::string> kEditable = {"mode.default", "threads", "meta", "undo", "extract.on_collision"};

// The names are picked for the merge cases: `threadsx` starts with the letters of the editable
// `threads` without belonging to it, and `mode.order` and `extract.reserve` sit beside an editable
// key without being covered by it.
constexpr std::string_view kDefaults = R"(
[user]
editable = []
[mode]
default = "normal"
order = ["fast"]
[threads]
max = 0
mem_budget_pct = 50
[threadsx]
max = 1
[meta]
btime = false
[undo]
stash_max = "10 GiB"
[extract]
on_collision = "ask"
reserve = "1 GiB"
[formats]
order = ["zip"]
)";

// A text that fails to parse records a test failure and yields an empty table, so the caller
// carries on instead of reading a result that holds no table.
toml::table parse(std::string_view text) {
  auto table = record::parse_document(text);
  EXPECT_TRUE(table) << (table ? "" : table.error().display());
  return table ? std::move(*table) : toml::table{};
}

TEST(Lookup, FollowsTablesAndStopsAtLeaves) {
  const toml::table table = parse(kDefaults);
  EXPECT_EQ(lookup(table, "threads.max")->value<std::int64_t>(), 0);
  EXPECT_TRUE(lookup(table, "threads")->is_table());
  EXPECT_EQ(lookup(table, "threads.nope"), nullptr);
  EXPECT_EQ(lookup(table, "threads.max.deeper"), nullptr);
  EXPECT_EQ(lookup(table, "threads."), nullptr);  // the empty piece is a key like any other
  EXPECT_EQ(lookup(table, ""), nullptr);
}

TEST(CheckEditable, RefusesMissingEntriesAndAnythingBeginningWithUser) {
  // `userland` is added to the defaults so that its refusal below can't be put down to a missing
  // key.
  const toml::table table = parse(std::string(kDefaults) + "[userland]\nx = 1\n");
  const std::vector<std::string> editable = {"threads", "user", "user.editable", "userland",
                                             "mode.nope", "mode.default"};
  EXPECT_EQ(check_editable(table, editable),
            (std::vector<std::string>{
                "user.editable: ключа «user» немає або його не можна дозволити",
                "user.editable: ключа «user.editable» немає або його не можна дозволити",
                "user.editable: ключа «userland» немає або його не можна дозволити",
                "user.editable: ключа «mode.nope» немає або його не можна дозволити"}));
  EXPECT_TRUE(check_editable(table, kEditable).empty());
}

TEST(Flatten, VisitsKeysInByteOrderAndKeepsArraysWhole) {
  const toml::table table = parse(R"(
b = 1
a = [{x = 1}]
[c]
[d.e]
z = true
y = "t"
)");
  std::vector<std::string> paths;
  for (const auto& [path, value] : flatten(table)) paths.push_back(path);
  // The array `a` is one path with nothing for the `x` inside it, the empty table `c` adds
  // nothing, and `y` comes before `z` although the text has them the other way round.
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b", "d.e.y", "d.e.z"}));
}

struct MergeCase {
  std::string name;
  std::string settings;
  std::string display;  // empty: the merge succeeds
};

class MergeUser : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeUser, ReportsTheFirstFaultInPathOrder) {
  toml::table defaults = parse(kDefaults);
  const toml::table user = parse(GetParam().settings);
  const auto merged = merge_user(defaults, user, kEditable, "/home/u/settings.toml");
  // An empty `display` means the merge must succeed; otherwise the full message and the file name
  // have to match.
  if (GetParam().display.empty()) {
    EXPECT_TRUE(merged) << merged.error().display();
  } else {
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().display(), GetParam().display);
    EXPECT_EQ(merged.error().file, "/home/u/settings.toml");
  }
}

const std::string kFile = "/home/u/settings.toml";

// "FormatsBeforeExistence" names a key that the defaults lack, yet expects "not editable", which
// fixes the order of the two checks. In "SortedPathDecides" the unknown `threads.maxx` is written
// first, but `extract.reserve` sorts before it and is the one reported. An integer over a text and
// a text over an integer both pass, while a float over an integer is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeUser,
    ::testing::Values(
        MergeCase{"Empty", "", ""},
        MergeCase{"EmptyTables", "[threads]\n[meta]\n", ""},
        MergeCase{"UserSection", "[user]\neditable = []\n",
                  kFile + ": ключ `user.editable` не можна змінювати"},
        MergeCase{"FormatsBeforeExistence", "[formats]\nnope = 1\n",
                  kFile + ": ключ `formats.nope` не можна змінювати"},
        MergeCase{"PrefixOfAnotherTable", "[threadsx]\nmax = 2\n",
                  kFile + ": ключ `threadsx.max` не можна змінювати"},
        MergeCase{"KeyEntryCoversOnlyItself", "[mode]\norder = []\n",
                  kFile + ": ключ `mode.order` не можна змінювати"},
        MergeCase{"UnknownUnderTable", "[threads]\nmaxx = 2\n", kFile + ": невідомий ключ `threads.maxx`"},
        MergeCase{"SortedPathDecides", "[threads]\nmaxx = 2\n[extract]\nreserve = 1\n",
                  kFile + ": ключ `extract.reserve` не можна змінювати"},
        MergeCase{"IntegerForTable", "threads = 4\n", kFile + ": ключ `threads` має бути типу table"},
        MergeCase{"StringForBoolean", "[meta]\nbtime = \"yes\"\n",
                  kFile + ": ключ `meta.btime` має бути типу boolean"},
        MergeCase{"FloatForInteger", "[threads]\nmax = 1.5\n",
                  kFile + ": ключ `threads.max` має бути типу integer"},
        MergeCase{"IntegerForSizeText", "[undo]\nstash_max = 1024\n", ""},
        MergeCase{"TextForInteger", "[threads]\nmax = \"four\"\n", ""},
        MergeCase{"ValueBelowALeaf", "[mode.default]\nx = 1\n", kFile + ": невідомий ключ `mode.default.x`"}),
    [](const auto& test) { return test.param.name; });

TEST(MergeUser, EverySpellingOfAKeyLandsInTheSamePlace) {
  // A table header, an inline table and a dotted key all describe the same nested table. The
  // untouched `mem_budget_pct` shows that the user's table is merged into the default one and
  // doesn't replace it.
  for (const char* settings : {"[threads]\nmax = 4\n", "threads = { max = 4 }\n", "threads.max = 4\n"}) {
    SCOPED_TRACE(settings);
    toml::table defaults = parse(kDefaults);
    ASSERT_TRUE(merge_user(defaults, parse(settings), kEditable, kFile));
    EXPECT_EQ(lookup(defaults, "threads.max")->value<std::int64_t>(), 4);
    EXPECT_EQ(lookup(defaults, "threads.mem_budget_pct")->value<std::int64_t>(), 50);
  }
}

TEST(MergeUser, QuotedDottedKeyCountsAsItsPath) {
  toml::table defaults = parse(kDefaults);
  // The quoted key is one top-level key with a dot in its name, not a table, and it must still
  // land inside `[mode]`.
  ASSERT_TRUE(merge_user(defaults, parse("\"mode.default\" = \"fast\"\n"), kEditable, kFile));
  EXPECT_EQ(lookup(defaults, "mode.default")->value<std::string>(), "fast");
}

TEST(MergeUser, ValuesReplaceAsWrittenWithoutConversion) {
  toml::table defaults = parse(kDefaults);
  ASSERT_TRUE(merge_user(defaults, parse("[undo]\nstash_max = 1024\n[threads]\nmax = \"4\"\n"), kEditable, kFile));
  EXPECT_EQ(lookup(defaults, "undo.stash_max")->value<std::int64_t>(), 1024);
  EXPECT_EQ(lookup(defaults, "threads.max")->value<std::string>(), "4");
}

TEST(MergeUser, NothingIsEditableWithAnEmptyList) {
  toml::table defaults = parse(kDefaults);
  // The same setting is accepted with `kEditable`, so the refusal comes from the empty list alone.
  const auto merged = merge_user(defaults, parse("[threads]\nmax = 4\n"), {}, kFile);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind, RegistryError::Kind::NotEditable);
}

}  // namespace
}  // namespace registry
