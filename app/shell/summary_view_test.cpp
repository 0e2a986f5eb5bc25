// The jobs summary over reports of real runs: the layout of each ending, the counts, the notices
// box, the open-folder button, the live row of a running job, and the screens as drawn.
#include "app/shell/summary_view.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

namespace summary_view_testing {

namespace fs = std::filesystem;
namespace model = app::model;
namespace ui = app::ui;
using core_ops::Op;
using model::Ctl;
using model::CtlKind;

// Turns the event queue over three times, because handling one event can post another: a show or a
// changed text asks for a new layout, which then resizes children. Visibility and heights read
// before that may still be those of the previous state.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Drops progress events; these tests judge a run only by the Report it returns.
struct Quiet final : core_ops::EventSink {
  void event(const core_ops::Event&) override {}
};

// Real runs of the operations in a scratch folder of their own, logs and undo journals beside.
class Runs {
 public:
  // The members are initialised before this body runs, so `env` can be pointed into `dir` here.
  // Both paths must be set before the first plan, since run() hands `env` to the planner. The
  // input is two files, one of them in a subfolder, and `out` exists so that archives have a place
  // to go.
  Runs() {
    env.log_root = dir.path() / "logs";
    env.undo_dir = dir.path() / "undo";
    fs::create_directories(dir.path() / "in" / "sub");
    fs::create_directories(dir.path() / "out");
    core_ops::testing::write_file(dir.path() / "in" / "a.txt", "alpha\n");
    core_ops::testing::write_file(dir.path() / "in" / "sub" / "b.txt", std::string(5000, 'b'));
  }

  // Plans and runs in one go. A refused plan is thrown with the text of each issue, because
  // gtest's ASSERT macros cannot be used in a function that returns a value; the exception ends
  // the test with the reason in its message.
  core_ops::Report run(core_ops::OpSpec spec, bool cancelled = false) {
    auto planned = core_ops::plan::plan(std::move(spec), env);
    if (!planned) {
      std::string why = "the run did not plan:";
      for (const auto& issue : planned.error()) why += " " + issue.notice.text;
      throw std::runtime_error(why);
    }
    // The clock starts at 7, 8, 1, so the first run happens at second 2, the next at second 3.
    // Without this step two runs would carry the same time.
    clock->advance(std::chrono::seconds(1));  // each run its own log file
    core_ops::CancelToken cancel;
    // The token is cancelled before the run starts, so the outcome does not depend on timing or on
    // how fast the small input is read.
    if (cancelled) cancel.cancel();
    return core_ops::plan::run(std::move(*planned), sink, cancel);
  }
  // The result is dereferenced unchecked, so `op` must be one that has a profile; the tests pass
  // Create and Extract. undo() borrows the specification of Create for this reason.
  core_ops::OpSpec request(Op op) const { return *core_ops::OpSpec::from_profile(op, env.registry, std::nullopt); }

  core_ops::Report create(const fs::path& target, bool cancelled = false) {
    auto spec = request(Op::Create);
    spec.what.sources = {dir.path() / "in"};
    spec.deliver.target = target;
    return run(std::move(spec), cancelled);
  }
  core_ops::Report extract(const fs::path& archive, const fs::path& target) {
    auto spec = request(Op::Extract);
    spec.what.sources = {archive};
    spec.deliver.target = target;
    // With `smart` off the test can expect the outcome line to name `target` exactly as passed.
    spec.deliver.smart = false;
    return run(std::move(spec));
  }
  // Names neither source nor target: what is undone comes from the journals under `env.undo_dir`,
  // so another run of the same Runs has to come first.
  core_ops::Report undo() {
    auto spec = request(Op::Create);
    spec.op = Op::Undo;
    return run(std::move(spec));
  }

  // The order of these members matters. `dir` comes first and is therefore destroyed last, after
  // everything that may still use the folder, and `clock` must exist before the initialiser of
  // `env` passes it on.
  sys::testing::TempDir dir;
  // Shared with the LogProcess inside `env`, so advancing it here moves the time that the logs
  // see.
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  core_ops::Env env = core_ops::Env::create(core_ops::testing::registry_in("en"), "0.3.3",
                                            std::make_shared<core_log::LogProcess>(clock, 812,
                                                                                   core_log::testing::no_env()));
  Quiet sink;
};

// The summary of job 1 holding the report, shown at the golden size.
struct Shown {
  // Opens the summary of job 1 while the model has no such job yet; show_job() supplies it. The
  // view keeps an emitter bound to the scene, so the scene must outlive this object.
  explicit Shown(ui::testing::Scene& on) : scene(on), view(on.emit()) {
    scene.model().summary = 1;
    view.resize(1280, 800);
    view.show();
  }
  // Replaces the whole job list with a single job whose id matches `summary`, then renders.
  // Clearing the list ends the life of the earlier job, so a reference taken from `jobs.front()`
  // must not be used after another call.
  void show_job(app::jobs::JobState state, Op op = Op::Create, fs::path path = "/home/u/in") {
    scene.model().jobs.clear();
    app::jobs::Job job;
    job.id = 1;
    job.op = op;
    job.path = std::move(path);
    job.state = std::move(state);
    scene.model().jobs.push_back(std::move(job));
    render();
  }
  // Takes the report by value, so a test can go on changing its own copy and show it again.
  void show_report(core_ops::Report report, Op op, fs::path path = "/home/u/in") {
    show_job(app::jobs::job_state::Done{std::move(report)}, op, std::move(path));
  }
  // Fetches a new context each time and settles afterwards; a test that changes the model directly
  // must call this before it reads the view.
  void render() {
    view.render(scene.ctx());
    settle();
  }
  // Hidden lines give an empty list, so text left over in a hidden widget is never mistaken for
  // something on screen.
  std::vector<std::string> texts(ui::TextLines& lines) {
    std::vector<std::string> out;
    if (!lines.isVisible()) return out;
    for (auto* line : lines.lines()) out.push_back(line->text().toStdString());
    return out;
  }
  // A hidden count keeps its place as an empty string, so the result has one entry per label
  // whether or not it is shown.
  std::vector<std::string> counts() {
    std::vector<std::string> out;
    for (auto* count : view.counts()) out.push_back(count->isVisible() ? count->text().toStdString() : "");
    return out;
  }
  // Looks the button up by its control's object name, as it has no accessor of its own. A button
  // that was never made and one that is hidden, itself or through a parent, both give false.
  bool folder_button() {
    auto* button = view.findChild<QAbstractButton*>(ui::object_name(Ctl(CtlKind::SummaryFolder)));
    return button != nullptr && button->isVisible();
  }
  // Expected texts come from the same catalogue as the view's, so a reworded message does not
  // break a test.
  std::string tr(std::string_view key, std::initializer_list<registry::messages::Arg> args = {}) {
    return scene.ctx().tr().r(key, args);
  }

  ui::testing::Scene& scene;
  ui::SummaryView view;
};

// The expected counts in the order of the view's labels: processed, skipped, errors, warnings.
// Zeros are written out, and the bars match those of joined(), so the two strings can be compared
// directly.
std::string counts_of(Shown& shown, const core_log::OpSummary& s) {
  return shown.tr("summary.processed", {{"count", s.processed}}) + "|" +
         shown.tr("summary.skipped", {{"count", s.skipped}}) + "|" + shown.tr("summary.errors", {{"count", s.errors}}) +
         "|" + shown.tr("summary.warnings", {{"count", s.warnings}});
}

// A bar is added only once there is text before it: {"a", "", "b"} gives "a||b", but {"", "b"}
// gives just "b". Four hidden counts give an empty string, which never equals counts_of().
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "|") + part;
  return out;
}

core_ops::Notice notice(core_log::LogLevel level, std::string text) {
  core_ops::Notice made;
  made.level = level;
  made.text = std::move(text);
  return made;
}

// The steps share one Runs and depend on their order: the extraction opens the archive made first,
// the undo needs runs before it, and the failing extraction at the end plans with the same archive
// again.
TEST(JobsSummary, ReportsOfRealRunsGiveTheirLayouts) {
  Runs runs;
  ui::testing::Scene scene;
  Shown shown(scene);
  const auto& p = scene.ctx().pal;
  const fs::path archive = runs.dir.path() / "out" / "in.kstx";

  // Created: the paths, all four counts with the zeros, the log, the folder of the archive.
  const auto created = runs.create(archive);
  ASSERT_TRUE(created.ok());
  shown.show_report(created, Op::Create);
  EXPECT_EQ(shown.view.status().text().toStdString(), shown.tr("summary.done"));
  EXPECT_EQ(shown.view.status().palette().color(QPalette::WindowText), ui::to_qcolor(p.success));
  EXPECT_EQ(shown.texts(shown.view.outcome()), std::vector<std::string>{archive.string()});
  EXPECT_EQ(joined(shown.counts()), counts_of(shown, created.summary));
  // Pins that this run had no errors and that the zero is printed instead of being left out.
  EXPECT_NE(joined(shown.counts()).find(shown.tr("summary.errors", {{"count", 0}})), std::string::npos);
  ASSERT_TRUE(created.log_path().has_value());
  EXPECT_TRUE(shown.view.log().isVisible());
  EXPECT_EQ(shown.view.log().text().toStdString(),
            shown.tr("ui.dialog.log", {{"path", created.log_path()->string()}}));
  EXPECT_FALSE(shown.view.failure().isVisible());
  EXPECT_TRUE(shown.folder_button());

  // Extracted: the folder's line.
  const fs::path target = runs.dir.path() / "unpacked";
  const auto extracted = runs.extract(archive, target);
  ASSERT_TRUE(extracted.ok());
  shown.show_report(extracted, Op::Extract, archive);
  EXPECT_EQ(shown.texts(shown.view.outcome()),
            std::vector<std::string>{shown.tr("ops.extract_done", {{"path", target.string()}})});
  EXPECT_EQ(joined(shown.counts()), counts_of(shown, extracted.summary));
  EXPECT_TRUE(shown.folder_button());

  // Undone: the three counts of the undo; no folder to open.
  const auto undone = runs.undo();
  const auto* counts = std::get_if<core_ops::output::Undone>(&undone.output);
  ASSERT_NE(counts, nullptr);
  // An undo has no path of its own, so the job gets an empty one; its result is a single line with
  // all three counts.
  shown.show_report(undone, Op::Undo, {});
  EXPECT_EQ(shown.texts(shown.view.outcome()),
            std::vector<std::string>{shown.tr(
                "cli.undone", {{"restored", counts->restored}, {"removed", counts->removed}, {"kept", counts->kept}})});
  EXPECT_FALSE(shown.folder_button());

  // Cancelled: muted, still all four counts.
  const auto cancelled = runs.create(runs.dir.path() / "out" / "again.kstx", true);
  ASSERT_TRUE(std::holds_alternative<core_ops::status::Cancelled>(cancelled.status));
  shown.show_report(cancelled, Op::Create);
  EXPECT_EQ(shown.view.status().text().toStdString(), shown.tr("ui.jobs.cancelled"));
  EXPECT_EQ(shown.view.status().palette().color(QPalette::WindowText), ui::to_qcolor(p.muted));
  EXPECT_EQ(joined(shown.counts()), counts_of(shown, cancelled.summary));

  // Failed: the fatal notice under the status line.
  auto spec = runs.request(Op::Extract);
  spec.what.sources = {archive};
  spec.deliver.target = target;
  spec.deliver.smart = false;
  // Planned here and not through run(), which would go straight on to the run and leave no moment
  // to change the target in between.
  auto planned = core_ops::plan::plan(std::move(spec), runs.env);
  ASSERT_TRUE(planned.has_value());
  // The target folder turns into a file between planning and the run.
  fs::remove_all(target);
  core_ops::testing::write_file(target, "in the way");
  const auto failed = core_ops::plan::run(std::move(*planned), runs.sink, core_ops::CancelToken{});
  const auto* fatal = std::get_if<core_ops::status::Failed>(&failed.status);
  // On a mismatch the index tells which status the run ended with instead.
  ASSERT_NE(fatal, nullptr) << failed.status.index();
  shown.show_report(failed, Op::Extract, archive);
  EXPECT_EQ(shown.view.status().text().toStdString(), shown.tr("summary.failed"));
  EXPECT_EQ(shown.view.status().palette().color(QPalette::WindowText), ui::to_qcolor(p.danger));
  EXPECT_EQ(shown.texts(shown.view.failure()), std::vector<std::string>{fatal->notice.text});
  EXPECT_EQ(joined(shown.counts()), counts_of(shown, failed.summary));
}

// Uses reports built by hand, so each part of the layout can be switched on by changing one field
// and showing the report again.
TEST(JobsSummary, PartialWarnsAndOnlyNoticesAboveInformationFillTheBox) {
  ui::testing::Scene scene;
  Shown shown(scene);
  core_ops::Report report{Op::Extract, core_ops::status::Partial{}, {}, {}, core_ops::output::None{}};
  report.notices = {notice(core_log::LogLevel::Info, "Started")};
  shown.show_report(report, Op::Extract);
  EXPECT_EQ(shown.view.status().text().toStdString(), shown.tr("ui.jobs.partial"));
  EXPECT_EQ(shown.view.status().palette().color(QPalette::WindowText), ui::to_qcolor(scene.ctx().pal.warn_ink));
  EXPECT_EQ(joined(shown.counts()), counts_of(shown, report.summary)) << "zeros included";
  EXPECT_FALSE(shown.view.notices().isVisible()) << "information alone gives no box";
  // The report has neither a log path nor an output, and the lines for them are hidden, not shown
  // empty.
  EXPECT_FALSE(shown.view.log().isVisible());
  EXPECT_FALSE(shown.view.outcome().isVisible());

  // The information notice stays in the report, so a box with exactly one line shows that notices
  // are filtered one by one and not by the highest level among them.
  report.notices.push_back(notice(core_log::LogLevel::Warn, "a.txt was skipped"));
  shown.show_report(report, Op::Extract);
  ASSERT_TRUE(shown.view.notices().isVisible());
  EXPECT_EQ(shown.texts(shown.view.notices().lines()), std::vector<std::string>{"a.txt was skipped"});
  // The height is fixed and does not follow the number of notices: one line already gives the full
  // box. With a row of 30, 4 rows and a gap of 8, for instance, it would be 30 × 4 + 2 × 8 = 136.
  EXPECT_EQ(shown.view.notices().height(),
            static_cast<int>(std::lround(scene.ctx().layout.row * scene.ctx().layout.notice_rows +
                                         2 * scene.ctx().layout.gap)));

  // A creation's suggestions are its note, in the ground box.
  core_ops::Report made{Op::Create, core_ops::status::Ok{}, {}, {}, core_ops::output::Created{}};
  auto& output = std::get<core_ops::output::Created>(made.output);
  output.paths = {"/home/u/a.kstx"};
  shown.show_report(made, Op::Create);
  EXPECT_FALSE(shown.view.note_box().isVisible());
  // These are at information level and still appear: the level filter of the warning box does not
  // apply to the note.
  output.suggestions = {notice(core_log::LogLevel::Info, "Split it for mail"), notice(core_log::LogLevel::Info, "Or not")};
  shown.show_report(made, Op::Create);
  EXPECT_TRUE(shown.view.note_box().isVisible());
  EXPECT_EQ(shown.texts(shown.view.note()), (std::vector<std::string>{"Split it for mail", "Or not"}));
}

// Takes one job through its states in the same view, which must drop what the previous state
// showed each time.
TEST(JobsSummary, ARunningJobShowsItsRowThenItsReportAndAGoneJobNothing) {
  ui::testing::Scene scene;
  Shown shown(scene);
  shown.show_job(app::jobs::job_state::Running{});
  // Stays valid to the end of the test because only render() is called from here on; show_job()
  // would clear the list under it.
  auto& job = scene.model().jobs.front();
  job.total = 400;
  job.done = 100;
  job.step = "Reading";
  job.notices = {notice(core_log::LogLevel::Warn, "b.txt changed while read")};
  shown.render();
  EXPECT_TRUE(shown.view.row().isVisible());
  EXPECT_FALSE(shown.view.status().isVisible());
  EXPECT_FALSE(shown.folder_button());
  // The bar counts in thousandths and the text in hundredths: 100 of 400 is 250 here and 25 in the
  // line below.
  EXPECT_EQ(shown.view.row().bar().portion(), 250);
  EXPECT_EQ(ui::job_status_line(scene.ctx(), job),
            shown.tr("ui.jobs.running") + " \u00B7 " + shown.tr("ui.jobs.progress", {{"pct", 25}}) + " \u00B7 Reading");
  // Once the run names the entry it writes, the line names it (made visible) instead of the stage.
  job.item = "Фото/inv\u202Egpj.exe";
  EXPECT_EQ(ui::job_status_line(scene.ctx(), job), shown.tr("ui.jobs.running") + " \u00B7 " +
                                                       shown.tr("ui.jobs.progress", {{"pct", 25}}) + " \u00B7 " +
                                                       ui::shown_name("Фото/inv\u202Egpj.exe"));
  // U+202E turns the letters after it around on screen, so the raw name would read "invexe.jpg".
  // The line must spell the character out instead.
  EXPECT_NE(ui::job_status_line(scene.ctx(), job).find("inv\\u{202e}gpj.exe"), std::string::npos);
  job.item.reset();
  // Still the result of the render above; the calls to job_status_line() worked on the job
  // directly and did not redraw the view.
  EXPECT_EQ(shown.texts(shown.view.notices().lines()), std::vector<std::string>{"b.txt changed while read"});
  // The control carries the job's id, so the button is found only under the name for job 1.
  auto* cancel = shown.view.findChild<QAbstractButton*>(ui::object_name(Ctl(CtlKind::JobCancel, 1)));
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->isVisible());

  // The report arrives: the same dialog switches to it.
  job.state = app::jobs::job_state::Done{
      core_ops::Report{Op::Create, core_ops::status::Ok{}, {}, {}, core_ops::output::None{}}};
  shown.render();
  EXPECT_FALSE(shown.view.row().isVisible());
  EXPECT_TRUE(shown.view.status().isVisible());
  // `job.notices` still holds the warning from the running phase; once there is a report, its own
  // empty list decides.
  EXPECT_FALSE(shown.view.notices().isVisible()) << "the report's notices, none";

  // Failed before it ran: the failure's notices under "summary.failed".
  job.state = app::jobs::job_state::Failed{{notice(core_log::LogLevel::Error, "No such file")}};
  shown.render();
  EXPECT_EQ(shown.view.status().text().toStdString(), shown.tr("summary.failed"));
  EXPECT_EQ(shown.texts(shown.view.failure()), std::vector<std::string>{"No such file"});
  EXPECT_EQ(shown.counts(), std::vector<std::string>(4)) << "no counts without a report";
  // Without a report the box falls back on `job.notices`, so the warning received while running is
  // back.
  EXPECT_TRUE(shown.view.notices().isVisible()) << "the notices the job received";

  // The list still holds job 1, but the summary now asks for an id that is not in it, and the
  // whole frame goes away.
  scene.model().summary = 2;
  shown.render();
  EXPECT_FALSE(shown.view.frame().isVisible()) << "no job of that id";
}

TEST(JobsSummary, GoldensInEnglishAndArabic) {
  // Comes before the goldens are touched, so without the program they are not rewritten either,
  // even when an update is asked for.
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    Shown shown(scene);
    // The view has no window around it here to inherit a direction from, so it is set by hand.
    shown.view.setLayoutDirection(scene.ctx().rtl() ? Qt::RightToLeft : Qt::LeftToRight);
    // Fills nearly every part of the report at once: status, path, counts with a zero among them,
    // note, log line and warning box. "Started" is information and should not appear in the
    // picture.
    core_ops::Report report{Op::Create, core_ops::status::Partial{}, {}, {}, core_ops::output::Created{}};
    report.summary.processed = 412;
    report.summary.skipped = 3;
    report.summary.warnings = 2;
    // A fixed text and not the log of a real run, so the picture is the same on each machine.
    report.summary.log_path = "/home/u/.local/state/kestrix/logs/2026-03-05T07-08-01.jsonl";
    report.notices = {notice(core_log::LogLevel::Info, "Started"),
                      notice(core_log::LogLevel::Warn, "Фото/IMG_0042.jpg could not be read"),
                      notice(core_log::LogLevel::Warn, "Фото/IMG_0043.jpg could not be read")};
    auto& created = std::get<core_ops::output::Created>(report.output);
    created.paths = {"/home/u/Фото 2026.kstx"};
    created.suggestions = {notice(core_log::LogLevel::Info, "Split it into 18 MiB volumes to send it by mail.")};
    shown.show_report(report, Op::Create, "/home/u/Фото 2026");
    // Expected, not asserted, so a difference in English still lets Arabic be compared.
    EXPECT_TRUE(ui::testing::matches_golden(shown.view, "summary", language));
  }
}

}  // namespace summary_view_testing
