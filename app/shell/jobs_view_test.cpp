// Jobs on screen: the row's status line, bar and buttons over every state, the strip under the
// main window's body, and the advanced view's jobs section.
#include "app/backend/backend.hpp"
#include "app/probe/system.hpp"
#include "app/shell/app.hpp"
#include "app/shell/home.hpp"
#include "app/shell/jobs_view.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"
#include "core-fs/settings.hpp"
#include "foreign/adapter.hpp"
#include "foreign/client.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <limits>
#include <mutex>

namespace job_row_tests {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;
namespace job_state = app::jobs::job_state;

// More than one round, because handling an event such as a show can post the layout events that
// follow from it.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

using ui::testing::job_of;

// A job that ended with a report. Only the status varies between the cases; the operation is
// fixed.
job_state::Done finished(core_ops::ReportStatus status) {
  core_ops::Report report;
  report.op = core_ops::Op::Extract;
  report.status = std::move(status);
  return job_state::Done{std::move(report)};
}

// The message's kind and the job it names, as the tests compare them.
std::string describe(const app::model::Msg& message) {
  if (const auto* m = std::get_if<msg::PauseJob>(&message)) return "PauseJob " + std::to_string(m->id);
  if (const auto* m = std::get_if<msg::CancelJob>(&message)) return "CancelJob " + std::to_string(m->id);
  if (const auto* m = std::get_if<msg::ShowSummary>(&message)) return "ShowSummary " + std::to_string(m->id);
  // Any other message is named by its index in the variant, so a failed comparison still tells
  // which kind was sent.
  return "message " + std::to_string(message.index());
}

// What a click on the button sends: "" when it is disabled or sends nothing.
std::string click(ui::testing::Scene& scene, QAbstractButton& button) {
  // Drops what earlier clicks sent, so that the result belongs to this click alone.
  scene.sent.clear();
  QTest::mouseClick(&button, Qt::LeftButton);
  if (scene.sent.empty()) return "";
  // Not fatal: if a click sends twice, the test fails here but the first message is still
  // described and compared.
  EXPECT_EQ(scene.sent.size(), 1u);
  return describe(scene.sent.front());
}

// One row widget goes through all the cases, so each case also checks that nothing remains of the
// one before, such as the bar and the cancel button when open jobs give way to ended ones.
TEST(JobRow, StatusBarAndButtonsOverStatesAndProgress) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    app::jobs::JobState state;
    std::uint64_t done, total;
    std::optional<std::string> step;
    std::string line;
    int bar;        // thousandths filled; -1: no bar
    bool faint;     // the bar in faint rather than accent
    std::string main_label, main_sends, cancel_sends;  // cancel "-": not shown
  };
  // The bar is fed whole percents, so a third of the largest count fills 330 thousandths and not
  // 333. An ended job shows no percentage and no step, even when it still has counts of 10 of 10
  // and the step "Writing".
  const Case cases[] = {
      {"nothing known yet", job_state::Running{}, 0, 0, std::nullopt, "Running", 0, false, "Pause", "PauseJob 7",
       "CancelJob 7"},
      {"with a step", job_state::Running{}, 37, 100, "Reading photo.jpg", "Running · 37% · Reading photo.jpg", 370,
       false, "Pause", "PauseJob 7", "CancelJob 7"},
      {"a late progress event", job_state::Running{}, 150, 100, std::nullopt, "Running · 100%", 1000, false, "Pause",
       "PauseJob 7", "CancelJob 7"},
      {"totals near the top of the range", job_state::Running{}, kMax / 3, kMax, std::nullopt, "Running · 33%",
       330, false, "Pause", "PauseJob 7", "CancelJob 7"},
      {"paused", job_state::Paused{}, 50, 200, std::nullopt, "Paused · 25%", 250, true, "Resume", "PauseJob 7",
       "CancelJob 7"},
      {"queued", job_state::Queued{}, 0, 0, std::nullopt, "Waiting", 0, false, "Pause", "", "CancelJob 7"},
      {"done", finished(core_ops::status::Ok{}), 10, 10, "Writing", "Done", -1, false, "Summary", "ShowSummary 7", "-"},
      {"partial", finished(core_ops::status::Partial{}), 0, 0, std::nullopt, "Done with problems", -1, false,
       "Summary", "ShowSummary 7", "-"},
      {"failed run", finished(core_ops::status::Failed{}), 0, 0, std::nullopt, "Failed", -1, false, "Summary",
       "ShowSummary 7", "-"},
      {"cancelled", finished(core_ops::status::Cancelled{}), 0, 0, std::nullopt, "Cancelled", -1, false, "Summary",
       "ShowSummary 7", "-"},
      {"planning failed", job_state::Failed{}, 0, 0, std::nullopt, "Failed", -1, false, "Summary", "ShowSummary 7",
       "-"},
  };
  ui::testing::Scene scene;
  // The table holds literal English, so a different language or catalogue should stop the test
  // here and not fail every case.
  ASSERT_EQ(scene.model().registry.messages().text("ui.dialog.summary"), "Summary");
  ui::JobRow row(scene.emit());
  row.resize(1000, 80);
  row.show();
  const auto& p = scene.ctx().pal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto job = job_of(7, c.state, c.done, c.total, c.step);
    row.render(scene.ctx(), job, true);
    settle();
    EXPECT_EQ(row.title().text().toStdString(), "Extracting photos.zip");
    EXPECT_EQ(row.status().text().toStdString(), c.line);
    EXPECT_EQ(row.shows_bar(), c.bar >= 0);
    if (c.bar >= 0) {
      EXPECT_EQ(row.bar().portion(), c.bar);
      EXPECT_EQ(row.bar().width(), static_cast<int>(scene.ctx().layout.progress));
    }
    EXPECT_EQ(row.main().objectName(), "JobMain.7");
    EXPECT_EQ(row.main().label().text().toStdString(), c.main_label);
    // A queued job keeps its pause button, disabled; the table marks that with an empty message.
    EXPECT_EQ(row.main().isEnabled(), !c.main_sends.empty());
    EXPECT_EQ(click(scene, row.main()), c.main_sends);
    // "-" means that the button is not shown, which is different from an empty string, a button
    // that sends nothing.
    EXPECT_EQ(row.cancel().isVisible(), c.cancel_sends != "-");
    if (c.cancel_sends != "-") {
      EXPECT_EQ(row.cancel().objectName(), "JobCancel.7");
      EXPECT_EQ(click(scene, row.cancel()), c.cancel_sends);
    }
    EXPECT_EQ(row.box().background, p.surface) << "framed";
    if (c.bar >= 0) {
      // The bar's colour shows in its filled part: faint while paused, accent otherwise.
      QImage image(row.bar().size(), QImage::Format_ARGB32);
      // A new QImage holds undefined pixels; clearing it first means that the sampled colour can
      // only come from the bar.
      image.fill(Qt::transparent);
      // The cast is needed because the bar's own `render` hides the QWidget one that paints into
      // an image.
      static_cast<QWidget&>(row.bar()).render(&image);
      // An empty bar has no filled part to sample. The smallest filled case is 25 %, so a pixel
      // near the left edge lies within the fill.
      if (c.bar > 0) {
        EXPECT_EQ(image.pixelColor(2, image.height() / 2), ui::to_qcolor(c.faint ? p.faint : p.accent));
      }
    }
  }
  // Without the frame the caller draws the background.
  row.render(scene.ctx(), job_of(7, job_state::Running{}), false);
  EXPECT_FALSE(row.box().background.has_value());
}

// Checks the wording of the titles first, then takes the section from no jobs to three and back to
// one, so that rows are both created and removed.
TEST(JobRow, TitlesByOperationAndTheSectionNewestFirst) {
  ui::testing::Scene scene;
  const std::pair<core_ops::Op, std::string> titles[] = {
      {core_ops::Op::Create, "Compressing photos.zip"}, {core_ops::Op::List, "Checking photos.zip"},
      {core_ops::Op::Info, "Checking photos.zip"},      {core_ops::Op::Test, "Checking photos.zip"},
      {core_ops::Op::Undo, "Undoing the last operation"},
  };
  for (const auto& [op, title] : titles) {
    EXPECT_EQ(ui::kit::job_title(scene.ctx(), job_of(1, job_state::Queued{}, 0, 0, std::nullopt, op)), title);
  }

  auto& model = scene.model();
  // Created without a parent, so the pointer owns the section and, through it, its rows.
  std::unique_ptr<ui::JobsSection> section(ui::jobs_section(scene.ctx(), scene.emit()));
  section->resize(900, 600);
  section->show();
  settle();
  EXPECT_TRUE(section->empty().isVisible());
  EXPECT_EQ(section->empty().text().toStdString(), "No jobs");
  // The list runs from oldest to newest, as the model keeps it, and the section must turn it
  // round.
  model.jobs = {job_of(1, finished(core_ops::status::Ok{})), job_of(2, job_state::Running{}, 1, 4),
                job_of(3, job_state::Queued{})};
  section->render(scene.ctx());
  settle();
  EXPECT_FALSE(section->empty().isVisible());
  ASSERT_EQ(section->rows().size(), 3u);
  std::vector<std::string> order;
  for (auto* row : section->rows()) {
    // The button's object name ends in the job's id, which makes it a simple way to tell which job
    // a row shows.
    order.push_back(row->main().objectName().toStdString());
    EXPECT_FALSE(row->box().background.has_value()) << "the card frames it";
    // The row's parent is its card, and the card has the border while the row itself has no
    // background.
    EXPECT_EQ(static_cast<ui::BoxWidget*>(row->parentWidget())->box().border.width, scene.ctx().layout.hairline);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"JobMain.3", "JobMain.2", "JobMain.1"}));
  // Leaves only job 1, which was in the last row. The row that survives is the first one, which
  // showed job 3, so the name checked below also proves that a reused row takes over the new job's
  // id.
  model.jobs.resize(1);
  section->render(scene.ctx());
  EXPECT_EQ(section->rows().size(), 1u);
  EXPECT_EQ(section->rows()[0]->main().objectName(), "JobMain.1");
}

// The model is changed step by step and the strip is read through the whole home view, so this
// covers both the choice of the job and the place where the strip appears.
TEST(JobStrip, ShowsTheFirstRunningOrPausedJobOnlyOutsideTheJobsPage) {
  ui::testing::Scene scene;
  auto& model = scene.model();
  model.first_run = false;
  model.state.view = "simple";
  ui::HomeView view(scene.emit());
  view.resize(1280, 800);
  view.show();
  // Renders before it looks, so each expectation sees the model as it stands at that moment.
  const auto shown = [&]() -> std::string {
    view.render(scene.ctx());
    settle();
    if (!view.job_strip().isVisible()) return "none";
    return view.job_strip().row().main().objectName().toStdString();
  };
  EXPECT_EQ(shown(), "none");
  model.jobs = {job_of(1, job_state::Queued{})};
  EXPECT_EQ(shown(), "none") << "a queued job never";
  model.jobs.push_back(job_of(2, finished(core_ops::status::Ok{})));
  model.jobs.push_back(job_of(3, job_state::Running{}, 3, 4));
  model.jobs.push_back(job_of(4, job_state::Running{}, 1, 4));
  EXPECT_EQ(shown(), "JobMain.3") << "the first of two running";
  EXPECT_EQ(view.job_strip().row().box().background, scene.ctx().pal.surface) << "framed";
  // Index 2 is job 3. Pausing it must not hand the strip to job 4, which still runs: the place in
  // the list decides, and running is not preferred to paused.
  model.jobs[2].state = job_state::Paused{};
  EXPECT_EQ(shown(), "JobMain.3");
  std::size_t rows = 0;
  // JobRow declares no Q_OBJECT, so `findChildren` cannot pick it out by type; the dynamic cast
  // does.
  for (auto* widget : view.findChildren<QWidget*>()) rows += dynamic_cast<ui::JobRow*>(widget) != nullptr ? 1u : 0u;
  EXPECT_EQ(rows, 1u) << "no other job in the strip";

  model.state.view = "advanced";
  // Page 1 matters only together with the advanced view; going back to page 0 brings the strip
  // back without any change to the jobs.
  model.page = 1;
  EXPECT_EQ(shown(), "none") << "the jobs page lists them itself";
  model.page = 0;
  EXPECT_EQ(shown(), "JobMain.3");
}

// The backend's answers, held until the test hands them to the window one at a time, so each
// state the window passes through can be looked at.
class Answers {
 public:
  [[nodiscard]] app::backend::Emit emit() {
    // The callback holds the shared state and not this object, so it stays valid on its own. The
    // lock allows it to be called from a different thread than the one that takes the events out.
    return [self = state_](app::model::BackendEvent event) {
      const std::lock_guard lock(self->mutex);
      self->events.push_back(std::move(event));
    };
  }
  [[nodiscard]] std::optional<app::model::BackendEvent> next() {
    const std::lock_guard lock(state_->mutex);
    // Does not wait: an empty queue gives none, and the caller decides whether to try again.
    if (state_->events.empty()) return std::nullopt;
    // Oldest first, because the window must see a job's events in the order they were sent.
    auto event = std::move(state_->events.front());
    state_->events.pop_front();
    return event;
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<app::model::BackendEvent> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs the whole loop with real parts: a zip is dropped on the window, the backend lists and
// extracts it, and its events come back one by one. After each event the strip and a separate jobs
// section are read, which gives the sequence of states each of them went through.
TEST(JobStrip, ARealExtractionGoesQueuedRunningDoneInTheStripAndTheRow) {
  const std::filesystem::path helper = KX_FOREIGN_BINARY;
  // Without the helper the zip cannot be read, so the test is skipped and not failed.
  if (!std::filesystem::is_regular_file(helper)) GTEST_SKIP() << "the foreign helper is not built";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path root = dir.path().toStdString();
  const auto zip = root / "photos.zip";
  // The script stands in single quotes for the shell, which keeps the line breaks Python needs,
  // and so uses only double quotes inside. The first entry is 240,000 bytes of repeated text; the
  // second lies in a subfolder, and its name is looked for at the end.
  const std::string make = "/usr/bin/python3 -c 'import sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                           "    z.writestr(\"a.txt\", \"alpha \" * 40000)\n"
                           "    z.writestr(\"b/c.txt\", \"gamma\")' '" + zip.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  // The window over the real file system, in the simple view, past the first run.
  const registry::Registry& settings = ui::testing::fixed_registry();
  const app::probe::System files(settings);
  auto state = app::model::testing::first_start(settings);
  state.view = "simple";
  state.language = "en";
  auto model = app::model::Model::create(settings, std::move(state), root, files, "linux");
  model.first_run = false;
  // Setting the language may ask for effects, but no backend is connected yet, so they are
  // dropped.
  app::model::Effects ignored;
  model.set_language("en", ignored);
  ui::App window(std::move(model), nullptr, [] { return std::uint64_t{0}; });

  // The real backend, its logs and undo journals in the test's folder, zip read by the helper.
  auto env = app::backend::Backend::default_env(settings);
  env.log_root = root / "logs";
  env.undo_dir = root / "undo";
  env = core_ops::Env::with_foreign(
      std::move(env), std::make_shared<const foreign::ForeignAdapter>(
                          foreign::ForeignClient(helper, {}, core_fs::FsSettings::from_registry(settings)), settings));
  // Declared before the backend, so it is destroyed after it.
  Answers answers;
  app::backend::Backend backend(std::move(env), answers.emit(), std::nullopt, std::nullopt);
  // Closes the loop: the window's effects go straight to the backend, while the answers wait in
  // the queue until the test passes them to `window.update`.
  window.set_backend([&backend](app::model::Effect effect) { backend.handle(std::move(effect)); });

  // One section beside the window's own view shows the job's row in every state.
  ui::testing::Scene scene;
  ui::JobsSection section(scene.emit());
  ui::HomeView* found = nullptr;
  for (auto* widget : window.window().findChildren<QWidget*>()) {
    if (auto* view = dynamic_cast<ui::HomeView*>(widget)) found = view;
  }
  // Fatal, because the pointer is dereferenced next.
  ASSERT_NE(found, nullptr);
  auto& home = *found;
  std::vector<std::string> strip;
  std::vector<std::string> row;
  const auto look = [&] {
    // Adds a text only when it differs from the last one, so the lists hold the changes and not
    // one entry per event.
    const auto note = [](std::vector<std::string>& seen, std::string now) {
      if (seen.empty() || seen.back() != now) seen.push_back(std::move(now));
    };
    // Asks for visibility relative to the home view, since the window itself has not been shown
    // and a plain `isVisible` would be false throughout.
    note(strip, home.job_strip().isVisibleTo(&home) ? home.job_strip().row().status().text().toStdString() : "none");
    // Without a job the section has no rows, and taking the first one would be invalid.
    if (!window.model().jobs.empty()) {
      section.render(window.ctx());
      note(row, section.rows().front()->status().text().toStdString());
    }
  };
  // Hands the answers over one at a time until `done` holds.
  const auto answer_until = [&](const std::function<bool()>& done) {
    // Waits with the Qt event loop running, so the window's own events are handled between the
    // attempts.
    return QTest::qWaitFor(
        [&] {
          while (auto event = answers.next()) {
            window.update(app::model::Msg(app::model::msg::Backend{std::move(*event)}));
            look();
            // Stops right after the event that fulfils the condition; later answers stay in the
            // queue for the next call, so no state is passed over unseen.
            if (done()) return true;
          }
          // Covers a condition that already holds when no answer is waiting.
          return done();
        },
        120'000);
  };

  window.update(msg::Dropped{{zip}});
  ASSERT_TRUE(answer_until([&] {
    return window.model().archive &&
           std::holds_alternative<app::model::archive_status::Listed>(window.model().archive->status);
  }));
  window.update(msg::Action{2});
  ASSERT_EQ(window.model().jobs.size(), 1u);
  // Looks before any further answer is handed over. The job is still queued at this point, and
  // without this call "Waiting" could be missing from the row's list.
  look();
  ASSERT_TRUE(answer_until([&] { return !ui::job_open(window.model().jobs.front()); }));
  const auto simple = [](const std::vector<std::string>& seen) {
    std::vector<std::string> words;
    // Keeps the text up to the first blank, so "Running · 37% · a.txt" becomes "Running". A line
    // without a blank is kept whole.
    for (const auto& line : seen) words.push_back(line.substr(0, line.find(' ')));
    // Progress lines that differed only in their percentage or entry are now equal neighbours and
    // are merged into one. Only neighbours merge, so a return to an earlier state would still
    // show.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
  };
  EXPECT_EQ(simple(row), (std::vector<std::string>{"Waiting", "Running", "Done"}));
  // The strip is empty while the job waits and empty again once it has ended; the row, in
  // contrast, shows the job in all three states.
  EXPECT_EQ(simple(strip), (std::vector<std::string>{"none", "Running", "none"}));
  bool extracted = false;
  // Searches the whole test folder for the name, so the check does not depend on which folder the
  // extraction chose as its target.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    extracted |= entry.path().filename() == "c.txt";
  }
  EXPECT_TRUE(extracted) << "the entries were written";

  // A job event for an id the window never gave changes nothing on screen.
  window.window().resize(1280, 800);
  // A hidden window lays out what the resize moved only when it is first drawn: that first
  // picture is not the one to compare with.
  (void)ui::testing::drawn(window.window());
  const QImage before = ui::testing::drawn(window.window());
  // The only job has a different id, so both events, progress and start, must be ignored and must
  // not create a job.
  window.update(app::model::Msg(app::model::msg::Backend{
      app::model::event::Job{99, app::model::job_event::Progress{5, 10, ""}}}));
  window.update(app::model::Msg(app::model::msg::Backend{app::model::event::Job{99, app::model::job_event::Started{}}}));
  // Compares the pictures pixel by pixel, which would also catch a change in a part of the window
  // that the test does not read by name.
  EXPECT_EQ(ui::testing::drawn(window.window()), before);
}

}  // namespace job_row_tests
