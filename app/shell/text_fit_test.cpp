// Whole texts: the check that finds a text its box cuts, and every screen of the goldens in every
// interface language with nothing cut.
#include "app/shell/screen_test_support.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>

#include <functional>
#include <set>

namespace text_fit_test {

namespace model = app::model;
namespace ui = app::ui;
using model::Ctl;
using model::CtlKind;

// The box is set by hand rather than by a layout, so each case decides how much room its text
// gets. The parent owns the label.
QLabel* label_in(QWidget& parent, const QString& text, QRect geometry, bool wrap = false) {
  auto* label = new QLabel(text, &parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setGeometry(geometry);
  return label;
}

TEST(TextFits, TheCheckFindsTextItsBoxOrABoxAroundItCuts) {
  (void)ui::testing::loaded_fonts();
  const QString words = QStringLiteral("Make the app the default for archives");
  // Measured with the application font, which a new label uses as well, so the boxes below follow
  // the font instead of fixed pixel sizes.
  const int one_line = QFontMetrics(QApplication::font()).horizontalAdvance(words);
  const int line = QFontMetrics(QApplication::font()).height();
  struct Case {
    const char* name;
    std::function<void(QWidget&)> build;
    bool cut;
  };
  // Wrapped at half its length plus 20 pixels, the sentence needs more than one line: three lines
  // of height hold it, one does not.
  const Case cases[] = {
      {"one line with room", [&](QWidget& w) { label_in(w, words, QRect(0, 0, one_line + 4, line)); }, false},
      {"one line too narrow", [&](QWidget& w) { label_in(w, words, QRect(0, 0, one_line / 2, line)); }, true},
      {"one line too low", [&](QWidget& w) { label_in(w, words, QRect(0, 0, one_line + 4, line / 3)); }, true},
      {"wrapped with the height of its lines",
       [&](QWidget& w) { label_in(w, words, QRect(0, 0, one_line / 2 + 20, 3 * line), true); }, false},
      {"wrapped in the height of one line",
       [&](QWidget& w) { label_in(w, words, QRect(0, 0, one_line / 2 + 20, line), true); }, true},
      {"a word wider than the wrapped width",
       [&](QWidget& w) { label_in(w, QStringLiteral("Standardprogrammeinstellungen"), QRect(0, 0, 30, 6 * line), true); },
       true},
      {"whole in its label, the label half out of its parent",
       [&](QWidget& w) {
         // The label's own box is large enough here, but its parent is half a line high and clips
         // it, so the check has to climb through the ancestors.
         auto* button = new QWidget(&w);
         button->setGeometry(0, 0, one_line + 4, line / 2);
         label_in(*button, words, QRect(0, 0, one_line + 4, line));
       },
       true},
      {"hidden", [&](QWidget& w) { label_in(w, words, QRect(0, 0, 10, 10))->hide(); }, false},
      {"scrolled out of sight",
       [&](QWidget& w) {
         auto* area = new QScrollArea(&w);
         // The area is two lines high and the label starts ten lines down, so it is out of sight
         // until scrolled to, which must not count as cut.
         area->setGeometry(0, 0, one_line + 40, 2 * line);
         // Made without a parent: setWidget hands the content to the area, which then owns it.
         auto* content = new QWidget;
         content->resize(one_line + 4, 20 * line);
         label_in(*content, words, QRect(0, 10 * line, one_line + 4, line));
         area->setWidget(content);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    // Larger than every box placed directly in it, so the window itself cuts nothing and a finding
    // comes from the box under test.
    window.resize(one_line + 100, 10 * line);
    c.build(window);
    window.show();
    QCoreApplication::processEvents();
    const auto cut = ui::testing::cut_texts(window);
    EXPECT_EQ(!cut.empty(), c.cut) << (cut.empty() ? "" : cut.front());
  }
}

// ---- the screens

const std::vector<std::string> kRecent = {"/home/u/Проєкт осінь.kstx", "/home/u/Фото 2026.kstx",
                                          "/home/u/Документи.kstx"};
// A fixed clock in nanoseconds: list_demo_archive counts entry ages back from it, so the times are
// the same on each run.
constexpr std::int64_t kNow = 1'772'700'000'000'000'000;

void welcome(ui::testing::AppWindow& w) {
  w.model().state.recent = kRecent;
  w.files().add_file(kRecent[0], 1'500'000);
  w.files().add_file(kRecent[1], 2'600'000);
}

void first_run(ui::testing::AppWindow& w, std::size_t step) {
  w.model().first_run = true;
  w.model().first_step = step;
}

void archive(ui::testing::AppWindow& w) { (void)ui::testing::list_demo_archive(w.model(), w.files(), kNow); }

void advanced(ui::testing::AppWindow& w) {
  w.model().state.view = "advanced";
  // The events below name their archive by path, so they take the one just listed and are sent
  // after it is open.
  const auto path = ui::testing::list_demo_archive(w.model(), w.files(), kNow);
  (void)w.model().update(model::msg::Backend{model::event::Info{path, ui::testing::demo_archive_info()}});
  (void)w.model().update(model::msg::Backend{model::event::Tested{path, model::TestCounts{0, {}}, 14, kNow}});
}

void jobs_and_banner(ui::testing::AppWindow& w) {
  auto job = ui::testing::job_of(1, app::jobs::job_state::Running{}, 37, 100);
  job.path = "/home/u/Фото 2026.zip";
  job.step = "IMG_2041.jpg";
  w.model().jobs = {std::move(job)};
  app::update::Release release;
  release.version = "0.4.0";
  release.page = "https://example.org/download";
  release.install = true;
  w.model().banner = model::update_state::Downloading{release, 3'100'000, 12'400'000};
}

void collision(ui::testing::AppWindow& w) {
  w.model().jobs = {ui::testing::job_of(1, app::jobs::job_state::Running{}, 50, 200)};
  w.model().last_job_id = 1;
  w.model().collision = model::CollisionAsk{"Звіт 2026.pdf", 0, 1, false};
  w.model().focus = Ctl(CtlKind::CollisionChoice, 2);
}

void picker(ui::testing::AppWindow& w) {
  w.files().add_folder("/home/u/Документи");
  w.files().add_file("/home/u/Проєкт осінь.kstx", 1'500'000);
  w.files().add_file("/home/u/report.pdf", 240'000);
  // Opens on the folder filled above. The toggle that follows goes by index, so adding an entry
  // can change which one is marked.
  w.model().picker = app::picker::Picker::create(w.model().probe(), app::picker::Mode::Files, "/home/u");
  w.model().picker->toggle(2);
  w.model().focus = Ctl(CtlKind::PickerList);
}

void wizard(ui::testing::AppWindow& w) {
  w.files().add_folder("/home/u/Проєкт осінь");
  w.files().add_file("/home/u/Фото 2026.jpg", 2'600'000);
  auto& m = w.model();
  m.wizard = app::Wizard::create(m.registry, m.probe(), {"/home/u/Проєкт осінь", "/home/u/Фото 2026.jpg"},
                                 app::wizard::Kind::Compress);
  // Goes straight to this step; the scan and estimate figures are put in by hand instead of being
  // measured.
  m.wizard->step = app::wizard::Step::How;
  m.wizard->set_scan("/home/u/Проєкт осінь", {12, 3, 1'500'000});
  m.wizard->set_scan("/home/u/Фото 2026.jpg", {1, 0, 2'600'000});
  const std::pair<const char*, std::uint64_t> sizes[] = {{"/home/u/Проєкт осінь", 900'000}, {"/home/u/Фото 2026.jpg", 2'500'000}};
  for (const auto& [source, bytes] : sizes) {
    std::vector<app::wizard::Estimate> estimates;
    // Each mode of the registry gets the same figure for a source, for instance 900'000 for the
    // folder, so a mode added there is covered without a change here.
    for (const auto& id : m.registry.defaults().mode.order) estimates.push_back({id, bytes});
    m.wizard->set_estimate(source, estimates);
  }
}

void summary(ui::testing::AppWindow& w) {
  // The output is chosen as Created here; the std::get further down throws if it holds another
  // alternative.
  core_ops::Report report{core_ops::Op::Create, core_ops::status::Partial{}, {}, {}, core_ops::output::Created{}};
  report.summary.processed = 412;
  report.summary.skipped = 3;
  report.summary.warnings = 2;
  report.summary.log_path = "/home/u/.local/state/kestrix/logs/2026-03-05T07-08-01.jsonl";
  core_ops::Notice warning;
  warning.level = core_log::LogLevel::Warn;
  warning.text = "Фото/IMG_0042.jpg could not be read";
  report.notices = {warning};
  std::get<core_ops::output::Created>(report.output).paths = {"/home/u/Фото 2026.kstx"};
  // The report goes into the job's state here, so its fields have to be filled in before this
  // line. The zeros and nullopt only lead up to the op argument.
  auto job = ui::testing::job_of(1, app::jobs::job_state::Done{report}, 0, 0, std::nullopt, core_ops::Op::Create);
  job.path = "/home/u/Фото 2026";
  w.model().jobs = {std::move(job)};
  w.model().last_job_id = 1;
  // Names the summary's job by id, so it has to match the job put in the list above.
  w.model().summary = 1;
}

// Each screen once, drawn again in every language: nothing cut, in either direction.
TEST(TextFits, EveryScreenInEveryLanguage) {
  struct Screen {
    const char* name;
    std::function<void(ui::testing::AppWindow&)> set_up;
  };
  const Screen screens[] = {
      {"welcome with recent archives", welcome},
      {"first run, language", [](auto& w) { first_run(w, 0); }},
      {"first run, view", [](auto& w) { first_run(w, 1); }},
      {"first run, integration", [](auto& w) { first_run(w, 2); }},
      {"archive", archive},
      {"advanced", advanced},
      {"job and update banner", jobs_and_banner},
      {"collision", collision},
      {"palette", [](auto& w) { w.model().palette = std::string(); }},
      {"settings", [](auto& w) { w.model().settings_open = true; }},
      {"picker", picker},
      {"wizard", wizard},
      {"summary", summary},
  };
  const auto& languages = ui::testing::fixed_registry().defaults().app.languages;
  // Stops the test when the registry's language list changes in length, before a screen is drawn.
  ASSERT_EQ(languages.size(), 15u);
  for (const auto& screen : screens) {
    // One window serves all languages of a screen, so its widgets have to take new texts and a new
    // direction in place. The next screen starts in a new window.
    ui::testing::AppWindow window("en");
    screen.set_up(window);
    window.show();
    for (const auto& language : languages) {
      SCOPED_TRACE(std::string(screen.name) + " in " + language);
      model::Effects ignored;
      window.model().set_language(language, ignored);
      // The language was changed on the model directly; this message, sent through the window,
      // gets the screen drawn again with it.
      window.send(model::msg::Hover{false});
      // ADD_FAILURE does not end the test, so one run reports the cut texts of all 13 screens in
      // all 15 languages.
      for (const auto& cut : ui::testing::cut_texts(window.window())) ADD_FAILURE() << cut;
    }
  }
}

}  // namespace text_fit_test
