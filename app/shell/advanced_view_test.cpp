// The advanced view: the sidebar and its jobs badge, the body of each section, the archive's
// inspector appearing once the archive is listed, every control's ring and message, and the
// screen as drawn.
#include "app/shell/advanced_view.hpp"
#include "app/shell/archive_panel.hpp"
#include "app/shell/home.hpp"
#include "app/shell/inspector_view.hpp"
#include "app/shell/jobs_view.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <functional>

namespace advanced_view_test {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace event = app::model::event;
namespace job_state = app::jobs::job_state;
namespace ui = app::ui;
using ui::testing::job_of;

constexpr std::int64_t kDay = 86'400'000'000'000;
// The screens' fixed "now": 2026-03-15 12:00 UTC.
constexpr std::int64_t kNow = 1'773'576'000'000'000'000;

void advanced(ui::testing::Scene& scene, std::uint8_t page = 0) {
  scene.model().state.view = "advanced";
  scene.model().first_run = false;
  scene.model().page = page;
}

job_state::Done finished() {
  core_ops::Report report;
  report.op = core_ops::Op::Extract;
  report.status = core_ops::status::Ok{};
  return job_state::Done{std::move(report)};
}

// The first sample archive in the advanced view, listed as the backend would send it, on the
// sample's folder with its entry selected, described, tested and summed.
void demo_archive(ui::testing::Scene& scene) {
  advanced(scene);
  const std::filesystem::path path = ui::testing::list_demo_archive(scene, kNow);
  auto& model = scene.model();
  ASSERT_TRUE(model.archive->browser.selection().has_value());
  (void)model.update(msg::Backend{event::Info{path, ui::testing::demo_archive_info()}});
  (void)model.update(msg::Backend{event::Checksum{path, std::string(
      "3f79bb7b435b05321651daefd374cdc681dc06faa65e374e38337b88ca046dea")}});
  (void)model.update(msg::Backend{event::Tested{path, app::model::TestCounts{0, {}}, 14, kNow - kDay}});
}

// The message's kind and what it carries, as the tests compare them.
std::string describe(const app::model::Msg& message) {
  if (const auto* m = std::get_if<msg::Page>(&message)) return "Page " + std::to_string(m->page);
  if (const auto* m = std::get_if<msg::Section>(&message)) return "Section " + std::to_string(m->section);
  if (const auto* m = std::get_if<msg::Action>(&message)) return "Action " + std::to_string(m->id);
  if (const auto* m = std::get_if<msg::SuggestPassword>(&message)) return "Suggest " + std::to_string(m->add);
  if (const auto* m = std::get_if<msg::PauseJob>(&message)) return "PauseJob " + std::to_string(m->id);
  if (const auto* m = std::get_if<msg::CancelJob>(&message)) return "CancelJob " + std::to_string(m->id);
  if (const auto* m = std::get_if<msg::ShowSummary>(&message)) return "ShowSummary " + std::to_string(m->id);
  return "message " + std::to_string(message.index());
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(AdvancedView, TheJobsBadgeCountsOnlyUnfinishedJobs) {
  ui::testing::Scene scene;
  advanced(scene);
  auto& model = scene.model();
  ui::testing::HomeWindow shown(scene, QSize(1280, 800));
  ASSERT_NE(shown.view->advanced(), nullptr);
  auto& jobs = shown.view->advanced()->sidebar().button(1);
  const struct {
    const char* name;
    std::vector<app::jobs::Job> jobs;
    std::optional<QString> badge;
  } cases[] = {
      {"no jobs", {}, std::nullopt},
      {"only finished ones", {job_of(1, finished()), job_of(2, job_state::Failed{})}, std::nullopt},
      {"queued, running and paused among finished ones",
       {job_of(1, finished()), job_of(2, job_state::Queued{}), job_of(3, job_state::Running{}, 1, 2),
        job_of(4, job_state::Paused{}), job_of(5, job_state::Failed{})},
       QStringLiteral("3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.jobs = c.jobs;
    shown.view->render(scene.ctx());
    settle();
    EXPECT_EQ(jobs.badge().isVisible(), c.badge.has_value());
    if (c.badge) {
      EXPECT_EQ(jobs.badge_text().text(), *c.badge);
      // The number is drawn in the text colour on the accent, not in the button's ink.
      const QImage drawn = jobs.badge().grab().toImage();
      const QColor on_accent = QColor::fromRgbF(scene.ctx().pal.on_accent.r, scene.ctx().pal.on_accent.g,
                                                scene.ctx().pal.on_accent.b);
      bool light = false;
      for (int y = 0; y < drawn.height() && !light; ++y) {
        for (int x = 0; x < drawn.width() && !light; ++x) light = drawn.pixelColor(x, y) == on_accent;
      }
      EXPECT_TRUE(light);
    }
    // The other sections never count.
    for (std::size_t section : {0u, 2u, 3u, 4u}) EXPECT_FALSE(shown.view->advanced()->sidebar().button(section).badge().isVisible());
  }
}

TEST(AdvancedView, EachSectionShowsItsBodyAndTheInspectorWaitsForTheListing) {
  ui::testing::Scene scene;
  advanced(scene);
  auto& model = scene.model();
  ui::testing::HomeWindow shown(scene, QSize(1280, 800));
  auto& view = *shown.view->advanced();
  const auto render = [&] {
    shown.view->render(scene.ctx());
    settle();
  };
  EXPECT_FALSE(shown.view->welcome().isVisible()) << "the simple view's body stays hidden";
  EXPECT_TRUE(view.archives().empty().isVisible());
  EXPECT_EQ(view.archives().panel(), nullptr) << "nothing of an archive is made before one opens";

  // Opening: the panel with its own loading state, no inspector.
  const std::filesystem::path path = "/home/u/a.kstx";
  scene.files().add_file(path, 1000);
  app::model::Effects effects;
  model.open_archive(path, app::model::after_listing::None{}, effects);
  render();
  ASSERT_NE(view.archives().panel(), nullptr);
  EXPECT_TRUE(view.archives().panel()->isVisible());
  EXPECT_EQ(view.archives().panel()->body(), ui::ArchivePanel::Body::Loading);
  EXPECT_FALSE(view.archives().inspector()->isVisible());
  EXPECT_FALSE(view.archives().empty().isVisible());

  app::model::Listing listing;
  listing.entries.push_back({"a.txt", "file", 10, 5, kNow, true});
  (void)model.update(msg::Backend{event::Listed{path, std::move(listing)}});
  render();
  EXPECT_TRUE(view.archives().inspector()->isVisible());
  EXPECT_EQ(view.archives().inspector()->width(), 299);
  EXPECT_EQ(view.sidebar().width(), 199);

  // Each section shows its body alone, and the sidebar marks it.
  for (std::uint8_t page = 0; page < ui::kSectionCount; ++page) {
    SCOPED_TRACE(int{page});
    model.page = page;
    render();
    for (std::size_t other = 0; other < ui::kSectionCount; ++other) {
      EXPECT_EQ(view.page(other).isVisible(), other == page);
      EXPECT_EQ(view.sidebar().button(other).label().font().weight(),
                other == page ? scene.ctx().font_medium.weight() : scene.ctx().font_regular.weight());
    }
  }
  EXPECT_EQ(&view.page(1), static_cast<QWidget*>(&view.jobs()));

  // Back in the simple view the advanced body goes and the archive panel of the simple view
  // takes its place.
  model.state.view = "simple";
  render();
  EXPECT_FALSE(view.isVisible());
  EXPECT_TRUE(shown.view->archive().isVisible());
}

// A state of the window, for the ring and click tables.
struct Screen {
  const char* name;
  std::function<void(ui::testing::Scene&)> set_up;
};

// Every control of the advanced view's focus order, in each screen: it alone wears the ring
// while focused, and a click on it sends what activating it from the keyboard sends.
TEST(AdvancedView, EveryFocusableControlRingsAloneAndSendsItsActivation) {
  const Screen screens[] = {
      {"no archive", [](ui::testing::Scene& scene) { advanced(scene); }},
      {"archive listed, state tab", [](ui::testing::Scene& scene) { demo_archive(scene); }},
      {"archive listed, protection tab of a set of volumes",
       [](ui::testing::Scene& scene) {
         demo_archive(scene);
         auto info = *scene.model().archive->info;
         info.volumes = 3;
         (void)scene.model().update(msg::Backend{event::Info{scene.model().archive->path, info}});
         scene.model().section = 1;
       }},
      {"archive listed, history tab",
       [](ui::testing::Scene& scene) {
         demo_archive(scene);
         scene.model().section = 2;
       }},
      {"jobs",
       [](ui::testing::Scene& scene) {
         advanced(scene, 1);
         scene.model().jobs = {job_of(1, finished()), job_of(2, job_state::Queued{}),
                               job_of(3, job_state::Running{}, 5, 10), job_of(4, job_state::Paused{}, 1, 10)};
       }},
  };
  std::size_t checked = 0;
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.name);
    ui::testing::Scene scene;
    screen.set_up(scene);
    auto& model = scene.model();
    ui::testing::HomeWindow shown(scene, QSize(1280, 800));
    const float ring = scene.ctx().layout.focus_width;
    for (const Ctl& control : model.focus_order()) {
      const auto kind = control.kind();
      // The top bar's, the archive header's and the table's are tested with them. Open and
      // extract of the selected row have no button beside the advanced table: the keyboard
      // reaches them through the model alone.
      if (kind == CtlKind::Action || kind == CtlKind::Commands || kind == CtlKind::Crumb || kind == CtlKind::Input ||
          kind == CtlKind::Table || kind == CtlKind::OpenSelected || kind == CtlKind::Extract) {
        continue;
      }
      SCOPED_TRACE(ui::object_name(control).toStdString());
      model.focus = control;
      shown.view->render(scene.ctx());
      settle();
      QStringList ringed;
      for (auto* widget : shown.window->findChildren<ui::Button*>()) {
        if (widget->isVisible() && widget->current_box().border.width == ring) ringed.push_back(widget->objectName());
      }
      EXPECT_EQ(ringed, QStringList{ui::object_name(control)});
      QAbstractButton* button = nullptr;
      for (auto* found : shown.window->findChildren<QAbstractButton*>(ui::object_name(control))) {
        if (found->isVisible()) button = found;
      }
      ASSERT_NE(button, nullptr);
      scene.sent.clear();
      QTest::mouseClick(button, Qt::LeftButton);
      if (!button->isEnabled()) {
        // A queued job's pause: the model drops its message too.
        EXPECT_EQ(kind, CtlKind::JobMain);
        EXPECT_TRUE(scene.sent.empty());
      } else {
        ASSERT_EQ(scene.sent.size(), 1u);
        const auto activated = model.activate(control);
        ASSERT_TRUE(activated.has_value());
        EXPECT_EQ(describe(scene.sent[0]), describe(*activated));
      }
      ++checked;
    }
  }
  // Five sections in each of five screens; no archive: pick, open; state: three tabs, test
  // again, add, dismiss; protection: tabs, join, resplit, add, dismiss; history: tabs, add,
  // dismiss; jobs: pause and cancel of the three unfinished ones.
  EXPECT_EQ(checked, 25u + 2u + 6u + 7u + 5u + 6u);
}

// The sample archive on the archives section, with the warning about its disguised program.
TEST(AdvancedView, GoldensInEnglishAndArabic) {
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    demo_archive(scene);
    ui::testing::HomeWindow shown(scene, QSize(1280, 800));
    auto* inspector = shown.view->advanced()->archives().inspector();
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->risks().title().text().toStdString(),
              ui::kit::rtl_mark(scene.model(), scene.model().registry.messages().text("ui.archive.risk_double_ext")));
    EXPECT_TRUE(ui::testing::matches_golden(*shown.window, "advanced", language));
  }
}

}  // namespace advanced_view_test
