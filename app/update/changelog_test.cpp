/*
 * Checks the changelog reader from the inside out: first `notes_member` and `parse` on literal
 * JSON, then the queries on parsed lists, then `load` with its network, saved copy and log. The
 * `load` tests use a fake fetch, a temporary folder and a captured log, and compare the returned
 * list, the order of the log records and the bytes left in the saved copy. Together they pin down
 * which source wins under each policy and that a failed fetch leaves the saved copy as it was. The
 * final test repeats the round trip through the real curl against a local server.
 */
#include "app/update/changelog.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/update/fetch.hpp"
#include "app/update/test_support.hpp"

namespace app::changelog {
namespace {

using Notes = std::vector<std::string>;

TEST(ChangelogNotes, MemberKeepsTrimmedStringsOfAnArray) {
  struct Case {
    const char* json;
    std::optional<Notes> notes;
  };
  const Case cases[] = {
      {R"(["", "   ", "x"])", Notes{"x"}},
      {R"([" a ", 5, null, {"b": 1}, ["c"], "\u00a0d\u3000"])", Notes{"a", "d"}},  // Unicode blanks too
      {R"(["", " \t\n"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"("a string, not an array")", std::nullopt},
      {R"({"en": ["x"]})", std::nullopt},
      {R"(42)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto member = notes_member("en", nlohmann::json::parse(c.json));
    // Presence has to match before the values are compared, because the block below dereferences
    // `c.notes` as soon as `member` holds something.
    ASSERT_EQ(member.has_value(), c.notes.has_value());
    if (member) {
      EXPECT_EQ(member->first, "en");
      EXPECT_EQ(member->second, *c.notes);
    }
  }
}

using namespace update::testing;

// Reduces a list to its versions in list order, so one comparison checks both which entries were
// chosen and how they were sorted.
std::vector<std::string> versions_of(const std::vector<Entry>& entries) {
  std::vector<std::string> versions;
  for (const Entry& entry : entries) versions.push_back(entry.version);
  return versions;
}

TEST(ChangelogParse, KeepsValidEntriesNewestFirst) {
  struct Case {
    std::string json;
    std::vector<std::string> versions;
  };
  // In the third row only the last element survives: the others have no version, a number for one,
  // the incomplete "1.2", or are not objects at all. " 1.0.0 " is kept as "1.0.0". Build metadata
  // does not make a version distinct, so "1.0.0+b" counts as a repeat of "1.0.0+a" and is skipped.
  const Case cases[] = {
      {"[]", {}},
      {R"([{"version": "1.0.0"}, {"version": "1.2.0"}, {"version": "1.1.0"}])", {"1.2.0", "1.1.0", "1.0.0"}},
      {R"([{"en": ["x"]}, {"version": 5}, {"version": "1.2"}, 7, "1.3.0", {"version": " 1.0.0 "}])", {"1.0.0"}},
      {R"([{"version": "1.0.0", "en": ["first"]}, {"version": " 1.0.0 ", "en": ["second"]}])", {"1.0.0"}},
      {R"([{"version": "1.0.0-rc.1"}, {"version": "1.0.0"}, {"version": "1.0.0-rc.01"}])",
       {"1.0.0", "1.0.0-rc.1", "1.0.0-rc.01"}},  // equivalent, not equal: both kept, file order
      {R"([{"version": "1.0.0+a"}, {"version": "1.0.0+b"}])", {"1.0.0+a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto entries = parse(c.json);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    EXPECT_EQ(versions_of(*entries), c.versions);
  }
  // The table compares versions only, so it cannot tell which of two duplicates was kept; their
  // notes can.
  const auto first_wins = parse(R"([{"version": "1.0.0", "en": ["first"]}, {"version": "1.0.0", "en": ["second"]}])");
  EXPECT_EQ(first_wins->front().notes.at("en"), std::vector<std::string>{"first"});
}

// Two kinds of error are told apart: valid JSON of another type gives the fixed text, while
// malformed JSON gives the reader's own message. Of that message only "parse error" is matched,
// since the rest is the library's wording. Trailing text, an empty input and a trailing comma all
// count as malformed.
TEST(ChangelogParse, RefusesWhatIsNotAnArray) {
  EXPECT_EQ(parse("{}").error(), "не масив");
  EXPECT_EQ(parse(R"("x")").error(), "не масив");
  for (const char* text : {"[] x", "[]]", "", "[{\"version\": \"1.0.0\"},]"}) {
    const auto parsed = parse(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << parsed.error();
  }
}

// A bad date costs an entry its date, not its place in the list: every row goes on to read the
// first entry, whatever became of the date.
TEST(ChangelogParse, Dates) {
  struct Case {
    const char* date;
    std::optional<Date> parsed;
  };
  // A date is exactly three parts, so "2024-1" has too few and "2024-01-01-x" too many. The month
  // must lie in 1 to 12 and the day in 1 to 31. Blanks around the whole text are trimmed, but one
  // inside, as in "2024- 1-01", spoils it. A plus sign before a part is accepted, and the year may
  // have more than four digits.
  const Case cases[] = {
      {"2024-01-05", Date{2024, 1, 5}},
      {"  2024-01-05 ", Date{2024, 1, 5}},
      {"2024-02-30", Date{2024, 2, 30}},  // the month's length is not checked
      {"+2024-+1-+31", Date{2024, 1, 31}},
      {"99999-12-01", Date{99999, 12, 1}},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-32", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2024-1", std::nullopt},
      {"2024-01-01-x", std::nullopt},
      {"-2024-01-01", std::nullopt},
      {"2024-01-0x", std::nullopt},
      {"2024- 1-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    // The date is pasted between JSON quotes unescaped, so a new row must not contain a quote or a
    // backslash.
    const auto entries = parse(R"([{"version": "1.0.0", "date": ")" + std::string(c.date) + "\"}]");
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(entries->front().date, c.parsed);
  }
  // The digits would make a date, but a JSON number is not accepted in place of a string.
  const auto number = parse(R"([{"version": "1.0.0", "date": 20240105}])");
  EXPECT_EQ(number->front().date, std::nullopt);
}

TEST(ChangelogParse, NotesPerLanguage) {
  const auto entries = parse(R"([{"version": "1.0.0", "uk": [" a ", "", "  ", "b"],
    "en": "not an array", "pl": ["", " "], "de": [1, "x"], "date": ["2024-01-01"]}])");
  ASSERT_TRUE(entries.has_value());
  // "en" and "pl" must be missing altogether rather than map to empty lists, since `notes_in`
  // falls back by looking for a language that has notes. "date" holds an array of strings here and
  // would pass for a language by its shape, yet it must not appear among the notes.
  const std::map<std::string, std::vector<std::string>> expected = {{"de", {"x"}}, {"uk", {"a", "b"}}};
  EXPECT_EQ(entries->front().notes, expected);
}

TEST(ChangelogQueries, HasAndBetween) {
  const auto entries = *parse(
      R"([{"version": "1.0.0"}, {"version": "1.2.0"}, {"version": "1.1.0"}])");
  EXPECT_TRUE(has(entries, "1.1.0"));
  // Blanks around the asked version and its build metadata do not matter: " 1.1.0+build " finds
  // the entry 1.1.0.
  EXPECT_TRUE(has(entries, " 1.1.0+build "));
  EXPECT_FALSE(has(entries, "1.1.1"));
  EXPECT_TRUE(has(entries, "01.1.0"));  // numbers as numbers
  EXPECT_FALSE(has(entries, "x"));

  struct Case {
    std::optional<std::string_view> lower;
    std::string_view upper;
    std::vector<std::string> versions;
  };
  // The lower bound is exclusive and the upper inclusive, so 1.0.0 .. 1.2.0 leaves out 1.0.0, and
  // 1.2.0 .. 1.2.0 is empty. The two bounds treat bad text differently: "garbage" as the lower one
  // lifts the limit, while "x" as the upper one yields nothing. Bounds need not be in the list, as
  // 0.9.0 .. 9.0.0 shows.
  const Case cases[] = {
      {"1.0.0", "1.2.0", {"1.2.0", "1.1.0"}},
      {std::nullopt, "1.1.0", {"1.1.0", "1.0.0"}},
      {"garbage", "1.1.0", {"1.1.0", "1.0.0"}},
      {"1.0.0", "x", {}},
      {std::nullopt, "x", {}},
      {"1.2.0", "1.2.0", {}},
      {"0.9.0", "9.0.0", {"1.2.0", "1.1.0", "1.0.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower.value_or("none")) + " .. " + std::string(c.upper));
    EXPECT_EQ(versions_of(between(entries, c.lower, c.upper)), c.versions);
  }
}

TEST(ChangelogQueries, NotesInTheLanguageOrAFallback) {
  const auto entries = *parse(
      R"([{"version": "1.0.0", "uk": ["ук"], "pl": ["pl"]}, {"version": "0.9.0", "en": ["en"], "de": ["de"]},
          {"version": "0.8.0"}])");
  EXPECT_EQ(entries[0].notes_in("de", "en"), std::vector<std::string>{"pl"});  // first in byte order
  EXPECT_EQ(entries[0].notes_in("uk", "en"), std::vector<std::string>{"ук"});
  EXPECT_EQ(entries[1].notes_in("fr", "en"), std::vector<std::string>{"en"});
  EXPECT_EQ(entries[1].notes_in("de", "en"), std::vector<std::string>{"de"});
  // An entry without notes still yields a list, an empty one, so a caller has no missing value to
  // handle.
  EXPECT_TRUE(entries[2].notes_in("de", "en").empty());
}

constexpr std::string_view kHome = "https://k.example";
constexpr std::string_view kChangelogUrl = "https://k.example/changelog.json";
// The two bodies differ in their versions so that a result shows its source: 1.0.0 alone came from
// the saved copy, 1.1.0 followed by 1.0.0 from the fetch.
const std::string kSaved = R"([{"version": "1.0.0", "en": ["saved"]}])";
const std::string kFresh = R"([{"version": "1.1.0", "en": ["fresh"]}, {"version": "1.0.0", "en": ["saved"]}])";

class ChangelogLoad : public ::testing::Test {
 protected:
  std::optional<std::vector<Entry>> run(const FakeFetch& fetch, std::string_view asked, Cache policy,
                                        std::optional<std::filesystem::path> path) {
    return changelog::load(fetch, registry, kHome, asked, policy, path, capture.log());
  }

  TempDir data;
  // Built from `data`, so it must stay declared after it. This is only a path; a test that needs a
  // saved copy writes the file itself.
  std::filesystem::path saved = data / "changelog.json";
  registry::Registry registry = default_registry();
  LogCapture capture;
};

TEST_F(ChangelogLoad, ThePoliciesWithoutNetwork) {
  sys::testing::write_text(saved, kSaved);
  // Nothing is served, so any attempt to fetch fails and leaves `update.fetch_failed` in the log.
  const FakeFetch offline;
  struct Case {
    const char* name;
    Cache policy;
    const char* asked;
    std::optional<std::vector<std::string>> versions;
    std::vector<std::string> ids;
  };
  // `Saved` returns the copy even though it lacks 9.9.9. `SavedIfKnown` reads the copy first; when
  // 1.1.0 is not in it, the fetch is tried and, once that fails, the copy already read is the
  // answer. `Fetch` does not fall back: its failure gives nothing although a readable copy exists,
  // and no `update.changelog_read` is logged.
  const Case cases[] = {
      {"saved", Cache::Saved, "9.9.9", std::vector<std::string>{"1.0.0"}, {"update.changelog_read"}},
      {"saved if known, known", Cache::SavedIfKnown, "1.0.0", std::vector<std::string>{"1.0.0"},
       {"update.changelog_read"}},
      {"saved if known, unknown", Cache::SavedIfKnown, "1.1.0", std::vector<std::string>{"1.0.0"},
       {"update.changelog_read", "update.changelog", "update.fetch_failed"}},
      {"fetch", Cache::Fetch, "1.0.0", std::nullopt, {"update.changelog", "update.fetch_failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own log, otherwise the ids of earlier rows would pile up in the
    // comparison.
    LogCapture log;
    const auto entries = changelog::load(offline, registry, kHome, c.asked, c.policy, saved, log.log());
    ASSERT_EQ(entries.has_value(), c.versions.has_value());
    if (entries) {
      EXPECT_EQ(versions_of(*entries), *c.versions);
    }
    EXPECT_EQ(log.ids(), c.ids);
  }
  EXPECT_EQ(sys::testing::read_text(saved), kSaved);
  // Without a path there is no copy to read, and `Saved` forbids fetching, so the result is none
  // and the log stays empty.
  EXPECT_EQ(run(offline, "1.0.0", Cache::Saved, std::nullopt), std::nullopt);
  EXPECT_TRUE(capture.ids().empty());
}

TEST_F(ChangelogLoad, AFetchReplacesTheCopyOnlyWhenItParses) {
  sys::testing::write_text(saved, kSaved);
  FakeFetch broken;
  // The closing bracket is missing: the transfer itself succeeds and only the parsing fails, which
  // must not touch the saved copy.
  broken.serve(std::string(kChangelogUrl), "[{\"version\": \"1.1.0\"}");
  const auto kept = run(broken, "1.1.0", Cache::SavedIfKnown, saved);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(versions_of(*kept), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(capture.ids().back(), "update.bad_changelog");
  EXPECT_EQ(sys::testing::read_text(saved), kSaved);

  FakeFetch oversized;
  // Trailing blanks are legal JSON, so this body would parse; only its size, above the limit of
  // 262144 bytes, can make the load fail.
  oversized.serve(std::string(kChangelogUrl), kFresh + std::string(262144, ' '));
  LogCapture log;
  EXPECT_EQ(changelog::load(oversized, registry, kHome, "1.1.0", Cache::Fetch, saved, log.log()), std::nullopt);
  EXPECT_EQ(log.ids(), (std::vector<std::string>{"update.changelog", "update.fetch_failed"}));
  // A body over the limit ends with the same text as a cancelled fetch, so the record alone does
  // not tell the two apart.
  EXPECT_EQ(log.records().back().raw, "зупинено");
  EXPECT_EQ(sys::testing::read_text(saved), kSaved);

  FakeFetch online;
  online.serve(std::string(kChangelogUrl), kFresh);
  online.set_proxy("p.corp:1");
  LogCapture fresh_log;
  // Neither "new" nor "dir" exists yet, so saving has to create the folders on the way to the
  // file.
  const auto fresh = changelog::load(online, registry, kHome, "1.1.0", Cache::Fetch, data / "new/dir/copy.json",
                                          fresh_log.log());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(versions_of(*fresh), (std::vector<std::string>{"1.1.0", "1.0.0"}));
  EXPECT_EQ(fresh_log.ids(),
            (std::vector<std::string>{"update.changelog", "update.proxy", "update.changelog_saved"}));
  EXPECT_EQ(online.requests().front(), (std::pair<std::string, std::uint64_t>{std::string(kChangelogUrl), 262144}));
  EXPECT_EQ(sys::testing::read_text(data / "new/dir/copy.json"), kFresh);
}

TEST_F(ChangelogLoad, AClosingWindowStopsTheFetchAndKeepsTheSavedCopy) {
  sys::testing::write_text(saved, kSaved);
  FakeFetch online;
  online.serve(std::string(kChangelogUrl), kFresh);
  // The body is there to be served, but the cancel test answers true from the start, so the fetch
  // fails. The copy, read beforehand because the policy is `SavedIfKnown`, becomes the result.
  const auto kept = changelog::load(online, registry, kHome, "1.1.0", Cache::SavedIfKnown, saved, capture.log(),
                                    [] { return true; });
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(versions_of(*kept), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(capture.ids().back(), "update.fetch_failed");
  EXPECT_EQ(capture.records().back().raw, "зупинено");
  EXPECT_EQ(sys::testing::read_text(saved), kSaved);
}

TEST_F(ChangelogLoad, AnUnwritableCopyStillGivesTheFetchedList) {
  // A regular file stands where the path below needs a folder, so the copy cannot be written. The
  // failure is logged in place of `update.changelog_saved`, and the fetched list is still
  // returned.
  sys::testing::write_text(data / "file", "");
  FakeFetch online;
  online.serve(std::string(kChangelogUrl), kFresh);
  const auto fresh = run(online, "1.1.0", Cache::Fetch, data / "file" / "changelog.json");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(capture.ids(), (std::vector<std::string>{"update.changelog", "update.fs_failed"}));
  EXPECT_EQ(capture.records().back().msg, "Failed: " + (data / "file" / "changelog.json").string());
}

TEST_F(ChangelogLoad, ConcurrentLoadsLeaveOneWholeCopy) {
  constexpr int kThreads = 8;
  std::vector<std::string> bodies;
  std::vector<FakeFetch> fetches(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // Bodies of different lengths, so a copy cut from two of them cannot pass for one.
    std::string body = "[";
    // Body i holds i * 40 + 1 entries, from 1 up to 281 for the eighth thread, and each note
    // carries i. The versions within a body are all different, so none is skipped as a duplicate.
    for (int n = 0; n <= i * 40; ++n) {
      body += (n == 0 ? "" : ",") + std::string(R"({"version": "1.)") + std::to_string(n) + R"(.0", "en": ["note )" +
              std::to_string(i) + R"("]})";
    }
    bodies.push_back(body + "]");
    fetches[static_cast<std::size_t>(i)].serve(std::string(kChangelogUrl), bodies.back());
    fetches[static_cast<std::size_t>(i)].set_block(97);
  }
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // `i` is captured by value because the loop moves on while the threads run; what is captured
      // by reference outlives them, since they are joined within the same round.
      threads.emplace_back([&, i] {
        const auto entries = changelog::load(fetches[static_cast<std::size_t>(i)], registry, kHome, "1.0.0",
                                             Cache::Fetch, saved, capture.log());
        EXPECT_TRUE(entries.has_value());
      });
    }
    // Destroying the threads joins them, so the copy and the folder are looked at only after every
    // load of this round has ended.
    threads.clear();
    const std::string copy = sys::testing::read_text(saved);
    EXPECT_TRUE(parse(copy).has_value());
    // Which thread saves last is open, but the copy must equal one body byte for byte.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), copy), bodies.end());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) names.push_back(entry.path().filename());
    // Nothing else may stay in the folder, such as a temporary file left over from saving.
    EXPECT_EQ(names, std::vector<std::string>{"changelog.json"});
  }
  const auto ids = capture.ids();
  // All 8 loads of each of the 3 rounds must report a save, 24 in all: a load that meets another
  // one saving neither gives up nor fails.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "update.changelog_saved"), kThreads * kRounds);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "update.fs_failed"), 0);
}

TEST_F(ChangelogLoad, ThroughTheSystemsCurl) {
  if (!sys::testing::have_tool("openssl") || !std::filesystem::exists("/usr/bin/curl"))
    GTEST_SKIP() << "openssl or /usr/bin/curl is not installed";
  TempDir site;
  sys::testing::write_text(site / "changelog.json", kFresh);
  WwwServer server(site.path());
  // Both environment changes come before `process_env()` is called below, so the fetch is created
  // with no proxy in the way and with the test server's certificate known to curl.
  ScopedEnv env(without_proxies());
  ScopedEnv bundle({{"CURL_CA_BUNDLE", server.ca_bundle().string()}});
  const auto fetch = fetch::System::create(registry, registry::process_env());
  const auto fetched =
      changelog::load(fetch, registry, server.origin(), "1.1.0", Cache::Fetch, saved, capture.log());
  ASSERT_TRUE(fetched.has_value()) << ::testing::PrintToString(capture.ids());
  EXPECT_EQ(sys::testing::read_text(saved), kFresh);
  LogCapture later;
  // Reading the copy back must give the same entries as the fetch did, dates and notes included,
  // and the log shows that no second request was made.
  const auto read_back = changelog::load(fetch, registry, server.origin(), "1.1.0", Cache::Saved, saved,
                                              later.log());
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(*read_back, *fetched);
  EXPECT_EQ(later.ids(), std::vector<std::string>{"update.changelog_read"});
}

}  // namespace
}  // namespace app::changelog
