/*
 * Checks the run context against a real log file, a sink that records what it is shown, and the
 * report. The fixture opens a log in a temporary folder and builds one context on it; each test
 * feeds in findings, ends the run and compares the three places. Tables cover the ways a run can
 * end and how the parts of an error are spread over record and notice. The rest covers eight
 * threads at work together, the sink's default answer and the shared cancel flag.
 */
#include "core-ops/run_ctx.hpp"

#include "core-log/test_support.hpp"
#include "core-ops/test_support.hpp"
#include "registry/registry.hpp"
#include "sys/test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace core_ops {
namespace {

namespace fs = std::filesystem;
using core_log::LogLevel;
using core_log::LogStep;
using nlohmann::json;

// The tests only check that this value comes through unchanged to the report.
constexpr Op kOp = Op{3};  // test

// Keeps a copy of every notice it is shown and counts the other events.
class RecordingSink final : public EventSink {
 public:
  // Takes the lock because the thread test calls it from eight workers at once. The event merely
  // refers to the notice, which the context moves away afterwards, so a copy is stored.
  void event(const Event& event) override {
    std::lock_guard lock(mutex_);
    if (const auto* notice = std::get_if<event::NoticeRef>(&event)) {
      notices_.push_back(notice->get());
    } else {
      ++others_;
    }
  }

  // Returns a copy made under the lock, so the caller can go through it while other threads still
  // report.
  [[nodiscard]] std::vector<Notice> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  [[nodiscard]] std::size_t others() const {
    std::lock_guard lock(mutex_);
    return others_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
  std::size_t others_ = 0;
};

// The English catalogue with one test message that takes two arguments.
registry::Messages messages_with_pair() {
  // A message of the tests' own keeps the expected text independent of the wording of the real
  // catalogue. It takes two arguments, so the failure test can see both of them filled in.
  auto extra = registry::Messages::parse(
      "[lang]\nname = \"Test\"\nplural = \"one\"\n[test]\npair = \"{path} → {format}\"\n",
      "Kestrix", "messages.test.toml");
  if (!extra) throw std::runtime_error("the test catalogue does not parse");
  return core_log::testing::messages("en").over(*extra);
}

class RunCtxTest : public ::testing::Test {
 protected:
  // Runs after every test in this fixture, so each log written here is also checked as a whole,
  // whatever the test itself looked at.
  void TearDown() override { core_log::testing::check_written_files(dir.path(), ""); }

  // Reads the file anew on each call, so the result shows what has reached the disk by then.
  [[nodiscard]] std::vector<json> records() const {
    std::vector<json> lines;
    for (const std::string& line : core_log::testing::read_lines(*log->path())) {
      lines.push_back(json::parse(line));
    }
    return lines;
  }

  // The records of one level, in file order.
  [[nodiscard]] std::vector<json> records(std::string_view lvl) const {
    // `records()` returns a list by value, so the matching records can be moved out of it.
    std::vector<json> found;
    for (json& record : records()) {
      if (record["lvl"] == lvl) found.push_back(std::move(record));
    }
    return found;
  }

  // The order of these members matters: the log is opened from `process`, `config` and `dir`, and
  // `ctx` keeps a reference to `sink`, which must therefore be built before it and destroyed after
  // it.
  sys::testing::TempDir dir;
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2024, 3, 5, 7, 8, 1));
  core_log::LogProcess process{clock, 812, core_log::testing::no_env()};
  core_log::LogConfig config{messages_with_pair(), core_log::testing::default_log_settings(),
                             core_log::testing::default_history_settings(), nullptr};
  std::shared_ptr<core_log::OpLog> log = core_log::OpLog::open_at(
      process, config, dir / "logs", "test", "Kestrix 0.3.3", clock->now());
  RecordingSink sink;
  CancelToken cancel;
  RunCtx ctx{log, sink, cancel, kOp};
};

// ---- how a run ends

std::string status_name(const ReportStatus& status) {
  // The numbers follow the order of the alternatives in `ReportStatus`. If that order changes, the
  // names here have to change with it.
  switch (status.index()) {
    case 0: return "ok";
    case 1: return "partial";
    case 2: return "failed";
    default: return "cancelled";
  }
}

std::vector<std::string> keys_of(const std::vector<Notice>& notices) {
  std::vector<std::string> keys;
  for (const Notice& notice : notices) keys.push_back(notice.msg_id);
  return keys;
}

// One row of the table. The counts at the end of a row are skipped entries, errors and warnings,
// in that order, so "1, 1, 0" means one skipped entry that was also one error, and no warning.
struct Ending {
  std::string name;
  std::function<Report(RunCtx&)> run;
  std::string status;
  std::vector<std::string> kept;   // keys of the report's notices
  std::vector<std::string> shown;  // keys of the notices the sink received
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  bool cancelled = false;
};

// Each row gets a fixture of its own, and with it a fresh log, sink and context, since a context
// can be ended only once.
class RunCtxEnding : public RunCtxTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunCtxEnding, GivesTheStatusNoticesAndSummary) {
  const Ending& ending = GetParam();
  const Report report = ending.run(ctx);

  // What was kept and what was shown are compared separately, because `keep` and `fatal` each
  // reach only one of the two.
  EXPECT_EQ(report.op, kOp);
  EXPECT_EQ(status_name(report.status), ending.status);
  EXPECT_EQ(keys_of(report.notices), ending.kept);
  EXPECT_EQ(keys_of(sink.notices()), ending.shown);
  EXPECT_EQ(report.summary.skipped, ending.skipped);
  EXPECT_EQ(report.summary.errors, ending.errors);
  EXPECT_EQ(report.summary.warnings, ending.warnings);
  EXPECT_EQ(report.summary.cancelled, ending.cancelled);
  EXPECT_EQ(report.log_path(), log->path());
  // The summary line the log ends with is the one the report carries.
  const json last = records().back();
  EXPECT_EQ(last["lvl"], "summary");
  EXPECT_EQ(last["summary"]["skipped"], ending.skipped);
  EXPECT_EQ(last["summary"]["cancelled"], ending.cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunCtxEnding,
    ::testing::Values(
        Ending{"PartialWithOneSkippedEntry",
               [](RunCtx& ctx) {
                 ctx.step(LogStep::Run, "a.txt", "ops.undo_restored");
                 // The step before it adds to none of the counts; this single call raises both the
                 // skipped entries and the errors to 1.
                 ctx.entry_error(LogStep::Run, "b.txt", "error.entry_damaged", {}, "bad chunk");
                 return ctx.finish(output::None{});
               },
               "partial", {"error.entry_damaged"}, {"error.entry_damaged"}, 1, 1, 0},
        Ending{"PartialWithAnErrorRecordOnly",
               [](RunCtx& ctx) {
                 // Written straight to the log, past the context: there is no notice and no
                 // skipped entry, yet the one error is enough to make the run Partial.
                 ctx.log().error(LogStep::Run, "a.txt", "error.entry_damaged");
                 return ctx.finish(output::None{});
               },
               "partial", {}, {}, 0, 1, 0},
        Ending{"OkWithWarningsOnly",
               [](RunCtx& ctx) {
                 // Two warnings, one about an entry and one about none, both count, but they leave
                 // the status at Ok.
                 ctx.warn(LogStep::Deliver, "a.exe", "warn.name_executable");
                 ctx.warn(LogStep::Deliver, std::nullopt, "warn.meta_partial");
                 return ctx.finish(output::None{});
               },
               "ok", {"warn.name_executable", "warn.meta_partial"},
               {"warn.name_executable", "warn.meta_partial"}, 0, 0, 2},
        Ending{"KeptNoticeIsNotShown",
               [](RunCtx& ctx) {
                 ctx.keep(Notice::create(ctx.catalog(), LogLevel::Warn, "warn.meta_partial"));
                 ctx.notice(Notice::create(ctx.catalog(), LogLevel::Info, "ops.undo_restored"));
                 return ctx.finish(output::None{});
               },
               "ok", {"warn.meta_partial", "ops.undo_restored"}, {"ops.undo_restored"}, 0, 0, 0},
        Ending{"CancelledAfterFailedEntries",
               [](RunCtx& ctx) {
                 ctx.entry_error(LogStep::Run, "a", "error.entry_damaged");
                 ctx.entry_error(LogStep::Run, "b", "error.entry_damaged");
                 // The two failed entries alone would make the run Partial. The cancelled status
                 // replaces that, while the counts of 2 and 2 stay in the summary.
                 return ctx.cancelled(output::None{});
               },
               "cancelled", {"error.entry_damaged", "error.entry_damaged"},
               {"error.entry_damaged", "error.entry_damaged"}, 2, 2, 0, true},
        Ending{"FatalNoticeShownButNotKept",
               [](RunCtx& ctx) {
                 ctx.warn(LogStep::Run, "a", "warn.meta_partial");
                 // The fatal record itself counts as an error, which gives the row its 0 skipped,
                 // 1 error and 1 warning.
                 return ctx.fatal(LogStep::Run, FailKind::NoSpace, "error.no_space", {}, "",
                                  output::None{});
               },
               "failed", {"warn.meta_partial"}, {"warn.meta_partial", "error.no_space"}, 0, 1, 1}),
    [](const ::testing::TestParamInfo<Ending>& row) { return row.param.name; });

TEST_F(RunCtxTest, NoticesCarryLevelEntryAndTextOfTheirRecord) {
  ctx.warn(LogStep::Deliver, "a.exe", "warn.name_executable", {{"name", "a.exe"}});
  ctx.entry_error(LogStep::Run, "b.txt", "error.entry_damaged", {{"name", "b.txt"}}, "chunk 3");
  const Report report = ctx.finish(output::None{});

  ASSERT_EQ(report.notices.size(), 2u);
  const std::vector<json> warns = records("warn");
  const std::vector<json> errors = records("error");
  ASSERT_EQ(warns.size(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  const Notice& warning = report.notices[0];
  EXPECT_EQ(warning.level, LogLevel::Warn);
  EXPECT_EQ(warning.entry, "a.exe");
  // Both texts are rendered from the same message and arguments, so the log and the front end must
  // agree to the letter.
  EXPECT_EQ(warning.text, warns[0]["msg"]);
  EXPECT_EQ(warns[0]["step"], "deliver");
  const Notice& error = report.notices[1];
  EXPECT_EQ(error.level, LogLevel::Error);
  EXPECT_EQ(error.entry, "b.txt");
  EXPECT_EQ(error.text, errors[0]["msg"]);
  // The raw text stands in the record alone; the notice is compared by its level, entry and
  // rendered message.
  EXPECT_EQ(errors[0]["raw"], "chunk 3");
  // Nothing was kept without being shown here, so both lists must match in content and in order.
  EXPECT_EQ(sink.notices(), report.notices);
}

// One "cancel" record per cancelled run, carrying the text of the error the stop surfaced as.
TEST_F(RunCtxTest, CancelledRunWritesOneCancelRecordWithItsDetail) {
  (void)ctx.cancelled(output::None{}, "читання джерела: cancel");
  ASSERT_TRUE(log->path());
  // Comparing the whole list fails on a second record as well as on a missing one.
  EXPECT_EQ(testing::raw_records(*log->path(), "cancel"), std::vector<std::string>{"читання джерела: cancel"});
}

// Reads the log with an outside JSON tool, as a user's script would. The run is cancelled without
// a detail, so the record carries an empty raw text, and the summary shows the cancel mark beside
// one skipped entry and one error.
TEST_F(RunCtxTest, CancelledRunLeavesTheCancelRecordAndSummaryForJq) {
  ctx.entry_error(LogStep::Run, "a", "error.entry_damaged");
  (void)ctx.cancelled(output::None{});
  if (!sys::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  const std::string file = sys::testing::shell_quote(log->path()->string());
  const auto raw = sys::testing::command_output(
      "jq -c 'select(.msg_id == \"log.raw\" and .msg == \"Details: cancel\") | [.step, .raw]' " +
      file);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw, "[\"run\",\"\"]\n");
  const auto summary = sys::testing::command_output(
      "jq -c 'select(.lvl == \"summary\") | .summary | [.cancelled, .skipped, .errors]' " + file);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(*summary, "[true,1,1]\n");
}

// ---- failures: the arguments go to the notice and the record, the detail to the record only

struct Failure {
  // Serves as the suffix of the test's name, so it may hold only letters and digits.
  std::string name;
  std::string detail;
};

class RunCtxFail : public RunCtxTest, public ::testing::WithParamInterface<Failure> {};

// The arguments have to show in both the notice and the record, while the detail may appear in the
// record only.
TEST_P(RunCtxFail, ArgumentsReachNoticeAndRecordDetailOnlyTheRecord) {
  // The byte FF can never occur in valid UTF-8, so this path cannot be put into JSON as it is. In
  // the rendered text it becomes the replacement character U+FFFD, the three bytes EF BF BD.
  const fs::path path = "/data/in\xFF.rar";
  const OpError error = OpError::create(FailKind::NotSupported, "test.pair", GetParam().detail)
                            .with_path("path", path)
                            .with_str("format", "rar");
  ASSERT_EQ(error.args.size(), 2u);
  EXPECT_EQ(error.args[0].name, "path");
  EXPECT_EQ(error.args[1].name, "format");

  const Report report = ctx.fail(LogStep::What, error, output::None{});

  const std::string expected = "/data/in\xEF\xBF\xBD.rar → rar";
  const auto* failed = std::get_if<status::Failed>(&report.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->kind, FailKind::NotSupported);
  EXPECT_EQ(failed->notice, (Notice{LogLevel::Fatal, "test.pair", expected, std::nullopt}));
  EXPECT_TRUE(report.notices.empty());
  // The sink is shown the very notice that goes into the status, and nothing else.
  EXPECT_EQ(sink.notices(), std::vector<Notice>{failed->notice});

  const std::vector<json> fatals = records("fatal");
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_EQ(fatals[0]["step"], "what");
  EXPECT_EQ(fatals[0]["msg_id"], "test.pair");
  EXPECT_EQ(fatals[0]["msg"], expected);
  EXPECT_EQ(fatals[0]["raw"], GetParam().detail);
  EXPECT_TRUE(report.summary.fatal);
  // The failure kind is turned into an exit code by the settings, which give 9 for this one.
  EXPECT_EQ(report.exit_code(registry::Registry::fixed().defaults().cli.exit), 9);
}

// The empty detail makes sure that the record still has its raw field, holding an empty text, when
// there is nothing to add.
INSTANTIATE_TEST_SUITE_P(Details, RunCtxFail,
                         ::testing::Values(Failure{"WithDetail", "читач чужих форматів недоступний"},
                                           Failure{"EmptyDetail", ""}),
                         [](const ::testing::TestParamInfo<Failure>& row) { return row.param.name; });

// ---- many threads at once

TEST_F(RunCtxTest, EightThreadsWarnAndCountAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  // 8 threads of 40 rounds at 1000 bytes each give 320000. The total is a plain field without a
  // lock, so it is set before the first worker starts.
  ctx.set_total(std::uint64_t{kThreads} * kEach * 1000);
  {
    // A `std::jthread` joins when it is destroyed, so leaving this block waits for all workers.
    // `finish` must not run while one of them can still report.
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([this, t] {
        for (int i = 0; i < kEach; ++i) {
          // Each entry name occurs once, for example "t3/17", so a lost or doubled notice can be
          // told apart from the rest.
          const std::string entry = "t" + std::to_string(t) + "/" + std::to_string(i);
          ctx.warn(LogStep::Run, entry, "warn.meta_partial");
          // Each thread adds a slightly different amount, from 1000 up to 1007 bytes, so the sum
          // also shows whether every thread's share arrived.
          const std::uint64_t done = ctx.add_done(1000 + static_cast<std::uint64_t>(t));
          ctx.sink().event(event::Progress{done, ctx.total()});
        }
      });
    }
  }
  const Report report = ctx.finish(output::None{});

  constexpr std::size_t kAll = std::size_t{kThreads} * kEach;
  std::set<std::string> kept;
  for (const Notice& notice : report.notices) kept.insert(notice.entry.value_or(""));
  // The list has to hold 320 notices and 320 different names: the first number catches a lost
  // notice, both together catch one kept twice.
  EXPECT_EQ(report.notices.size(), kAll);
  EXPECT_EQ(kept.size(), kAll) << "a notice was kept twice or lost";
  EXPECT_EQ(sink.notices().size(), kAll);
  EXPECT_EQ(sink.others(), kAll);
  // That is 320000 bytes plus 40 times 28, or 321120 in all. An addition lost between two threads
  // would make it smaller.
  EXPECT_EQ(ctx.done(), kAll * 1000 + kEach * (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7));
  EXPECT_EQ(report.summary.warnings, kAll);
  EXPECT_EQ(records("warn").size(), kAll);

  // Every line whole: jq reads each as one object (TearDown checks the rest of their shape).
  if (!sys::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  // Counts different entry names and not lines, so a record written twice cannot make up for a
  // lost one. `std::stoul` skips the blanks that some versions of `wc` print before the number.
  const auto count = sys::testing::command_output(
      "jq -c 'select(.lvl == \"warn\") | .entry' " +
      sys::testing::shell_quote(log->path()->string()) + " | sort -u | wc -l");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(std::stoul(*count), kAll);
}

// ---- the sink's default answer and the cancel flag

class SilentSink final : public EventSink {
 public:
  // Overrides nothing but `event`, so a question about a collision gets the answer built into the
  // base class.
  void event(const Event&) override {}
};

TEST(RunCtxSink, UnansweredCollisionIsSkipThisTimeOnly) {
  SilentSink sink;
  // The answer has to be the same for files and for folders.
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(sink.ask_collision("a/b.txt", folder), (CollisionAnswer{false, CollisionChoice::Skip}));
  }
}

TEST(RunCtxCancel, CopiesShareOneFlagThatStaysSet) {
  const CancelToken token;
  const CancelToken copy = token;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_FALSE(copy.is_cancelled());
  // Cancels through a third copy on another thread and joins it before looking, so the result does
  // not depend on timing.
  std::thread([token] { token.cancel(); }).join();
  EXPECT_TRUE(copy.is_cancelled());
  // Cancelling a second time is allowed and leaves the flag set.
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_FALSE(CancelToken().is_cancelled()) << "a new token shares nothing";
}

}  // namespace
}  // namespace core_ops
