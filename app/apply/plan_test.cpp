/*
 * Checks the plan's JSON in both directions. A sample plan is written and read back, compared
 * member by member, and shown to jq so that the order of the members does not rest on this
 * program's own reader. A table of small texts then fixes what read_plan accepts and refuses.
 */
#include "app/apply/plan.hpp"

#include <gtest/gtest.h>

#include "sys/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app::apply::Plan;
using app::apply::read_plan;
using app::apply::Swap;

// Two swaps and every member filled, so a member lost on the way through JSON breaks the
// comparison. Values go by position: 30 is wait_secs and 250 is poll_ms.
Plan sample() {
  return Plan{"0.3.4", fs::path("/k/data/logs/u.jsonl"), 30, 250,
              {Swap{"/k/data/update/stage-9/kestrix", "/k/kestrix", "/k/.kestrix.backup"},
               Swap{"/k/data/update/stage-9/kestrix-app", "/k/kestrix-app", "/k/.kestrix-app.backup"}},
              {"/k/data/update/stage-9", "/k/data/update/k.zip"},
              {"/k/kestrix-app"}};
}

TEST(ApplyPlan, WrittenPlansReadBack) {
  const auto text = app::apply::plan_json(sample());
  ASSERT_TRUE(text) << text.error();
  // Fixes the layout as well as the order. The first 24 characters are the brace, the version line
  // and their line ends, the next 10 open the log's value, and the last 10 are the start of its
  // path.
  EXPECT_EQ(text->substr(0, 44), "{\n  \"version\": \"0.3.4\",\n  \"log\": \"/k/data/lo");
  EXPECT_EQ(read_plan(*text), sample());

  // The members that may be empty: no log, no swaps and no relaunch must survive the round trip as
  // well.
  Plan empty = sample();
  empty.log.reset();
  empty.swaps.clear();
  empty.relaunch.clear();
  const auto empty_text = app::apply::plan_json(empty);
  ASSERT_TRUE(empty_text);
  // A log that is not set is still written, as null.
  EXPECT_NE(empty_text->find("\"log\": null"), std::string::npos);
  EXPECT_NE(empty_text->find("\"swaps\": []"), std::string::npos);
  EXPECT_EQ(read_plan(*empty_text), empty);

  Plan bad = sample();
  // The byte 0xff cannot occur in UTF-8, so writing must give an error and not a damaged path.
  bad.cleanup.emplace_back("/k/\xff.zip");
  EXPECT_FALSE(app::apply::plan_json(bad));

  // An independent reader sees the same members in the same order.
  if (!sys::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  // This part stands last because the skip ends the test; what needs no jq has been checked by
  // then.
  sys::testing::TempDir dir;
  sys::testing::write_text(dir / "plan.json", *text);
  // keys_unsorted gives the keys as they stand in the file, where jq's keys would sort them and
  // hide a wrong order. wait_secs is made a string to be joined with the others.
  const auto seen = sys::testing::command_output(
      "jq -r '[keys_unsorted[], .swaps[1].new, (.swaps[0] | keys_unsorted[]), .cleanup[0], .relaunch[0], "
      "(.wait_secs | tostring)] "
      "| join(\",\")' " + (dir / "plan.json").string());
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen,
            "version,log,wait_secs,poll_ms,swaps,cleanup,relaunch,/k/data/update/stage-9/kestrix-app,new,target,"
            "backup,/k/data/update/stage-9,/k/kestrix-app,30\n");
}

TEST(ApplyPlan, ReadingRules) {
  const std::string swap = R"({"new": "/n", "target": "/t", "backup": "/b"})";
  // Puts `members` in front of an otherwise complete plan, so the text must be empty or end with a
  // comma. With "version" passed in, the object holds that key twice: first "0.3.5", then "0.3.4".
  const auto plan = [&](const std::string& members) {
    return "{" + members + R"("version": "0.3.4", "wait_secs": 2, "poll_ms": 250, "swaps": [)" + swap +
           R"(], "cleanup": ["/c"], "relaunch": []})";
  };
  struct Row {
    const char* name;
    std::string text;
    bool readable;
  };
  // The first two rows are used again by index after the loop, so new rows belong further down.
  // Most of the refused texts differ from a good plan in one point, which ties the refusal to that
  // point.
  const std::vector<Row> rows{
      {"complete", plan(R"("log": "/l.jsonl", )"), true},
      {"no log", plan(""), true},
      {"an unknown key", plan(R"("colour": [1], )"), true},
      {"a key twice", plan(R"("version": "0.3.5", )"), false},
      {"a key twice inside a swap",
       R"({"version": "1", "wait_secs": 2, "poll_ms": 3, "swaps": [{"new": "/n", "new": "/m", "target": "/t", "backup": "/b"}], "cleanup": [], "relaunch": []})",
       false},
      {"a fractional number", R"({"version": "1", "wait_secs": 2.5, "poll_ms": 3, "swaps": [], "cleanup": [], "relaunch": []})", false},
      {"a whole number written as a fraction", R"({"version": "1", "wait_secs": 2.0, "poll_ms": 3, "swaps": [], "cleanup": [], "relaunch": []})", false},
      {"a negative number", R"({"version": "1", "wait_secs": -1, "poll_ms": 3, "swaps": [], "cleanup": [], "relaunch": []})", false},
      {"a number for a path", R"({"version": "1", "wait_secs": 2, "poll_ms": 3, "swaps": [], "cleanup": [7], "relaunch": []})", false},
      {"a number for the log", plan(R"("log": 7, )"), false},
      {"no version", R"({"wait_secs": 2, "poll_ms": 3, "swaps": [], "cleanup": [], "relaunch": []})", false},
      {"no relaunch", R"({"version": "1", "wait_secs": 2, "poll_ms": 3, "swaps": [], "cleanup": []})", false},
      {"a swap without a backup", R"({"version": "1", "wait_secs": 2, "poll_ms": 3, "swaps": [{"new": "/n", "target": "/t"}], "cleanup": [], "relaunch": []})", false},
      {"not an object", "[]", false},
      {"not JSON", "{", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto read = read_plan(row.text);
    // On a mismatch the reader's own error is printed, which tells why a text that should be
    // readable was not.
    EXPECT_EQ(read.has_value(), row.readable) << (read ? std::string() : read.error());
  }
  const auto complete = read_plan(rows[0].text);
  ASSERT_TRUE(complete);
  // The loop asks only whether a text can be read; here the values of the complete plan are
  // checked too.
  EXPECT_EQ(complete->log, fs::path("/l.jsonl"));
  EXPECT_EQ(complete->swaps, (std::vector<Swap>{{"/n", "/t", "/b"}}));
  // A missing key gives a plan without a log, not an empty path.
  EXPECT_FALSE(read_plan(rows[1].text)->log);
}

}  // namespace
