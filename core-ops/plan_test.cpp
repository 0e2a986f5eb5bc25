/*
 * Exercises the frame that plan() and run() put around an operation: issues, confirmation,
 * notices, breakdowns and the log. Except in the undo test, the planner only replays a fixed list
 * of findings and the runner either warns and finishes or throws, so what a test sees comes from
 * the frame and not from real work on files. A test plans a request, moves the plan into run(),
 * then compares the report, the notices the sink caught and the JSON lines of the log. Planning
 * twice in one test gives two log files, which log_records() does not accept.
 */
#include "core-ops/plan.hpp"

#include "core-log/test_support.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/test_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace core_ops::plan {
namespace {

namespace fs = std::filesystem;
using core_log::LogStep;
using Json = nlohmann::json;

// Keeps every notice the run shows.
class RecordingSink final : public EventSink {
 public:
  void event(const Event& event) override {
    // The event holds only a reference to the notice, so a copy is stored; the tests read it after
    // run() has returned. Other kinds of event are dropped.
    if (const auto* notice = std::get_if<std::reference_wrapper<const Notice>>(&event)) {
      const std::lock_guard lock(mutex_);
      notices_.push_back(notice->get());
    }
  }
  std::vector<Notice> notices() const {
    const std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  // Mutable so that the const notices() can lock it too; it guards notices_ should events arrive
  // from several threads.
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
};

// One finding a stand-in planner reports.
struct Finding {
  IssueLevel level;
  FailKind kind;
  std::string_view msg_id;
  // Detail meant for the log alone. When it is empty, no raw record follows a warning, as the
  // record list in the fatal issue test shows.
  std::string log_text;
};

// The default runner. Its one warning marks that the runner was really called: where
// "warn.link_skipped" is absent, the run was stopped before it.
Report finish_with_a_warning(const OpSpec&, PlanKind&, const Env&, RunCtx& ctx) {
  ctx.warn(LogStep::Run, "b.txt", "warn.link_skipped");
  return ctx.finish(output::None{});
}

// The frame around one stand-in operation, with its logs in a scratch folder.
class PlanFrame : public ::testing::Test {
 protected:
  // Relies on `dir` and `env` being constructed before the body runs; without this line the log
  // would not land where log_records() looks for it.
  PlanFrame() { env.log_root = dir / "logs"; }

  OpSpec request(Op op = Op::Create) {
    // The settings come from the create profile whatever `op` is, and only the operation is
    // swapped afterwards. The source path is not created by the fixture, which is enough because
    // the replaying planner does not look at it.
    auto spec = *OpSpec::from_profile(Op::Create, env.registry, std::nullopt);
    spec.op = op;
    spec.what.sources = {dir / "in"};
    return spec;
  }

  static Dispatch stand_in(std::vector<Finding> findings, bool gives_plan,
                           Dispatch::Runner runner = &finish_with_a_warning) {
    // The findings are moved into the planner itself, so the dispatch stays usable after
    // stand_in() has returned. They are reported in list order, which the log order tests depend
    // on.
    auto planner = [findings = std::move(findings), gives_plan](const OpSpec&, const Env&,
                                                                PlanCtx& ctx) -> std::optional<PlanKind> {
      for (const auto& finding : findings)
        ctx.issue(finding.level, finding.kind, finding.msg_id, {{"path", "/in/a.txt"}}, "a.txt", finding.log_text);
      if (!gives_plan) return std::nullopt;
      // A placeholder whatever operation was requested: the runners used here ignore the plan they
      // are given.
      return PlanKind(kind::Undo{});
    };
    return Dispatch{planner, std::move(runner)};
  }

  // The single log file the operation wrote, one record per line.
  std::vector<Json> log_records() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "logs"))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. That
    // is why the empty case is handled by hand below, before front() is called.
    EXPECT_EQ(files.size(), 1u);
    std::vector<Json> records;
    if (files.empty()) return records;
    core_log::testing::check_written_file(files.front(), "");
    for (const auto& line : core_log::testing::read_lines(files.front())) records.push_back(Json::parse(line));
    return records;
  }

  // "msg_id" of each record, raw records as "raw:<label text>".
  std::vector<std::string> record_keys() const {
    std::vector<std::string> keys;
    for (const auto& record : log_records()) {
      // Raw records share the id "log.raw", so their label is what tells them apart: one with the
      // msg "Details: spec" becomes "raw:Details: spec". A record without an id gives an empty
      // key.
      const std::string id = record.value("msg_id", "");
      keys.push_back(id == "log.raw" ? "raw:" + record.value("msg", "") : id);
    }
    return keys;
  }

  testing::TempDir dir;
  // Must stay declared before `env`, whose initializer passes the clock on; members are built in
  // order of declaration.
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  Env env = Env::create(testing::registry_in("en"), "0.3.3",
                        std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env()));
  RecordingSink sink;
};

TEST_F(PlanFrame, UndoPlansWithoutIssues) {
  // No dispatch is passed, so this plans with the default one.
  auto planned = plan(request(Op::Undo), env);
  ASSERT_TRUE(planned);
  EXPECT_TRUE(planned->issues.empty());
  EXPECT_TRUE(std::holds_alternative<kind::Undo>(planned->kind));
  EXPECT_FALSE(planned->needs_confirmation());
}

TEST_F(PlanFrame, PlannerGivingUpSilentlyFailsPlanningAndSaysSoInTheLog) {
  // The planner returns no plan and reports nothing, so the single issue checked below has to come
  // from plan() itself.
  const auto planned = plan(request(), env, stand_in({}, false));
  ASSERT_FALSE(planned);
  ASSERT_EQ(planned.error().size(), 1u);
  const auto& issue = planned.error().front();
  EXPECT_EQ(issue.level, IssueLevel::Block);
  EXPECT_EQ(issue.kind, FailKind::Failed);
  EXPECT_EQ(issue.notice.msg_id, "summary.failed");
  EXPECT_EQ(issue.notice.level, core_log::LogLevel::Fatal);
  const auto records = log_records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().value("msg_id", ""), "summary.failed");
  EXPECT_TRUE(records.back()["summary"]["fatal"].get<bool>());
}

TEST_F(PlanFrame, ConfirmIssueWaitsForConfirmation) {
  const auto dispatch = stand_in({{IssueLevel::Confirm, FailKind::Declined, "confirm.overwrite", ""}}, true);
  auto confirmed = plan(request(), env, dispatch);
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->needs_confirmation());
  confirmed->confirm();
  EXPECT_FALSE(confirmed->needs_confirmation());
  const auto ran = run(std::move(*confirmed), sink, CancelToken());
  EXPECT_TRUE(std::holds_alternative<status::Ok>(ran.status));
  const auto records = log_records();
  // Searched by label, since the id of a raw record does not say what it is about.
  const auto confirm = std::find_if(records.begin(), records.end(), [](const Json& record) {
    return record.value("msg", "") == "Details: confirm";
  });
  ASSERT_NE(confirm, records.end());
  EXPECT_EQ(confirm->value("raw", ""), "1");
  // The confirmation is filed under the run's step, not under planning.
  EXPECT_EQ(confirm->value("step", ""), "run");
}

TEST_F(PlanFrame, UnconfirmedRunIsDeclined) {
  const auto dispatch = stand_in({{IssueLevel::Confirm, FailKind::Declined, "confirm.overwrite", ""}}, true);
  auto planned = plan(request(), env, dispatch);
  ASSERT_TRUE(planned);
  const auto report = run(std::move(*planned), sink, CancelToken());
  // The runner would have added "warn.link_skipped". Its absence from both the report and the sink
  // proves that the missing confirmation stopped the run before the runner was called, and the
  // refusal itself travels in the status, not in the report's notices.
  const auto* failed = std::get_if<status::Failed>(&report.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->kind, FailKind::Declined);
  EXPECT_EQ(failed->notice.msg_id, "ops.declined");
  EXPECT_TRUE(report.notices.empty());
  ASSERT_EQ(sink.notices().size(), 1u);
  EXPECT_EQ(sink.notices().front().msg_id, "ops.declined");
}

TEST_F(PlanFrame, WarningsComeBeforeTheNoticesOfTheRun) {
  const auto dispatch = stand_in({{IssueLevel::Warn, FailKind::Failed, "warn.name_double_ext", "planner detail"}}, true);
  auto planned = plan(request(), env, dispatch);
  ASSERT_TRUE(planned);
  EXPECT_FALSE(planned->needs_confirmation());
  const auto report = run(std::move(*planned), sink, CancelToken());
  EXPECT_TRUE(std::holds_alternative<status::Ok>(report.status));
  // The report joins both stages, planning first, while the sink given to run() sees only the
  // second. A front end that showed the planning issues can therefore show the sink's notices
  // without repeating any.
  ASSERT_EQ(report.notices.size(), 2u);
  EXPECT_EQ(report.notices[0].msg_id, "warn.name_double_ext");
  EXPECT_EQ(report.notices[0].entry, "a.txt");
  EXPECT_EQ(report.notices[1].msg_id, "warn.link_skipped");
  // Planning notices were shown at planning; the run shows only its own.
  ASSERT_EQ(sink.notices().size(), 1u);
  EXPECT_EQ(sink.notices().front().msg_id, "warn.link_skipped");
}

TEST_F(PlanFrame, FatalIssueReturnsTheIssuesAfterLoggingThemInOrder) {
  // The planner does return a plan here, so it is the Block issue alone that makes planning fail.
  // The warnings before it must survive in the error list, in their order.
  const auto dispatch = stand_in({{IssueLevel::Warn, FailKind::Failed, "warn.name_double_ext", "why it warns"},
                                  {IssueLevel::Warn, FailKind::Failed, "warn.link_skipped", ""},
                                  {IssueLevel::Block, FailKind::NoSpace, "error.no_space", "need 5, have 3"}},
                                 true);
  const auto planned = plan(request(), env, dispatch);
  ASSERT_FALSE(planned);
  ASSERT_EQ(planned.error().size(), 3u);
  EXPECT_EQ(planned.error()[2].level, IssueLevel::Block);
  EXPECT_EQ(planned.error()[2].kind, FailKind::NoSpace);
  EXPECT_EQ(planned.error()[2].notice.level, core_log::LogLevel::Fatal);
  EXPECT_EQ(planned.error()[0].notice.level, core_log::LogLevel::Warn);

  EXPECT_EQ(record_keys(), (std::vector<std::string>{"log.started", "raw:Details: spec", "warn.name_double_ext",
                                                     "raw:Details: warn.name_double_ext", "warn.link_skipped",
                                                     "error.no_space", "summary.failed"}));
  const auto records = log_records();
  // Record 5 is "error.no_space", counting from "log.started" as 0. A fatal issue carries its
  // detail in its own "raw" field, whereas the warning at index 2 has it in a separate record at
  // index 3.
  EXPECT_EQ(records[5].value("raw", ""), "need 5, have 3");
  EXPECT_EQ(records[5].value("lvl", ""), "fatal");

  // The checks above have already run by now; skipping only leaves out the second reading of the
  // log by an outside tool.
  if (!sys::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed; the summary was read in-process only";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "logs"))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // With -s jq gathers the lines into one array, so .[-1] is the closing summary. A blocked plan
  // is expected to be fatal but not interrupted, because the log was ended in an orderly way.
  const auto last = sys::testing::command_output(
      "jq -sc '.[-1] | [.lvl, .msg_id, .summary.fatal, .summary.interrupted]' " +
      sys::testing::shell_quote(files.at(0).string()));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "[\"summary\",\"summary.failed\",true,false]\n");
}

// A run that creates two temporary files and then breaks down with `what`.
template <class Thrown>
Dispatch::Runner breaking_run(const fs::path& folder, Thrown what) {
  // Captures by value: the runner is called after breaking_run() has returned. `created` still
  // tracks both files at the throw, so nothing here removes them by hand.
  return [folder, what](const OpSpec&, PlanKind&, const Env&, RunCtx& ctx) -> Report {
    auto created = files::Created::make(ctx.log());
    for (const char* name : {".in.op.0.kstx", ".in.op.1.kstx"}) {
      // O_EXCL refuses an existing name. Both cases share one folder, so files left by the first
      // would keep the second from creating its own.
      const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) throw std::runtime_error("cannot create the temporary file");
      ::close(fd);
      created->add({folder / name, folder / "in.kstx"});
    }
    throw what;
  };
}

TEST_F(PlanFrame, BreakdownGivesAFailedReportAndLeavesNoTemporaryFiles) {
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const struct {
    const char* name;
    Dispatch::Runner runner;
  } cases[] = {
      {"logic_error", breaking_run(out, std::logic_error("index out of step"))},
      {"int", breaking_run(out, 42)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto planned = plan(request(), env, stand_in({}, true, c.runner));
    ASSERT_TRUE(planned);
    // Read before the plan is moved into run(), after which `planned` must not be used for it.
    const auto log_path = planned->log->path();
    ASSERT_TRUE(log_path);
    const auto report = run(std::move(*planned), sink, CancelToken());

    const auto* failed = std::get_if<status::Failed>(&report.status);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->kind, FailKind::Failed);
    EXPECT_EQ(failed->notice.msg_id, "ops.internal");
    EXPECT_EQ(failed->notice.level, core_log::LogLevel::Fatal);
    EXPECT_EQ(report.op, Op::Create);
    EXPECT_TRUE(report.notices.empty());
    EXPECT_TRUE(std::holds_alternative<output::None>(report.output));
    EXPECT_TRUE(report.summary.fatal);
    // Interrupted is what separates a breakdown from a blocked plan, whose summary is fatal only.
    EXPECT_TRUE(report.summary.interrupted);
    EXPECT_FALSE(report.summary.cancelled);
    EXPECT_EQ(report.summary.op, "create");
    EXPECT_EQ(report.summary.op_id, "");
    EXPECT_EQ(report.log_path(), log_path);

    EXPECT_TRUE(fs::is_empty(out));
    // A second look from outside the process; -A is needed because both temporary names begin with
    // a dot.
    if (sys::testing::have_tool("ls")) {
      EXPECT_EQ(sys::testing::command_output("ls -A " + sys::testing::shell_quote(out.string())), "");
    }
    // The log was closed while the breakdown unwound.
    const auto lines = core_log::testing::read_lines(*log_path);
    ASSERT_FALSE(lines.empty());
    const auto summary = Json::parse(lines.back());
    EXPECT_EQ(summary.value("lvl", ""), "summary");
    EXPECT_TRUE(summary["summary"]["interrupted"].get<bool>());
  }
}

TEST_F(PlanFrame, PasswordReachesTheLogNowhere) {
  auto password = core_crypto::Password::create("hunter2-секрет");
  ASSERT_TRUE(password);
  auto spec = request();
  spec.protect.password = std::make_shared<const core_crypto::Password>(std::move(*password));
  auto planned = plan(std::move(spec), env, stand_in({{IssueLevel::Warn, FailKind::Failed, "warn.link_skipped", ""}}, true));
  ASSERT_TRUE(planned);
  const auto log_path = *planned->log->path();
  const auto report = run(std::move(*planned), sink, CancelToken());
  EXPECT_TRUE(report.ok());

  const auto text = core_log::testing::read_text(log_path);
  // Shows that the spec, password field included, did reach the log in masked form. Without this
  // the searches below would also pass on a log that never mentioned the field.
  EXPECT_NE(text.find("password: Some(Password(приховано))"), std::string::npos);
  if (!sys::testing::have_tool("grep")) GTEST_SKIP() << "grep is not installed";
  const auto file = sys::testing::shell_quote(log_path.string());
  EXPECT_TRUE(sys::testing::command_output("grep -F 'Password(приховано)' " + file));
  // The halves are searched separately so that a leak of one part is noticed even if the other
  // were written differently, for example with its non-ASCII letters escaped.
  for (const char* half : {"hunter2", "секрет"}) {
    SCOPED_TRACE(half);
    // grep exits with 1 when nothing matches, and the check counts on command_output() giving no
    // value then.
    EXPECT_FALSE(sys::testing::command_output("grep -F '" + std::string(half) + "' " + file));
  }
}

}  // namespace
}  // namespace core_ops::plan
