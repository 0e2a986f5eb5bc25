// The settings dialog: the language grid, the integration and update sections in each state,
// what each control sends and where the focus ring goes, the switch to a right-to-left
// language, and the dialog as drawn.
#include "app/shell/settings_view.hpp"
#include "app/shell/screen_test_support.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <set>

namespace settings_test {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;
namespace state = app::model::update_state;

// Changes the scene in place and hands the same reference back, so the call fits inside Dialog's
// base initialiser and both flags are set before the view is built.
ui::testing::Scene& settings_open(ui::testing::Scene& scene) {
  scene.model().first_run = false;
  scene.model().settings_open = true;
  return scene;
}

// The dialog over a scene the test owns. The scene is held by reference, so a test changes the
// model and then calls render() to see the effect in view.
struct Dialog : ui::testing::ShownView<ui::SettingsView> {
  explicit Dialog(ui::testing::Scene& on) : ShownView(settings_open(on)) {}
  // Looks a widget up by the object name made from its control, and gives null when no child has
  // both that name and type T. T matters for Menus, which is a Toggle in one integration state and
  // a kit Button in another.
  template <typename T = ui::Button>
  T* find(const Ctl& control) {
    return view.findChild<T*>(ui::object_name(control));
  }
  // A null widget counts as not shown, so the result of find can be passed straight in.
  // isVisibleTo asks about visibility relative to the dialog, whether or not the dialog itself is
  // on screen.
  bool shown(QWidget* widget) { return widget != nullptr && widget->isVisibleTo(&view); }
  // The distinct tops and lefts of the language buttons.
  std::pair<std::size_t, std::size_t> grid() {
    // Sets drop repeated positions, so their sizes count rows and columns: fifteen buttons laid
    // out three across leave 5 tops and 3 lefts.
    std::set<int> tops;
    std::set<int> lefts;
    for (std::size_t i = 0; i < 15; ++i) {
      // Positions are mapped into the view, because a button's own coordinates are relative to its
      // parent. All fifteen buttons must exist here.
      const QPoint at = find(Ctl(CtlKind::SettingsLanguage, i))->mapTo(&view, QPoint(0, 0));
      tops.insert(at.y());
      lefts.insert(at.x());
    }
    return {tops.size(), lefts.size()};
  }
};

std::string text_of(const QLabel& label) { return label.text().toStdString(); }

TEST(SettingsDialog, FifteenLanguagesInFiveRowsOfThreeOrOneColumn) {
  ui::testing::Scene scene;
  Dialog dialog(scene);
  EXPECT_EQ(dialog.grid(), (std::pair<std::size_t, std::size_t>{5, 3}));
  // A chosen card has a border of the same width as a focus ring, so comparing the width with
  // focus_width tells the chosen language from the rest.
  const float ring = scene.ctx().layout.focus_width;
  for (std::size_t i = 0; i < 15; ++i) {
    const bool english = scene.model().registry.defaults().app.languages[i] == "en";
    EXPECT_EQ(dialog.find(Ctl(CtlKind::SettingsLanguage, i))->current_box().border.width == ring, english) << i;
  }
  EXPECT_EQ(text_of(*dialog.find(Ctl(CtlKind::SettingsLanguage, 9))->findChild<QLabel*>()),
            app::model::language_name(scene.model().registry, "ar"));
  // Both 0 and 1 must end as a single column: fifteen distinct tops and one left.
  for (const char* columns : {"choice_columns = 0", "choice_columns = 1"}) {
    SCOPED_TRACE(columns);
    ui::testing::Scene narrow;
    // The registry is replaced before the dialog is constructed, so the grid is laid out with the
    // changed column count from the start.
    narrow.model().registry =
        app::model::testing::registry_of(app::model::testing::defaults_with("choice_columns = 3", columns));
    narrow.set_language("en");
    Dialog one(narrow);
    EXPECT_EQ(one.grid(), (std::pair<std::size_t, std::size_t>{15, 1}));
  }
}

TEST(SettingsDialog, TheIntegrationSectionFollowsTheWaysToIntegrate) {
  using Mode = app::model::DefaultAppMode;
  ui::testing::Scene scene;
  Dialog dialog(scene);
  const auto& messages = scene.model().registry.messages();
  // This system: our own menus (a toggle), registration done directly.
  EXPECT_TRUE(dialog.shown(&dialog.view.integration()));
  EXPECT_TRUE(dialog.shown(dialog.find<ui::Toggle>(Ctl(CtlKind::Menus))));
  EXPECT_TRUE(dialog.shown(&dialog.view.menus_hint()));
  EXPECT_EQ(text_of(dialog.view.menus_hint()), scene.model().menus_hint());
  // The toggle shows the commands the files hold, whatever the saved choice, and a switch that
  // failed says why where the hint stood.
  auto* toggle = dialog.find<ui::Toggle>(Ctl(CtlKind::Menus));
  // Icon 9 is the toggle switched on and icon 10 is the toggle switched off; the checks below move
  // between the two.
  EXPECT_EQ(toggle->icon().shown_id(), 9) << "on by default";
  scene.model().menus_installed = false;
  scene.model().menus_failure = "why not";
  dialog.render();
  EXPECT_EQ(toggle->icon().shown_id(), 10);
  EXPECT_EQ(text_of(dialog.view.menus_hint()), "why not");
  scene.model().menus_installed = true;
  scene.model().menus_failure.reset();
  // The saved choice now contradicts menus_installed. The icon must stay 9, which shows that the
  // toggle follows the installed commands and not the saved choice.
  scene.model().state.menus = false;
  dialog.render();
  EXPECT_EQ(toggle->icon().shown_id(), 9);
  EXPECT_EQ(text_of(dialog.view.menus_hint()), scene.model().menus_hint());

  // With both flags false and no mode available, the whole section goes, not just its controls.
  scene.model().integration = {false, false, Mode::Unavailable};
  dialog.render();
  EXPECT_FALSE(dialog.shown(&dialog.view.integration())) << "no way to integrate";

  // System-managed services: a button to the system settings and the hint.
  scene.model().integration = {false, true, Mode::Direct};
  dialog.render();
  // The same control is looked up again after the render and under another type, since it is now a
  // button and no longer a toggle.
  auto* menus = dialog.find<ui::kit::Button>(Ctl(CtlKind::Menus));
  ASSERT_NE(menus, nullptr);
  EXPECT_TRUE(dialog.shown(menus));
  EXPECT_EQ(text_of(menus->label()), messages.text("ui.dialog.menus_system"));
  EXPECT_TRUE(dialog.shown(&dialog.view.menus_hint()));
  auto* register_button = dialog.find<ui::kit::Button>(Ctl(CtlKind::DefaultApp));
  EXPECT_EQ(text_of(register_button->label()), messages.text("ui.dialog.default"));
  // The result has three states: unset hides the label, false shows the failure text and true
  // shows the success text.
  EXPECT_FALSE(dialog.shown(&dialog.view.default_result()));
  scene.model().default_app_result = false;
  dialog.render();
  EXPECT_EQ(text_of(dialog.view.default_result()), messages.text("ui.dialog.default_failed"));
  scene.model().default_app_result = true;
  dialog.render();
  EXPECT_EQ(text_of(dialog.view.default_result()), ui::testing::Scene().ctx().tr().r("ui.dialog.default_done"));
  EXPECT_LT(dialog.view.default_result().mapTo(&dialog.view, QPoint(0, 0)).x(),
            register_button->mapTo(&dialog.view, QPoint(0, 0)).x())
      << "the result stands before the button";
  // The button found earlier is read again, so it has to survive renders and only change its
  // label. With both flags false the menus hint goes too, although the section stays.
  scene.model().integration = {false, false, Mode::SystemPage};
  dialog.render();
  EXPECT_EQ(text_of(register_button->label()), messages.text("ui.dialog.default_page"));
  EXPECT_FALSE(dialog.shown(&dialog.view.menus_hint()));
}

TEST(SettingsDialog, UpdateStatusAndCheckNow) {
  ui::testing::Scene scene;
  Dialog dialog(scene);
  const auto& messages = scene.model().registry.messages();
  auto* check = dialog.find(Ctl(CtlKind::CheckNow));
  // A status of nullopt means the status line must be hidden; enabled is the expected state of the
  // check button.
  struct Case {
    const char* name;
    app::model::UpdateState banner;
    std::optional<std::string> status;
    bool enabled;
  };
  app::update::Release found;
  found.version = "0.4.0";
  // A manual and an automatic check differ only in the text: both disable the button, but the
  // automatic one stays silent. A failed check enables it again, so the user can retry.
  const Case cases[] = {
      {"idle", state::Idle{}, std::nullopt, true},
      {"manual check", state::Checking{true}, messages.text("ui.update.checking"), false},
      {"automatic check", state::Checking{false}, std::nullopt, false},
      {"downloading", state::Downloading{found, 1, 2}, std::nullopt, false},
      {"failed check", state::CheckFailed{}, messages.text("ui.update.check_failed"), true},
      {"found", state::Found{found}, scene.ctx().tr().r("ui.update.available", {{"version", "0.4.0"}}), true},
  };
  // One dialog passes through the cases in order, so each render must also clear what the previous
  // state left. The automatic check, for example, has to hide the text of the manual one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scene.model().banner = c.banner;
    dialog.render();
    EXPECT_EQ(dialog.shown(&dialog.view.status()), c.status.has_value());
    if (c.status) {
      EXPECT_EQ(text_of(dialog.view.status()), *c.status);
    }
    EXPECT_EQ(check->isEnabled(), c.enabled);
  }
  // UpToDate is checked on the text function itself, without a render. The lambda sets the banner
  // first and then returns the model as the argument.
  EXPECT_NE(ui::update_status_text([&]() -> app::model::Model& {
              scene.model().banner = state::UpToDate{};
              return scene.model();
            }())->find("0.3.3"),
            std::string::npos);

  // With updates switched off only the news row is left.
  ui::testing::Scene off;
  off.model().registry = app::model::testing::registry_of(
      app::model::testing::defaults_with("disabled = [\"associations\"]", "disabled = [\"associations\", \"update\"]"),
      true);
  off.set_language("en");
  Dialog quiet(off);
  EXPECT_FALSE(quiet.shown(&quiet.view.update_row()));
  EXPECT_TRUE(quiet.shown(quiet.find(Ctl(CtlKind::WhatsNew))));
}

TEST(SettingsDialog, ControlsSendTheirMessagesAndRingWhenFocused) {
  ui::testing::Scene scene;
  Dialog dialog(scene);
  auto* reset = dialog.find(Ctl(CtlKind::ResetSuggestions));
  EXPECT_FALSE(reset->isEnabled()) << "nothing dismissed";
  // One dismissed suggestion enables the button. The click loop below depends on it, because a
  // disabled button does not react to a click.
  scene.model().state.dismissed.insert("ui.advanced.suggest_password");
  dialog.render();
  EXPECT_TRUE(reset->isEnabled());

  // Each message is written as a short text, with its payload where it has one: index 1 stands for
  // the advanced view and for the language uk.
  const std::pair<Ctl, std::string> cases[] = {
      {Ctl(CtlKind::SettingsView, 1), "View advanced"},
      {Ctl(CtlKind::SettingsLanguage, 1), "FirstLanguage uk"},
      {Ctl(CtlKind::Menus), "Menus"},
      {Ctl(CtlKind::DefaultApp), "DefaultApp"},
      {Ctl(CtlKind::AutoUpdate), "AutoUpdate"},
      {Ctl(CtlKind::CheckNow), "CheckUpdates"},
      {Ctl(CtlKind::WhatsNew), "News"},
      {Ctl(CtlKind::ResetSuggestions), "ResetSuggestions"},
      {Ctl(CtlKind::SettingsClose), "Dismiss"},
  };
  for (const auto& [control, expected] : cases) {
    SCOPED_TRACE(ui::object_name(control).toStdString());
    auto* button = dialog.find(control);
    ASSERT_NE(button, nullptr);
    // Clearing before the click makes the size check mean exactly one message for each click.
    scene.sent.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(scene.sent.size(), 1u);
    const auto& sent = scene.sent[0];
    // A message of a type not listed below stays "other", so the comparison fails with readable
    // text.
    std::string got = "other";
    if (const auto* view = std::get_if<msg::View>(&sent)) got = "View " + view->view;
    if (const auto* language = std::get_if<msg::FirstLanguage>(&sent)) got = "FirstLanguage " + language->code;
    if (std::holds_alternative<msg::Menus>(sent)) got = "Menus";
    if (std::holds_alternative<msg::DefaultApp>(sent)) got = "DefaultApp";
    if (std::holds_alternative<msg::AutoUpdate>(sent)) got = "AutoUpdate";
    if (std::holds_alternative<msg::CheckUpdates>(sent)) got = "CheckUpdates";
    if (std::holds_alternative<msg::News>(sent)) got = "News";
    if (std::holds_alternative<msg::ResetSuggestions>(sent)) got = "ResetSuggestions";
    if (std::holds_alternative<msg::Dismiss>(sent)) got = "Dismiss";
    EXPECT_EQ(got, expected);
  }

  // Every control of the model's focus order rings alone, beside the chosen cards' own rings.
  const float ring = scene.ctx().layout.focus_width;
  // Collects the buttons whose border is as wide as a ring. The names are sorted, so the
  // comparison does not depend on the order of the widget tree.
  const auto ringed = [&] {
    QStringList names;
    for (auto* each : dialog.view.findChildren<ui::Button*>()) {
      if (each->current_box().border.width == ring) names.push_back(each->objectName());
    }
    names.sort();
    return names;
  };
  // The baseline is taken with no focus. English and the simple view are still chosen after the
  // clicks on uk and advanced, because the scene records messages without applying them.
  scene.model().focus.reset();
  dialog.render();
  const QStringList chosen = ringed();
  EXPECT_EQ(chosen, (QStringList{"SettingsLanguage.0", "SettingsView.0"})) << "English and the simple view";
  // The automatic check and the menus are on: their toggles wear the chosen look, not a ring.
  for (const auto& control : scene.model().focus_order()) {
    SCOPED_TRACE(ui::object_name(control).toStdString());
    // Focus is moved through the model and not through Qt, so the ring is checked as a result of
    // the render.
    scene.model().focus = control;
    dialog.render();
    QStringList expected = chosen;
    // A chosen card already has a ring, so focusing it adds no name: focus on SettingsLanguage.0
    // leaves two names, while focus on CheckNow gives three.
    if (!expected.contains(ui::object_name(control))) expected.push_back(ui::object_name(control));
    expected.sort();
    EXPECT_EQ(ringed(), expected);
  }
}

TEST(SettingsDialog, ChoosingArabicMirrorsTheWindowAtTheNextRender) {
  // This test needs the whole window and not a Scene: the click has to change the model's language
  // and the direction of the window's content.
  ui::testing::AppWindow window("en");
  window.model().settings_open = true;
  window.show();
  EXPECT_EQ(window.window().content().layoutDirection(), Qt::LeftToRight);
  auto* view = dynamic_cast<ui::SettingsView*>(window.window().findChild<QWidget*>("SettingsLayer"));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isVisible());
  const auto& languages = window.model().registry.defaults().app.languages;
  // The index is taken from the registry's own order, so the click still reaches Arabic if the
  // list is rearranged.
  const auto arabic = static_cast<std::size_t>(std::find(languages.begin(), languages.end(), "ar") - languages.begin());
  QTest::mouseClick(window.find<ui::Button>(Ctl(CtlKind::SettingsLanguage, arabic)), Qt::LeftButton);
  // The direction changes only with a later render, so the events have to settle before anything
  // is checked.
  ui::testing::AppWindow::settle();
  EXPECT_EQ(window.model().state.language, "ar");
  EXPECT_EQ(window.window().content().layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(view->layoutDirection(), Qt::RightToLeft);
  auto* close = window.find<ui::Button>(Ctl(CtlKind::SettingsClose));
  // The cast relies on the close button being a direct child of the header. Both positions are
  // mapped into the view so that their x values compare.
  const QPoint title = static_cast<ui::DialogHeader*>(close->parentWidget())->title().mapTo(view, QPoint(0, 0));
  EXPECT_LT(close->mapTo(view, QPoint(0, 0)).x(), title.x()) << "the close button moved to the left";
}

TEST(SettingsDialog, GoldensInEnglishAndArabic) {
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    // Each language gets a new window, so the Arabic picture starts in that language and does not
    // come from a switch.
    ui::testing::AppWindow window(language);
    window.model().settings_open = true;
    window.show();
    EXPECT_TRUE(ui::testing::matches_golden(window.window(), "settings", language));
  }
}

}  // namespace settings_test
