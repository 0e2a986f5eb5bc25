// The update banner: its rows over the update states, the download's percentage, the news button,
// and the controls of the strip and the banner as the keyboard and the mouse reach them.
#include "app/shell/banner.hpp"
#include "app/shell/home.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTest>

#include <limits>

namespace banner_tests {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;
namespace update_state = app::model::update_state;
using Tone = ui::kit::Tone;

// Handling one event can post further ones, such as a layout request after a show, so a single
// pass may leave geometry or visibility behind. Three passes let these follow-ups run before the
// checks.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The default release installs in place. Passing false leads to the download page variant of the
// Found banner. The version is the one the expected titles contain.
app::update::Release release(bool install = true) {
  app::update::Release r;
  r.version = "0.4.0";
  r.page = "https://example.org/download";
  r.install = install;
  return r;
}

using ui::testing::job_of;

// Gives messages a readable form so tests can compare strings. The two job messages include their
// id, so pausing job 4 and pausing job 5 differ. A type not listed falls back to its variant
// index, which still tells it apart in a failed expectation.
std::string describe(const app::model::Msg& message) {
  if (std::holds_alternative<msg::InstallUpdate>(message)) return "InstallUpdate";
  if (std::holds_alternative<msg::UpdateLater>(message)) return "UpdateLater";
  if (std::holds_alternative<msg::SkipVersion>(message)) return "SkipVersion";
  if (std::holds_alternative<msg::CancelUpdate>(message)) return "CancelUpdate";
  if (std::holds_alternative<msg::UpdatePage>(message)) return "UpdatePage";
  if (std::holds_alternative<msg::QuitToUpdate>(message)) return "QuitToUpdate";
  if (std::holds_alternative<msg::UpdateNews>(message)) return "UpdateNews";
  if (const auto* m = std::get_if<msg::PauseJob>(&message)) return "PauseJob " + std::to_string(m->id);
  if (const auto* m = std::get_if<msg::CancelJob>(&message)) return "CancelJob " + std::to_string(m->id);
  return "message " + std::to_string(message.index());
}

// A button as the table writes it: "label|tone|object name|message", the message "-" when the
// button is disabled.
std::string row_of(ui::testing::Scene& scene, QAbstractButton& button, Tone tone) {
  // Forget earlier messages, so that the front entry below can come from this click alone.
  scene.sent.clear();
  // Qt does not turn a click on a disabled button into a clicked signal, so nothing is sent and
  // the message column stays "-". The expectation below ties the two together: enabled exactly
  // when a message arrived.
  QTest::mouseClick(&button, Qt::LeftButton);
  std::string sent = "-";
  if (!scene.sent.empty()) sent = describe(scene.sent.front());
  EXPECT_EQ(button.isEnabled(), sent != "-");
  const auto* label = button.findChild<QLabel*>();
  // The tone is the caller's, taken from the banner content, so this column checks what
  // banner_content chose and not how the button is painted. The label, object name and message
  // come from the widget.
  return label->text().toStdString() + "|" + std::to_string(static_cast<int>(tone)) + "|" +
         button.objectName().toStdString() + "|" + sent;
}

// One banner is rendered through all the cases in turn, so a button, hint or bar left over from
// the previous state would fail the next row. In the expected rows the number after the label is
// the Tone value: 0 is Primary, 1 Secondary and 3 Quiet.
TEST(UpdateBanner, RowsOverTheUpdateStates) {
  // The largest total makes done × 100 overflow 64 bits. kMax is odd, so kMax / 2 rounds down to
  // just under half and the whole percentage is 49, not 50.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::string later = "Later|3|UpdateLater|UpdateLater";
  const std::string skip = "Skip this version|3|UpdateSkip|SkipVersion";
  const std::string page = "Download page|1|UpdateMain|UpdatePage";
  const std::string available = "Version 0.4.0 is available";
  // None stands for a hidden hint, the other two for the colour a visible hint must have.
  enum Hint { None, Muted, Warn };
  struct Case {
    const char* name;
    app::model::UpdateState state;
    bool paused_job;
    std::string title;
    std::string hint;
    Hint colour;
    int bar;  // percent drawn; -1 without a bar
    std::vector<std::string> buttons;
  };
  // Two rows read "Download page" but differ: a found release that cannot install here has it as
  // Primary with InstallUpdate, while failures have it as Secondary with UpdatePage. The progress
  // rows cover a total of 0, more bytes done than the total (9 of 4 is held at 100) and the 64-bit
  // limit.
  const Case cases[] = {
      {"found", update_state::Found{release()}, false, available, "The app restarts after installing", Muted, -1,
       {"Install|0|UpdateMain|InstallUpdate", later, skip}},
      {"found while a job is paused", update_state::Found{release()}, true, available, "Wait for the jobs to finish",
       Muted, -1, {"Install|0|UpdateMain|-", later, skip}},
      {"found, not installable here", update_state::Found{release(false)}, false, available,
       "Install this version from the website", Muted, -1, {"Download page|0|UpdateMain|InstallUpdate", later, skip}},
      {"downloading 0 of 0", update_state::Downloading{release(), 0, 0}, false, available,
       "Downloading and verifying… 0%", Muted, 0, {"Cancel|3|UpdateCancel|CancelUpdate"}},
      {"downloading past the total", update_state::Downloading{release(), 9, 4}, false, available,
       "Downloading and verifying… 100%", Muted, 100, {"Cancel|3|UpdateCancel|CancelUpdate"}},
      {"downloading the largest size", update_state::Downloading{release(), kMax / 2, kMax}, false, available,
       "Downloading and verifying… 49%", Muted, 49, {"Cancel|3|UpdateCancel|CancelUpdate"}},
      {"downloaded the largest size", update_state::Downloading{release(), kMax, kMax}, false, available,
       "Downloading and verifying… 100%", Muted, 100, {"Cancel|3|UpdateCancel|CancelUpdate"}},
      {"verification failed", update_state::Failed{release(), app::update::Fail::Verify}, false, available,
       "The download failed verification", Warn, -1, {page, later}},
      {"launch failed", update_state::Failed{release(), app::update::Fail::Launch}, false, available,
       "Couldn't install the update", Warn, -1, {page, later}},
      {"apply failed", update_state::Failed{release(), app::update::Fail::Apply}, false, available,
       "Couldn't install the update", Warn, -1, {page, later}},
      {"download failed", update_state::Failed{release(), app::update::Fail::Download}, false, available,
       "Download failed", Warn, -1, {page, later}},
      {"installer opened", update_state::Ready{release()}, false, available,
       "The installer is open — quit the app to finish", Muted, -1, {"Quit and update|0|UpdateMain|QuitToUpdate", later}},
      {"updated", update_state::Updated{"0.4.0"}, false, "Updated to 0.4.0", "", None, -1,
       {"Close|3|UpdateLater|UpdateLater"}},
      {"not updated", update_state::Outcome{"0.4.0", "https://example.org"}, false,
       "The update to 0.4.0 didn't install", "Install this version from the website", Warn, -1, {page, later}},
  };
  ui::testing::Scene scene;
  ui::UpdateBanner banner(scene.emit());
  banner.resize(1280, 60);
  banner.show();
  const auto& p = scene.ctx().pal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scene.model().banner = c.state;
    // Cleared for each case, or the paused job of the second row would keep Install disabled in
    // later ones.
    scene.model().jobs.clear();
    if (c.paused_job) scene.model().jobs.push_back(job_of(1, app::jobs::job_state::Paused{}));
    banner.render(scene.ctx());
    settle();
    // A child counts as visible only when its ancestors are, so the hint and button checks below
    // mean nothing unless the banner itself is shown.
    ASSERT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.title().text().toStdString(), c.title);
    // A hidden hint keeps its old text, which is why text and colour are compared only when a hint
    // is expected.
    EXPECT_EQ(banner.hint().isVisible(), c.colour != None);
    if (c.colour != None) {
      EXPECT_EQ(banner.hint().text().toStdString(), c.hint);
      EXPECT_EQ(banner.hint().palette().color(QPalette::WindowText), ui::to_qcolor(c.colour == Warn ? p.warn_ink : p.muted));
    }
    EXPECT_EQ(banner.shows_bar(), c.bar >= 0);
    if (c.bar >= 0) {
      // The bar reports its fill as ten times the percentage: 49 must read 490.
      EXPECT_EQ(banner.bar().portion(), c.bar * 10);
    }
    // Computed again from the same model that was just rendered, so entry i describes slot i. It
    // supplies the tone that row_of cannot read from the button.
    const auto content = ui::banner_content(scene.model());
    ASSERT_TRUE(content.has_value());
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < banner.buttons().size(); ++i) {
      auto* button = banner.buttons()[i];
      if (!button->isVisible()) continue;
      // Guards the index on the next line: a button visible beyond the content's list ends the
      // test instead of reading past the vector.
      ASSERT_LT(i, content->buttons.size());
      shown.push_back(row_of(scene, *button, content->buttons[i].tone));
    }
    EXPECT_EQ(shown, c.buttons);
  }
  // The banner is still visible from the last case above, so the first of these states also proves
  // that a shown banner gets hidden. The state's index is printed because these have no names.
  for (const app::model::UpdateState& quiet : {app::model::UpdateState(update_state::Idle{}),
                                              app::model::UpdateState(update_state::Checking{true}),
                                              app::model::UpdateState(update_state::UpToDate{}),
                                              app::model::UpdateState(update_state::CheckFailed{})}) {
    scene.model().banner = quiet;
    banner.render(scene.ctx());
    EXPECT_FALSE(banner.isVisible()) << "state " << quiet.index();
  }
}

// Walks one banner through no changelog, a changelog without newer notes, and one with them, then
// changes the state. The expectations hold while the running version is at least 0.3.3 and below
// 0.4.0.
TEST(UpdateBanner, NewsButtonOnlyWithNotesNewerThanTheRunningVersion) {
  ui::testing::Scene scene;
  auto& model = scene.model();
  model.banner = update_state::Found{release()};
  ui::UpdateBanner banner(scene.emit());
  banner.show();
  // Renders first, so each call reflects the model as it is now. An unused slot has its object
  // name cleared, so a missing button normally shows up here as a null lookup; a hidden one counts
  // as not shown too.
  const auto news_shown = [&] {
    banner.render(scene.ctx());
    settle();
    auto* button = banner.findChild<QAbstractButton*>(ui::object_name(Ctl(CtlKind::UpdateNews)));
    return button != nullptr && button->isVisible();
  };
  const auto entry = [](std::string version) {
    app::changelog::Entry e;
    e.version = std::move(version);
    e.notes["en"] = {"Faster"};
    return e;
  };
  EXPECT_FALSE(news_shown()) << "no changelog loaded";
  model.changelog = std::vector<app::changelog::Entry>{entry("0.3.3"), entry("0.3.0")};
  EXPECT_FALSE(news_shown()) << "nothing after the running version";
  // Put at the front to keep the list newest first, like the two entries before it.
  model.changelog->insert(model.changelog->begin(), entry("0.4.0"));
  // Fatal on failure, because the lines below take slot 1 to be the news button.
  ASSERT_TRUE(news_shown());
  // Between install and later, and it opens the news.
  auto* news = banner.buttons()[1];
  EXPECT_EQ(news->objectName(), "UpdateNews");
  scene.sent.clear();
  QTest::mouseClick(news, Qt::LeftButton);
  ASSERT_EQ(scene.sent.size(), 1u);
  EXPECT_EQ(describe(scene.sent[0]), "UpdateNews");
  // The release and the changelog stay as they were, so the state alone makes the button go away.
  model.banner = update_state::Ready{release()};
  EXPECT_FALSE(news_shown()) << "only while a release is found";
}

// The strip and the banner in the home view: each of their controls in the focus order sends
// what activating it would, and exactly that control wears the ring.
TEST(UpdateBanner, StripAndBannerControlsSendTheirMessagesAndRingWhenFocused) {
  ui::testing::Scene scene;
  auto& model = scene.model();
  model.first_run = false;
  model.state.view = "simple";
  // Notes for 0.4.0 bring up the news button, which gives the Found banner its full four buttons.
  model.changelog = std::vector<app::changelog::Entry>{app::changelog::Entry{std::nullopt, "0.4.0", {{"en", {"x"}}}}};
  // The running job is what disables Install in the Found state, the one disabled control this
  // test accepts.
  model.jobs = {job_of(4, app::jobs::job_state::Queued{}), job_of(5, app::jobs::job_state::Running{}, 1, 2)};
  ui::HomeView view(scene.emit());
  view.resize(1280, 800);
  view.show();
  // The ring is recognised by its border width alone, so this works as long as no unfocused button
  // has a border of the same width.
  const float ring = scene.ctx().layout.focus_width;
  const app::model::UpdateState states[] = {update_state::Found{release()}, update_state::Downloading{release(), 1, 4},
                                            update_state::Failed{release(), app::update::Fail::Verify},
                                            update_state::Ready{release()}, update_state::Updated{"0.4.0"},
                                            update_state::Outcome{"0.4.0", "https://example.org"}};
  // Counts the controls that reached the end of their checks. Without it the test would pass if
  // the focus order were empty or the filter skipped everything. Two job controls appear in each
  // state, so the banner's share of the 24 is 4, 1, 2, 2, 1 and 2.
  std::size_t checked = 0;
  for (const auto& state : states) {
    SCOPED_TRACE("state " + std::to_string(state.index()));
    model.banner = state;
    // The focused control of the previous state may not exist in this one, so the focus order is
    // asked for with nothing focused.
    model.focus.reset();
    for (const Ctl& control : model.focus_order()) {
      const auto kind = control.kind();
      // Leaves out the rest of the home view, whose controls are also in the focus order but are
      // not the subject here.
      if (kind != CtlKind::JobMain && kind != CtlKind::JobCancel && kind != CtlKind::UpdateMain &&
          kind != CtlKind::UpdateNews && kind != CtlKind::UpdateLater && kind != CtlKind::UpdateSkip &&
          kind != CtlKind::UpdateCancel) {
        continue;
      }
      SCOPED_TRACE(ui::object_name(control).toStdString());
      model.focus = control;
      view.render(scene.ctx());
      settle();
      // Collects the names of all ringed buttons and compares the whole list, so a missing ring
      // fails and so does a second one. Buttons of other classes have no box to read and are
      // passed over.
      QStringList ringed;
      for (auto* widget : view.findChildren<QAbstractButton*>()) {
        const auto* button = dynamic_cast<ui::Button*>(widget);
        if (button != nullptr && button->current_box().border.width == ring) ringed.push_back(button->objectName());
      }
      EXPECT_EQ(ringed, QStringList{ui::object_name(control)});
      // The lookup goes by object name, which works because render names a button after its
      // control and clears the names of unused slots.
      auto* button = view.findChild<QAbstractButton*>(ui::object_name(control));
      ASSERT_NE(button, nullptr);
      ASSERT_TRUE(button->isVisible());
      scene.sent.clear();
      QTest::mouseClick(button, Qt::LeftButton);
      // Nothing may be sent from a disabled button, and it must be Install in the Found state. It
      // still counts as checked, or the total would be one short.
      if (!button->isEnabled()) {
        // Install waits for the running job, as the model does with the message.
        EXPECT_EQ(control, Ctl(CtlKind::UpdateMain));
        EXPECT_TRUE(std::holds_alternative<update_state::Found>(model.banner));
        EXPECT_TRUE(scene.sent.empty());
        ++checked;
        continue;
      }
      ASSERT_EQ(scene.sent.size(), 1u);
      // Asks the model what activating the focused control gives and compares it with what the
      // click sent, so the two ways of using a control cannot drift apart unnoticed.
      const auto activated = model.activate(control);
      ASSERT_TRUE(activated.has_value());
      EXPECT_EQ(describe(scene.sent[0]), describe(*activated));
      ++checked;
    }
  }
  // Found: two job controls and four of the banner; then 3, 4, 4, 3 and 4.
  EXPECT_EQ(checked, 6u + 3u + 4u + 4u + 3u + 4u);
}

// The welcome window with a job at 37 % and an update downloading under it.
TEST(UpdateBanner, GoldensUnderTheWelcomePage) {
  // Skips the whole test, the pixel checks at the end included, when the comparison tool is
  // missing.
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  // One language written left to right and one right to left, so mirrored layout is covered too.
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    auto& model = scene.model();
    model.first_run = false;
    model.state.view = "simple";
    auto job = job_of(1, app::jobs::job_state::Running{}, 37, 100);
    // A name with a space and Cyrillic letters, so the golden image also covers non-ASCII text
    // inside an Arabic layout.
    job.path = "/home/u/Фото 2026.zip";
    job.step = "IMG_2041.jpg";
    model.jobs = {std::move(job)};
    // 3,100,000 of 12,400,000 is exactly 25 %, a value that rounding cannot shift.
    model.banner = update_state::Downloading{release(), 3'100'000, 12'400'000};
    ui::testing::HomeWindow shown(scene, QSize(1280, 800));
    auto* view = shown.view;
    EXPECT_TRUE(ui::testing::matches_golden(*shown.window, "jobs-banner", language));
    // The bars fill from the leading side: the right in Arabic.
    auto& bar = view->job_strip().row().bar();
    QImage image(bar.size(), QImage::Format_ARGB32);
    // Starts from transparent, so a pixel the bar does not paint cannot match the accent by
    // accident.
    image.fill(Qt::transparent);
    // The cast is needed because the bar's own render, which takes a context, hides
    // QWidget::render.
    static_cast<QWidget&>(bar).render(&image);
    const QColor accent = ui::to_qcolor(scene.ctx().pal.accent);
    // Samples at mid-height, two pixels in from either end: x = 2 and its mirror, width - 3. At 37
    // % the fill covers the leading sample and stops well before the trailing one.
    const int y = image.height() / 2;
    EXPECT_EQ(image.pixelColor(language == "ar" ? image.width() - 3 : 2, y), accent);
    EXPECT_NE(image.pixelColor(language == "ar" ? 2 : image.width() - 3, y), accent);
  }
}

}  // namespace banner_tests
