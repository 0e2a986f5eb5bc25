#include "app/backend/backend.hpp"
#include "app/backend/test_support.hpp"

#include "core-ops/plan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
namespace je = model::job_event;
using core_ops::Op;
using core_ops::OpSpec;
using testing::Gate;
using testing::kinds_of;
using testing::Recorder;
using testing::StandIns;

// The positions of the alternatives in model::JobEvent, as index() and kinds_of give them. They
// must follow the variant's order: an alternative put in the middle shifts every number after it.
constexpr std::size_t kStarted = 0, kStep = 1, kProgress = 2, kNotice = 3, kAsk = 4, kConfirm = 5, kPlanFailed = 6,
                      kPaused = 7, kFinished = 8;

class BackendJobs : public ::testing::Test {
 protected:
  // A backend over the stand-ins added so far; the real operations serve every other request.
  Backend& start() {
    backend.emplace(testing::test_env(dir.path(), clock), recorder.emit(), std::nullopt, std::nullopt,
                    testing::seams_of(stand_ins.dispatch(), 0));
    return *backend;
  }

  // Needs a backend already built. The call only queues the job, so the caller has to wait on the
  // recorder before looking at any result.
  void run(std::uint64_t id, OpSpec spec) { backend->handle(model::effect::Run{std::move(spec), id}); }

  [[nodiscard]] OpSpec request(Op op) const {
    return *core_ops::OpSpec::from_profile(op, core_ops::testing::registry_in("en"), std::nullopt);
  }
  // A request that the stand-in of that name plans and runs.
  [[nodiscard]] OpSpec stand_in(const std::string& name, Op op = Op::Undo) const {
    auto spec = request(op);
    spec.profile = name;
    return spec;
  }

  [[nodiscard]] OpSpec create(const fs::path& source, const fs::path& target) const {
    auto spec = request(Op::Create);
    spec.what.sources = {source};
    spec.deliver.target = target;
    return spec;
  }

  [[nodiscard]] OpSpec extract(const fs::path& archive, const fs::path& target) const {
    auto spec = request(Op::Extract);
    spec.what.sources = {archive};
    spec.deliver.target = target;
    spec.deliver.smart = false;
    // With Ask, a file already at the target makes the job stop with an AskCollision event instead
    // of settling the matter itself; the collision tests depend on that.
    spec.deliver.overwrite = core_ops::spec::OnCollision::Ask;
    return spec;
  }

  // A folder of three small files.
  fs::path source_tree() {
    const auto source = dir.path() / "in";
    fs::create_directories(source / "sub");
    // The three files hold 6, 100000 and 5 bytes. Their sum, 100011, is the total that creation
    // and extraction are expected to announce, so a change here must be carried over to those
    // checks.
    core_ops::testing::write_file(source / "a.txt", "alpha\n");
    core_ops::testing::write_file(source / "sub" / "b.txt", std::string(100000, 'b'));
    core_ops::testing::write_file(source / "c.bin", "gamma");
    return source;
  }

  // An archive made by a job of this backend.
  fs::path made_archive(std::uint64_t id) {
    const auto archive = dir.path() / "made.kstx";
    run(id, create(source_tree(), archive));
    const auto events = recorder.job_end(id);
    const auto* finished = std::get_if<je::Finished>(&events.back());
    // An EXPECT, because gtest's ASSERT macros can return only from a void function. The null
    // check comes first, so a job that ended with PlanFailed is noted as a failure and not
    // dereferenced.
    EXPECT_TRUE(finished != nullptr && finished->report.ok());
    return archive;
  }

  // Job 1 makes an archive; job 2 extracts it where a file of its own stands at in/a.txt, and
  // the collision question it asks is given.
  std::optional<je::AskCollision> extract_onto_a_file(const fs::path& target) {
    // Builds the backend itself, so a test that calls this does not call start().
    start();
    const auto archive = made_archive(1);
    fs::create_directories(target / "in");
    core_ops::testing::write_file(target / "in" / "a.txt", "mine");
    run(2, extract(archive, target));
    // On return the worker is still waiting inside job 2 for the answer. The caller has to answer
    // or cancel, or the job never ends.
    return recorder.job_wait<je::AskCollision>(2);
  }

  sys::testing::TempDir dir;
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>(
      core_log::testing::at(2026, 3, 5, 7, 8, 1));
  Recorder recorder;
  StandIns stand_ins;
  std::optional<Backend> backend;
};

// The reference points into the vector passed in. A temporary from job_end lasts only for the full
// expression, so a test that reads several fields keeps the events in a local first. Throws when
// the last event is not Finished.
const core_ops::Report& report_of(const std::vector<model::JobEvent>& events) {
  return std::get<je::Finished>(events.back()).report;
}

TEST_F(BackendJobs, CreateStartsWithItsTotalReportsProgressAndFinishesWithTheArchive) {
  start();
  const auto archive = made_archive(1);
  const auto events = recorder.job(1);
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.front().index(), kStarted);
  // planned_total takes this from the plan, before a byte is written: 100000 + 6 + 5 = 100011.
  EXPECT_EQ(std::get<je::Started>(events.front()).total, 100000U + 6 + 5);
  EXPECT_EQ(std::get<je::Started>(events.front()).writes, archive) << "what the job's title names";
  EXPECT_EQ(events.back().index(), kFinished);
  const auto kinds = kinds_of(events);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), kProgress), kinds.end());
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kStarted), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kFinished), 1);
  // The last progress report reaches the total whatever the clock says.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    // Walks backwards and stops at the first hit, so only the last progress report is checked.
    if (const auto* progress = std::get_if<je::Progress>(&*it)) {
      EXPECT_GE(progress->done, progress->total);
      break;
    }
  }

  // The archive holds the three files.
  auto listing = request(Op::List);
  // The archive is read back by a second job of the same backend. Only entries of kind "file" are
  // compared, and sorted first, so neither other entries nor the listing's order matter.
  listing.what.sources = {archive};
  run(2, listing);
  const auto listed_events = recorder.job_end(2);
  const auto& listed = report_of(listed_events);
  const auto* list = std::get_if<core_ops::output::List>(&listed.output);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> files;
  for (const auto& entry : list->entries())
    if (entry.kind == "file") files.push_back(entry.path);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"in/a.txt", "in/c.bin", "in/sub/b.txt"}));
}

TEST_F(BackendJobs, AnExtractionsProgressNamesTheEntryItWritesAndReachesItsTotal) {
  start();
  const auto archive = made_archive(1);
  run(2, extract(archive, dir.path() / "out"));
  const auto events = recorder.job_end(2);
  ASSERT_TRUE(report_of(events).ok());
  // Started can be the first event because the target folder is new and nothing has to be
  // confirmed.
  const auto& started = std::get<je::Started>(events.front());
  EXPECT_EQ(started.total, 100000U + 6 + 5);
  std::vector<const je::Progress*> progress;
  for (const auto& event : events) {
    if (const auto* p = std::get_if<je::Progress>(&event)) progress.push_back(p);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()->done, started.total);
  const std::set<std::string> entries = {"in/a.txt", "in/c.bin", "in/sub/b.txt"};
  std::size_t named = 0;
  for (const auto* p : progress) {
    // A progress report may come without an entry's name; those are passed over, and the count
    // below makes sure that at least one did carry a name.
    if (p->item.empty()) continue;
    EXPECT_TRUE(entries.count(p->item) == 1) << p->item;
    ++named;
  }
  EXPECT_GE(named, 1u) << "the window names the entry being written";
}

TEST_F(BackendJobs, ReplacingAnArchiveWaitsForConfirmationAndADeclineStillEndsWithAReport) {
  start();
  const auto archive = made_archive(1);
  const auto before = core_ops::testing::read_file(archive);

  // The target now exists, so the plan carries an issue of level Confirm and run_job waits for the
  // window before it runs.
  run(2, create(dir.path() / "in", archive));
  const auto asked = recorder.job_wait<je::NeedsConfirm>(2);
  ASSERT_TRUE(asked.has_value());
  ASSERT_FALSE(asked->issues.empty());
  EXPECT_EQ(asked->issues.front().notice.msg_id, "confirm.overwrite");
  backend->handle(model::effect::Confirm{2, false});
  const auto declined = recorder.job_end(2);
  // Started comes even after a no: run_job still runs the unconfirmed plan, which declines itself
  // and writes the log. There is no progress, since nothing was processed.
  EXPECT_EQ(kinds_of(declined), (std::vector<std::size_t>{kConfirm, kStarted, kNotice, kFinished}));
  // The user's own no ends the job as cancelled, not as a failure with an error; its log still
  // records the decline.
  const auto& report = report_of(declined);
  EXPECT_TRUE(std::holds_alternative<core_ops::status::Cancelled>(report.status));
  // The run counts the decline as one error; as_cancelled takes it off again, from 1 to 0, and
  // turns the failed status into a cancelled one.
  EXPECT_EQ(report.summary.errors, 0U);
  EXPECT_FALSE(report.summary.fatal);
  EXPECT_TRUE(report.summary.cancelled);
  ASSERT_TRUE(report.log_path().has_value());
  EXPECT_NE(core_ops::testing::read_file(*report.log_path()).find("ops.declined"), std::string::npos);
  EXPECT_EQ(core_ops::testing::read_file(archive), before);

  // A fourth file makes the new archive's contents differ from the old, so the comparison at the
  // end shows that it was really replaced.
  core_ops::testing::write_file(dir.path() / "in" / "d.txt", "delta");
  run(3, create(dir.path() / "in", archive));
  ASSERT_TRUE(recorder.job_wait<je::NeedsConfirm>(3).has_value());
  backend->handle(model::effect::Confirm{3, true});
  EXPECT_TRUE(report_of(recorder.job_end(3)).ok());
  EXPECT_NE(core_ops::testing::read_file(archive), before);
}

TEST_F(BackendJobs, ACollisionIsAskedAndRenameKeepsBoth) {
  const auto target = dir.path() / "out";
  const auto asked = extract_onto_a_file(target);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->name, "in/a.txt");
  EXPECT_EQ(asked->detail, 0);
  backend->handle(model::effect::Collision{2, false, core_ops::CollisionChoice::Rename});
  EXPECT_TRUE(report_of(recorder.job_end(2)).ok());
  // The user's file keeps its name and contents; the archive's entry is the one that moves aside,
  // to "a (1).txt".
  EXPECT_EQ(core_ops::testing::read_file(target / "in" / "a.txt"), "mine");
  EXPECT_EQ(core_ops::testing::read_file(target / "in" / "a (1).txt"), "alpha\n");
}

TEST_F(BackendJobs, CancellingWhileACollisionIsAskedSkipsItAndEndsCancelled) {
  const auto target = dir.path() / "out";
  ASSERT_TRUE(extract_onto_a_file(target).has_value());
  // The question itself gets no answer, so the cancel alone has to release the waiting worker. The
  // checks below rule out both an overwrite and a renamed copy.
  backend->handle(model::effect::Cancel{2});
  const auto ended = recorder.job_end(2);
  const auto& report = report_of(ended);
  EXPECT_TRUE(std::holds_alternative<core_ops::status::Cancelled>(report.status));
  EXPECT_EQ(core_ops::testing::read_file(target / "in" / "a.txt"), "mine");
  EXPECT_FALSE(fs::exists(target / "in" / "a (1).txt"));
}

// A stand-in that waits at the gate before it ends.
core_ops::plan::Dispatch::Runner waiting_at(Gate gate) {
  // The gate is captured by value while the test opens its own copy, so copies of a Gate have to
  // share one state.
  return [gate](const OpSpec&, core_ops::plan::PlanKind&, const core_ops::Env&, core_ops::RunCtx& ctx) {
    // Sent before the gate, so that a test waiting for this event knows the worker is inside the
    // run.
    ctx.sink().event(core_ops::event::Progress{1, 2});
    gate.pass();
    return ctx.finish(core_ops::output::None{});
  };
}

TEST_F(BackendJobs, JobsRunOneAtATimeInTheirOrderAndAQueuedJobCanBeCancelledOrPaused) {
  Gate first_gate;
  stand_ins.add_run("first", waiting_at(first_gate));
  // Nobody opens this gate. If the cancelled job were run after all, it would hang here and job 3
  // would never end.
  stand_ins.add_run("second", waiting_at(Gate()));
  stand_ins.add_run("third", [](const OpSpec&, core_ops::plan::PlanKind&, const core_ops::Env&, core_ops::RunCtx& ctx) {
    return ctx.finish(core_ops::output::None{});
  });
  start();
  run(1, stand_in("first"));
  // From here on the worker is held in job 1, so jobs 2 and 3 are surely still queued when they
  // are cancelled and paused.
  ASSERT_TRUE(recorder.job_wait<je::Progress>(1).has_value());
  run(2, stand_in("second", Op::Extract));
  run(3, stand_in("third"));
  backend->handle(model::effect::Cancel{2});
  // A pause reaches the window at once, even before the job started.
  backend->handle(model::effect::Pause{3, true});
  EXPECT_EQ(kinds_of(recorder.job(3)), std::vector<std::size_t>{kPaused});
  // Resumed before the first gate opens, so job 3 is not held when its turn comes. The resume
  // sends a Paused event too, which gives the two in front of Started below.
  backend->handle(model::effect::Pause{3, false});
  first_gate.open();

  recorder.job_end(3);
  const auto events = recorder.events();
  // Every event of a job comes before every event of the next.
  std::vector<std::uint64_t> order;
  for (const auto& job : Recorder::of<model::event::Job>(events)) {
    // Paused events are sent when the effect is handled, not in the job's turn, so they are left
    // out. Of the rest, neighbours with the same id fold into one: 1, 1, 2, 3, 3 gives 1, 2, 3,
    // while mixed jobs would show an id twice.
    if (std::holds_alternative<je::Paused>(job.event)) continue;
    if (order.empty() || order.back() != job.id) order.push_back(job.id);
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 3}));

  const auto cancelled = recorder.job(2);
  // run_job looks at the token before planning, so a job cancelled in the queue sends Finished
  // alone, without Started and without a log.
  EXPECT_EQ(kinds_of(cancelled), std::vector<std::size_t>{kFinished});
  const auto& report = report_of(cancelled);
  EXPECT_TRUE(std::holds_alternative<core_ops::status::Cancelled>(report.status));
  EXPECT_EQ(report.summary.op, "extract");
  EXPECT_FALSE(report.log_path().has_value());
  EXPECT_EQ(kinds_of(recorder.job(3)), (std::vector<std::size_t>{kPaused, kPaused, kStarted, kFinished}));
  // Only the first and the third job wrote a log.
  std::size_t logs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "logs")) logs += entry.is_regular_file();
  EXPECT_EQ(logs, 2U);
}

class Held {
 public:
  // A stand-in that reports once, waits at the gate, reports again and then notes that it went on.
  core_ops::plan::Dispatch::Runner runner() {
    // Gate and flag are copied into the runner, so it does not refer back to the Held object; the
    // shared pointer lets the test see the flag the worker sets.
    return [gate = gate, after = after](const OpSpec&, core_ops::plan::PlanKind&, const core_ops::Env&,
                                        core_ops::RunCtx& ctx) {
      ctx.sink().event(core_ops::event::Progress{1, 3});
      gate.pass();
      // The event in which a paused run is held. The flag is set only after it returns, so a flag
      // still false means that the run has not got past this line.
      ctx.sink().event(core_ops::event::Progress{2, 3});
      after->store(true);
      return ctx.finish(core_ops::output::None{});
    };
  }
  Gate gate;
  std::shared_ptr<std::atomic<bool>> after = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(BackendJobs, APausedJobIsHeldInItsNextEventUntilResumedOrCancelledWithoutNotice) {
  Held resumed;
  Held cancelled;
  stand_ins.add_run("resumed", resumed.runner());
  stand_ins.add_run("cancelled", cancelled.runner());
  start();

  for (auto* held : {&resumed, &cancelled}) {
    const std::uint64_t id = held == &resumed ? 1 : 2;
    SCOPED_TRACE(id);
    run(id, stand_in(id == 1 ? "resumed" : "cancelled"));
    ASSERT_TRUE(recorder.job_wait<je::Progress>(id).has_value());
    // The order matters: the run stands at the gate when the pause is set. Were the gate opened
    // first, the second progress report could slip through before the pause.
    backend->handle(model::effect::Pause{id, true});
    held->gate.open();
    // Held: a few ticks pass and the run has not gone on. (A fault could only make this pass
    // by luck, never fail a sound build.)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(held->after->load());
    if (id == 1) {
      backend->handle(model::effect::Pause{id, false});
      EXPECT_TRUE(report_of(recorder.job_end(id)).ok());
    } else {
      // The flag alone, with no notification: the wait looks at it within one tick.
      backend->job_control(id)->token().cancel();
      recorder.job_end(id);
    }
    EXPECT_TRUE(held->after->load());
  }
}

TEST_F(BackendJobs, AnswersForUnknownJobsSendNothing) {
  start();
  backend->handle(model::effect::Pause{9, true});
  backend->handle(model::effect::Cancel{9});
  backend->handle(model::effect::Collision{9, true, core_ops::CollisionChoice::Overwrite});
  backend->handle(model::effect::Confirm{9, true});
  EXPECT_EQ(backend->job_control(9), nullptr);
  // A pause for a known job sends a Paused event at once; for an id without a control even that
  // must stay away.
  EXPECT_TRUE(recorder.events().empty());
}

TEST_F(BackendJobs, ABreakdownEndsOnlyItsJobWithOneFailedReport) {
  // The null runner is never reached, as planning throws first. The lambda spells out its return
  // type because a body that only throws would be deduced as void.
  stand_ins.add("throws",
                [](const OpSpec&, const core_ops::Env&, core_ops::PlanCtx&) -> std::optional<core_ops::plan::PlanKind> {
                  throw std::runtime_error("planner broke");
                },
                nullptr);
  stand_ins.add_run("fine", [](const OpSpec&, core_ops::plan::PlanKind&, const core_ops::Env&, core_ops::RunCtx& ctx) {
    return ctx.finish(core_ops::output::None{});
  });
  start();
  run(1, stand_in("throws", Op::Repair));
  run(2, stand_in("fine"));
  const auto broken = recorder.job_end(1);
  // An exception is not a plan error, so no PlanFailed is sent: it leaves run_job, and work_one
  // sends the one Finished in its place.
  ASSERT_EQ(kinds_of(broken), std::vector<std::size_t>{kFinished});
  const auto& report = report_of(broken);
  const auto* failed = std::get_if<core_ops::status::Failed>(&report.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->notice.msg_id, "ops.internal");
  EXPECT_EQ(failed->kind, core_ops::FailKind::Failed);
  // work_one notes the operation before the request is moved into run_job, so the report can still
  // name it after the breakdown.
  EXPECT_EQ(report.summary.op, "repair");
  EXPECT_TRUE(report_of(recorder.job_end(2)).ok());
}

TEST_F(BackendJobs, AWindowThatThrowsOnAnEventStillGetsTheJobsEnd) {
  // The first Started event throws inside the window's callable.
  auto thrown = std::make_shared<std::atomic<bool>>(false);
  const auto record = recorder.emit();
  stand_ins.add_run("fine", [](const OpSpec&, core_ops::plan::PlanKind&, const core_ops::Env&, core_ops::RunCtx& ctx) {
    return ctx.finish(core_ops::output::None{});
  });
  // Built by hand instead of with start(), to put a throwing callable in front of the recorder.
  backend.emplace(testing::test_env(dir.path(), clock),
                  [record, thrown](model::BackendEvent event) {
                    const auto* job = std::get_if<model::event::Job>(&event);
                    // exchange gives back the old value: false for job 1's Started, which throws,
                    // and true for job 2's, which passes. Other events never touch the flag.
                    if (job && std::holds_alternative<je::Started>(job->event) && !thrown->exchange(true))
                      throw std::runtime_error("window broke");
                    record(std::move(event));
                  },
                  std::nullopt, std::nullopt, testing::seams_of(stand_ins.dispatch(), 0));
  run(1, stand_in("fine"));
  run(2, stand_in("fine"));
  const auto first = recorder.job_end(1);
  // The throw came before the event was recorded, so Started is absent. The job had not been
  // marked as ended, which is why work_one still sends the failed report.
  ASSERT_EQ(kinds_of(first), std::vector<std::size_t>{kFinished});
  EXPECT_EQ(std::get<core_ops::status::Failed>(report_of(first).status).notice.msg_id, "ops.internal");
  EXPECT_EQ(kinds_of(recorder.job_end(2)), (std::vector<std::size_t>{kStarted, kFinished}));
}

TEST_F(BackendJobs, DroppingTheBackendEndsAnIdleWorker) {
  start();
  // Counts the copies of the recorder's callable: its own and at least one more while the backend
  // lives.
  const long with_worker = recorder.holders();
  EXPECT_GE(with_worker, 2);
  backend.reset();
  // The worker held the last copy of the callable; it lets go when it ends.
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  // Dropping the backend need not mean that the worker has already gone, so the count is polled
  // until a deadline. The check after the loop decides, and a worker that never ends fails the
  // test instead of hanging it.
  while (recorder.holders() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(recorder.holders(), 1);
}

}  // namespace
}  // namespace app::backend
