// The dialogs over the window: which one shows, what each control sends, the focus rings, the
// collision letters, the volume presets, the news text and its scrolling, and the master
// password's form and secret inputs.
#include "app/shell/dialogs_view.hpp"
#include "app/shell/names.hpp"
#include "app/shell/summary_view.hpp"
#include "app/shell/test_support.hpp"
#include "core-ops/util.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

namespace dialogs_view_testing {

namespace model = app::model;
namespace msg = app::model::msg;
namespace ui = app::ui;
using model::Ctl;
using model::CtlKind;
using model::Field;

// Runs the event loop's pending work three times, so that what one pass sets off, such as a new
// layout or a repaint, gets its turn before the test looks. It does not wait for timers that are
// not yet due.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

core_ops::Notice notice(core_log::LogLevel level, std::string text) {
  core_ops::Notice made;
  made.level = level;
  made.text = std::move(text);
  return made;
}

// The whole window over a model of the tests, shown at the golden size; what it hands the
// backend is kept.
struct Window {
  // The members are built in the order on, backend, app. `app` takes its model out of `on`, and
  // the comma expression loads the test fonts before the app is made. Its two callbacks stand in
  // for the outside world: effects are appended to `backend` instead of being carried out, and the
  // clock stays at 0, so nothing the app reads from it depends on when the test runs.
  explicit Window(std::string_view language = "en",
                  const registry::Registry& settings = app::model::testing::fixed_registry())
      : on(app::model::testing::first_start(settings), "linux", settings),
        app((static_cast<void>(ui::testing::loaded_fonts()), std::move(on.model)),
            [this](model::Effect effect) { backend.push_back(std::move(effect)); }, [] { return std::uint64_t{0}; }) {
    // The effects of switching the language are dropped here, so they never reach `backend`.
    model::Effects ignored;
    app.model().set_language(language, ignored);
    app.model().first_run = false;
    app.model().state.view = "simple";
    // Fixed before the first render, as the golden pictures are compared at this size.
    app.window().resize(1280, 800);
    app.window().show();
    // Key events and input focus depend on an active window. The result of the wait below is
    // discarded, so a platform that never reports activation does not fail the test here.
    app.window().activateWindow();
    (void)QTest::qWaitForWindowActive(&app.window());
    refresh();
  }
  // Renders the model as the tests left it.
  void refresh() {
    // The tests write to the model directly, which renders nothing by itself. A harmless Hover
    // message takes the app through its usual update, and the render comes with it.
    app.update(msg::Hover{false});
    settle();
  }
  // Sends the key to the window itself rather than to a child, so it takes the app's own keyboard
  // route. The events are settled on return, and the model and widgets can be checked at once.
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&app.window(), static_cast<Qt::Key>(key), modifiers);
    settle();
  }
  template <typename T = QWidget>
  T* find(const Ctl& control) {
    // Controls are found by the object name derived from them, the same name the focus checks
    // compare. The result is null when no such widget exists, which some tests expect.
    return app.window().findChild<T*>(ui::object_name(control));
  }
  // The live model. `on.model` has been moved from once the constructor is done, so tests read and
  // write through here.
  model::Model& m() { return app.model(); }

  app::model::testing::ModelOn on;
  // Declared before `app`, so it exists before the callback that appends to it and is destroyed
  // after the app that holds that callback.
  model::Effects backend;
  ui::App app;
};

// The first effect of the kind handed to the backend.
template <typename Kind>
const Kind* first_of(const model::Effects& effects) {
  // The pointer returned points into the given list, so it holds until that list is cleared or
  // grows. Null means that no effect of this kind was sent.
  for (const auto& effect : effects) {
    if (const auto* found = std::get_if<Kind>(&effect)) return found;
  }
  return nullptr;
}

// A running job the dialogs can name.
void add_job(model::Model& m, std::uint64_t id = 1) {
  app::jobs::Job job;
  job.id = id;
  job.path = "/home/u/Фото.kstx";
  job.op = core_ops::Op::Extract;
  job.state = app::jobs::job_state::Running{};
  // With 50 of 200 done, the job stands at a quarter, clearly neither fresh nor finished.
  job.total = 200;
  job.done = 50;
  m.jobs.push_back(std::move(job));
  // Raised but never lowered: after job 4, adding job 1 leaves the last id at 4, so an id handed
  // out later does not repeat one in the list.
  m.last_job_id = std::max(m.last_job_id, id);
}

// Opens one dialog of the precedence's list in the model.
void open(model::Model& m, ui::Dialog dialog) {
  // Sets just the one part of the model that the dialog renders from and leaves the others alone,
  // so two calls give two open dialogs. The collision and the summary name job 1, so `add_job` has
  // to come first where that job matters.
  switch (dialog) {
    case ui::Dialog::Collision:
      m.collision = model::CollisionAsk{"a.txt", 0, 1, false};
      break;
    case ui::Dialog::Confirm:
      m.confirm = model::Confirm{model::confirm_kind::ForgetAll{}, {notice(core_log::LogLevel::Warn, "Sure?")}};
      break;
    case ui::Dialog::Master:
      m.master.emplace();
      break;
    case ui::Dialog::Summary:
      m.summary = 1;
      break;
    case ui::Dialog::Picker:
      m.open_picker(app::picker::Mode::Archive);
      break;
    case ui::Dialog::News:
      // The last value marks the news as still loading, with no entries yet.
      m.news = model::NewsDialog{"1.2.0", {}, true};
      break;
    case ui::Dialog::Palette:
      // An empty text still counts as open: the palette is closed when the optional holds nothing,
      // not when its text is empty.
      m.palette = std::string();
      break;
    case ui::Dialog::Volume:
      m.volume_dialog = true;
      break;
    case ui::Dialog::Settings:
      m.settings_open = true;
      break;
  }
}

bool is_open(const model::Model& m, ui::Dialog dialog) {
  switch (dialog) {
    case ui::Dialog::Collision:
      return m.collision.has_value();
    case ui::Dialog::Confirm:
      return m.confirm.has_value();
    case ui::Dialog::Master:
      return m.master.has_value();
    case ui::Dialog::Summary:
      return m.summary.has_value();
    case ui::Dialog::Picker:
      return m.picker.has_value();
    case ui::Dialog::News:
      return m.news.has_value();
    case ui::Dialog::Palette:
      return m.palette.has_value();
    case ui::Dialog::Volume:
      return m.volume_dialog;
    case ui::Dialog::Settings:
      return m.settings_open;
  }
  // Each dialog listed above returns from the switch; this line serves a value outside the list.
  return false;
}

// Clears the dialogs' state directly, without messages, so no effect is sent. The focus goes too,
// otherwise a control of the previous dialog would stay focused in the next case. The jobs stay,
// so one `add_job` serves a whole loop.
void close_all(model::Model& m) {
  m.collision.reset();
  m.confirm.reset();
  m.master.reset();
  m.summary.reset();
  m.picker.reset();
  m.news.reset();
  m.palette.reset();
  m.volume_dialog = false;
  m.settings_open = false;
  m.focus.reset();
}

// Ordered from the highest precedence to the lowest. The pair test takes the position as the rank,
// so a change in the precedence has to be made here too.
constexpr std::array kDialogs = {ui::Dialog::Collision, ui::Dialog::Confirm, ui::Dialog::Master,
                                 ui::Dialog::Summary,   ui::Dialog::Picker,  ui::Dialog::News,
                                 ui::Dialog::Palette,   ui::Dialog::Volume,  ui::Dialog::Settings};

// The view of this layer that a dialog has; none for the dialogs of other screens.
QWidget* view_of(ui::DialogLayer& layer, ui::Dialog dialog) {
  switch (dialog) {
    case ui::Dialog::Collision:
      return &layer.collision();
    case ui::Dialog::Confirm:
      return &layer.confirm();
    case ui::Dialog::Master:
      return &layer.master();
    case ui::Dialog::Summary:
      return &layer.summary();
    case ui::Dialog::News:
      return &layer.news();
    case ui::Dialog::Volume:
      return &layer.volume();
    default:
      // The picker, the palette and the settings end here. Callers must check for null unless
      // their own list keeps to the six dialogs of the layer.
      return nullptr;
  }
}

// The buttons that wear the focus ring now.
QStringList ringed(QWidget& root, float ring) {
  QStringList found;
  for (auto* widget : root.findChildren<QAbstractButton*>()) {
    // `findChildren` selects by Qt's meta object, the cast by the C++ type, so plain Qt buttons
    // without a box of their own are passed over. The width is compared exactly, so `ring` has to
    // be the layout's own focus width and not a rounded copy.
    const auto* button = dynamic_cast<ui::Button*>(widget);
    if (button != nullptr && widget->isVisible() && button->current_box().border.width == ring) {
      found.push_back(widget->objectName());
    }
  }
  return found;
}

// Turns a message into a short text, so that the expectations can be a plain table and a failure
// reads well. For a dialog message the number is the position of its alternative in the variant:
// "Dialog 4" changes if the alternatives are reordered. A message without a case here falls
// through to its own index.
std::string describe(const model::Msg& message) {
  if (const auto* dialog = std::get_if<msg::Dialog>(&message)) return "Dialog " + std::to_string(dialog->msg.index());
  if (const auto* confirm = std::get_if<msg::Confirm>(&message)) return "Confirm " + std::to_string(confirm->answer);
  if (const auto* collision = std::get_if<msg::Collision>(&message)) {
    return "Collision " + std::to_string(static_cast<int>(collision->choice));
  }
  if (const auto* quick = std::get_if<msg::QuickRun>(&message)) return "QuickRun " + quick->preset;
  if (std::holds_alternative<msg::Dismiss>(message)) return "Dismiss";
  if (std::holds_alternative<msg::ForAll>(message)) return "ForAll";
  if (std::holds_alternative<msg::OpenFolder>(message)) return "OpenFolder";
  if (std::holds_alternative<msg::CloseSummary>(message)) return "CloseSummary";
  if (const auto* focus = std::get_if<msg::Focus>(&message)) {
    return focus->ctl ? "Focus " + ui::object_name(*focus->ctl).toStdString() : "Focus none";
  }
  return "message " + std::to_string(message.index());
}

// ---- the layer

TEST(DialogViews, OnlyTheHigherOfTwoShowsAndEscapeClosesOnlyIt) {
  Window window;
  add_job(window.m());
  // Takes each pair once, the higher rank first: nine dialogs give 36 pairs.
  for (std::size_t high = 0; high < kDialogs.size(); ++high) {
    for (std::size_t low = high + 1; low < kDialogs.size(); ++low) {
      SCOPED_TRACE(std::to_string(high) + " over " + std::to_string(low));
      close_all(window.m());
      // The lower one is opened first and the higher one second, always in this order; what
      // decides between them is the model's precedence, which `layers` reports below.
      open(window.m(), kDialogs[low]);
      open(window.m(), kDialogs[high]);
      window.refresh();
      EXPECT_EQ(ui::layers(window.m()).dialog, kDialogs[high]);
      for (const ui::Dialog dialog : kDialogs) {
        // A dialog of another screen has no view here, yet it still counts: with the picker over
        // the news, all six views of the layer must be hidden.
        if (QWidget* view = view_of(window.app.dialogs(), dialog)) {
          EXPECT_EQ(view->isVisible(), dialog == kDialogs[high]) << "dialog " << static_cast<int>(dialog);
        }
      }
      // The key goes through the model, which must close the top dialog alone. The one beneath was
      // open all along and becomes the shown one without being opened again.
      window.key(Qt::Key_Escape);
      EXPECT_FALSE(is_open(window.m(), kDialogs[high]));
      EXPECT_TRUE(is_open(window.m(), kDialogs[low]));
      EXPECT_EQ(ui::layers(window.m()).dialog, kDialogs[low]);
    }
  }
  close_all(window.m());
  window.refresh();
  EXPECT_FALSE(window.app.dialogs().isVisible()) << "no dialog of the layer, no layer over the window";
}

TEST(DialogViews, ABackdropPressClearsTheFocusAndLeavesTheDialogOpen) {
  Window window;
  add_job(window.m());
  for (const ui::Dialog dialog : {ui::Dialog::Collision, ui::Dialog::Confirm, ui::Dialog::Master,
                                  ui::Dialog::Summary, ui::Dialog::News, ui::Dialog::Volume}) {
    SCOPED_TRACE(static_cast<int>(dialog));
    close_all(window.m());
    open(window.m(), dialog);
    // Some control must hold the focus first, or its clearing could not be seen. The last one of
    // the dialog's order is as good as any, and `back` needs that order not to be empty.
    window.m().focus = window.m().focus_order().back();
    window.refresh();
    // The cast is unchecked. It holds because the loop names just the dialogs that `view_of`
    // answers with a view of this layer.
    auto& frame = static_cast<ui::DialogView*>(view_of(window.app.dialogs(), dialog))->frame();
    ASSERT_TRUE(frame.isVisible());
    // The frame covers the window and the sheet lies within it, so a point four pixels from the
    // corner hits the backdrop and not the sheet.
    QTest::mouseClick(&frame, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    settle();
    EXPECT_FALSE(window.m().focus.has_value());
    EXPECT_TRUE(is_open(window.m(), dialog));
  }
}

// Each dialog's controls by name: what a click sends, and one ring for the focused control.
TEST(DialogViews, EveryControlSendsItsMessageAndWearsTheRingAlone) {
  // A scene records the messages in `sent` and does not apply them to the model. The dialog
  // therefore stays open after a click that would close it, and all its controls can be tried in
  // turn.
  ui::testing::Scene scene;
  add_job(scene.model());
  // The summary is shown for a finished job. An extraction that names its output folder gives the
  // folder button something to open.
  scene.model().jobs.back().state =
      app::jobs::job_state::Done{core_ops::Report{core_ops::Op::Extract, core_ops::status::Ok{}, {}, {},
                                                  core_ops::output::Extracted{"/home/u/Фото", false, std::nullopt}}};
  QWidget host;
  auto& layer = *new ui::DialogLayer(scene.emit(), host);
  host.resize(1280, 800);
  host.show();
  struct Case {
    ui::Dialog dialog;
    std::vector<std::pair<Ctl, std::string>> clicks;
  };
  const std::vector<Case> cases = {
      {ui::Dialog::Confirm,
       {{Ctl(CtlKind::ConfirmCancel), "Confirm 0"}, {Ctl(CtlKind::ConfirmGo), "Confirm 1"},
        {Ctl(CtlKind::DialogClose), "Dismiss"}}},
      {ui::Dialog::Collision,
       {{Ctl(CtlKind::CollisionChoice, 0), "Collision 0"}, {Ctl(CtlKind::CollisionChoice, 1), "Collision 1"},
        {Ctl(CtlKind::CollisionChoice, 2), "Collision 2"}, {Ctl(CtlKind::CollisionChoice, 3), "Collision 3"},
        {Ctl(CtlKind::ForAll), "ForAll"}, {Ctl(CtlKind::DialogClose), "Dismiss"}}},
      {ui::Dialog::Volume,
       {{Ctl(CtlKind::VolumePreset, 0), "QuickRun email"}, {Ctl(CtlKind::VolumePreset, 1), "QuickRun cd"},
        {Ctl(CtlKind::VolumePreset, 2), "QuickRun dvd"}, {Ctl(CtlKind::VolumePreset, 3), "QuickRun bluray"},
        {Ctl(CtlKind::DialogClose), "Dismiss"}}},
      {ui::Dialog::News, {{Ctl(CtlKind::NewsClose), "Dismiss"}}},
      {ui::Dialog::Master,
       {{Ctl(CtlKind::MasterCancel), "Dismiss"}, {Ctl(CtlKind::MasterOk), "Dialog 4"},
        {Ctl(CtlKind::DialogClose), "Dismiss"}}},
      {ui::Dialog::Summary,
       {{Ctl(CtlKind::SummaryFolder), "OpenFolder"}, {Ctl(CtlKind::SummaryClose), "CloseSummary"}}},
  };
  const float ring = scene.ctx().layout.focus_width;
  for (const auto& [dialog, clicks] : cases) {
    SCOPED_TRACE(static_cast<int>(dialog));
    close_all(scene.model());
    open(scene.model(), dialog);
    // OK is disabled while the master text is empty, and a disabled button sends nothing when
    // clicked.
    if (dialog == ui::Dialog::Master) scene.model().master->master = model::SecretText("secret");
    layer.render(scene.ctx(), dialog);
    settle();
    QWidget& view = *view_of(layer, dialog);
    for (const auto& [control, expected] : clicks) {
      SCOPED_TRACE(ui::object_name(control).toStdString());
      auto* button = view.findChild<QAbstractButton*>(ui::object_name(control));
      ASSERT_NE(button, nullptr);
      // Cleared before each click, so the count of one below also catches a control that sends its
      // message twice.
      scene.sent.clear();
      QTest::mouseClick(button, Qt::LeftButton);
      ASSERT_EQ(scene.sent.size(), 1u);
      EXPECT_EQ(describe(scene.sent[0]), expected);
    }
    // The model's order of the dialog: each button in it rings alone when focused.
    for (const Ctl& control : scene.model().focus_order()) {
      // Text inputs are in the focus order but are not buttons, so `ringed` cannot report them.
      if (control.kind() == CtlKind::Input) continue;
      SCOPED_TRACE("ring " + ui::object_name(control).toStdString());
      scene.model().focus = control;
      layer.render(scene.ctx(), dialog);
      // The summary's header close and its close button are one control.
      QStringList rings = ringed(view, ring);
      rings.removeDuplicates();
      EXPECT_EQ(rings, QStringList{ui::object_name(control)});
    }
    // Without a focused control no button may keep the ring from the render before.
    scene.model().focus.reset();
    layer.render(scene.ctx(), dialog);
    EXPECT_TRUE(ringed(view, ring).isEmpty());
  }
}

// ---- the collision

TEST(CollisionDialog, KeyLettersFollowTheInterfaceLanguage) {
  // The letters stand in the order of the choices: overwrite, skip, rename, newer. For "uk" they
  // are Cyrillic, so the comparison is of UTF-8 text, where one letter takes more than one byte.
  const std::pair<std::string, std::array<std::string, 4>> cases[] = {
      {"en", {"o", "s", "r", "n"}},
      {"uk", {"п", "н", "і", "е"}},
  };
  for (const auto& [language, letters] : cases) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    open(scene.model(), ui::Dialog::Collision);
    ui::CollisionView view(scene.emit());
    view.resize(1280, 800);
    view.render(scene.ctx());
    for (std::size_t i = 0; i < letters.size(); ++i) {
      EXPECT_EQ(view.choice(i).letter().text().toStdString(), letters[i]);
    }
  }
}

TEST(CollisionDialog, AnEmptyKeyTextGivesAnEmptyPill) {
  ui::testing::Scene scene;
  open(scene.model(), ui::Dialog::Collision);
  ui::CollisionChoice choice(scene.emit());
  // The overload with a given letter is used because the texts of the languages tested above all
  // yield one. An empty letter must leave the pill in place, with at least one small gap of
  // padding on each side.
  choice.render(scene.ctx(), 3, "");
  choice.resize(400, 48);
  choice.show();
  settle();
  EXPECT_TRUE(choice.letter().text().isEmpty());
  EXPECT_TRUE(choice.pill().isVisible());
  EXPECT_GE(choice.pill().width(), 2 * static_cast<int>(scene.ctx().layout.gap_small)) << "the pill keeps its padding";
}

TEST(CollisionDialog, ALetterKeyAnswersTheJobThroughTheModel) {
  // The plain letter answers this one collision; with Shift the same letter answers for all that
  // follow in the job.
  const std::pair<Qt::KeyboardModifiers, bool> cases[] = {{Qt::NoModifier, false}, {Qt::ShiftModifier, true}};
  for (const auto& [modifiers, for_all] : cases) {
    SCOPED_TRACE(for_all);
    Window window;
    add_job(window.m(), 4);
    // Job 4 rather than the usual 1, so that the id in the effect can be traced back to the
    // question.
    window.m().collision = model::CollisionAsk{"a.txt", 0, 4, false};
    window.refresh();
    // Drops what start-up and the refresh sent, so that an effect found below comes from the key.
    window.backend.clear();
    // The character form of `keyClick` is used instead of `Window::key`, because the typed text
    // matters here: it carries 'r' or 'R' as given, together with the modifier.
    QTest::keyClick(&window.app.window(), modifiers == Qt::NoModifier ? 'r' : 'R', modifiers);
    settle();
    const auto* answer = first_of<model::effect::Collision>(window.backend);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(*answer, (model::effect::Collision{4, for_all, core_ops::CollisionChoice::Rename}));
    EXPECT_FALSE(window.m().collision.has_value());
    EXPECT_FALSE(window.app.dialogs().collision().isVisible());
  }
}

TEST(CollisionDialog, GoldensInEnglishAndArabic) {
  // The pictures are compared with an outside tool. A machine without it skips the test instead of
  // failing it.
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    Window window(language);
    add_job(window.m());
    window.m().collision = model::CollisionAsk{"Звіт 2026.pdf", 0, 1, false};
    // A focused choice puts the focus ring into the picture as well.
    window.m().focus = Ctl(CtlKind::CollisionChoice, 2);
    window.refresh();
    EXPECT_TRUE(ui::testing::matches_golden(window.app.window(), "collision", language));
  }
}

// ---- the volume size

// The settings refuse an order that names a preset they lack, so a preset of size 0 is the one
// that a loaded table can leave out.
TEST(VolumeDialog, PresetsOfSizeZeroGiveNoRowAndTheNumbersStayConsecutive) {
  // Replaces the size of "cd" in the default settings with 0. The registry is declared before the
  // window, so it outlives the app that was built from it.
  auto settings = app::model::testing::registry_of(app::model::testing::defaults_with("cd = \"700 MiB\"", "cd = 0"));
  Window window("en", settings);
  window.m().volume_dialog = true;
  window.refresh();
  auto& view = window.app.dialogs().volume();
  ASSERT_EQ(view.rows(), 3u);
  // The usual order is email, cd, dvd, bluray. Without cd, dvd moves from index 2 to index 1 and
  // its key cap from 3 to 2.
  const std::vector<std::string> expected = {"email", "dvd", "bluray"};
  const auto tr = window.app.ctx().tr();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    auto* pill = window.find<ui::kit::Pill>(Ctl(CtlKind::VolumePreset, i));
    ASSERT_NE(pill, nullptr);
    ui::kit::KeyCap* cap = nullptr;
    // The cap and the pill share a row, so the search starts from the pill's parent. It is told
    // apart from the other widgets there by its C++ type.
    for (auto* child : pill->parentWidget()->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<ui::kit::KeyCap*>(child)) cap = found;
    }
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->findChild<QLabel*>()->text().toStdString(), std::to_string(i + 1));
    const std::string size = core_ops::util::human(
        settings.defaults().volumes.presets.at(expected[i]).bytes, window.m().catalog);
    EXPECT_EQ(pill->label().text().toStdString(),
              tr.r("ui.wizard.volume_size", {{"name", tr.r("volume." + expected[i])}, {"size", size}}));
  }
  // The controls are numbered by the rows shown, so with three rows index 3 must not exist.
  EXPECT_EQ(window.find<ui::kit::Pill>(Ctl(CtlKind::VolumePreset, 3)), nullptr);
}

TEST(VolumeDialog, DigitThreeWithAListedArchiveStartsAResplitIntoDvd) {
  Window window;
  // The new volume size applies to the archive that is open, so one has to be listed before the
  // key can start a split.
  window.m().archive = app::model::testing::listed_view("/home/u/big.kstx", {});
  window.m().volume_dialog = true;
  window.refresh();
  window.backend.clear();
  // Digit 3 stands for index 2 of the full preset order email, cd, dvd, bluray, hence dvd.
  window.key(Qt::Key_3);
  const auto* run = first_of<model::effect::Run>(window.backend);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->spec.op, core_ops::Op::Split);
  EXPECT_EQ(run->spec.deliver.volume, core_ops::VolumeChoice::preset("dvd"));
  EXPECT_FALSE(window.m().volume_dialog);
  EXPECT_FALSE(window.app.dialogs().volume().isVisible());
}

// ---- what is new

app::changelog::Entry entry(std::string version, std::vector<std::string> notes) {
  app::changelog::Entry made;
  made.version = std::move(version);
  made.date = app::changelog::Date{2026, 3, 5};
  // Notes are given in English alone; a test that needs another language adds it to the entry.
  made.notes["en"] = std::move(notes);
  return made;
}

// The texts the news list shows, top to bottom.
std::vector<std::string> shown_texts(ui::NewsView& view) {
  // Positions are taken relative to the list inside the scroll area, so scrolling does not change
  // them. Hidden labels are left out, while those merely scrolled out of sight count as visible.
  std::vector<std::pair<int, std::string>> found;
  for (auto* label : view.area().widget()->findChildren<QLabel*>()) {
    if (!label->isVisible()) continue;
    found.emplace_back(label->mapTo(view.area().widget(), QPoint(0, 0)).y(), label->text().toStdString());
  }
  // The sort is stable, so labels at the same height keep the order in which they were found.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (auto& [y, text] : found) texts.push_back(std::move(text));
  return texts;
}

TEST(NewsDialog, TheLoadingLineStandsAboveTheEntriesAndAnEmptyListSaysSo) {
  Window window;
  // Another dialog first: the layer is already shown when the news view makes its entries.
  window.m().volume_dialog = true;
  window.refresh();
  window.m().volume_dialog = false;
  // Entries are present while the loading flag is still set: both have to show, with the loading
  // line first.
  window.m().news = model::NewsDialog{"1.2.0", {entry("1.2.0", {"Faster"}), entry("1.1.0", {"Smaller"})}, true};
  window.refresh();
  auto& view = window.app.dialogs().news();
  auto texts = shown_texts(view);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), window.app.ctx().tr().r("ui.news.loading"));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Faster"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Smaller"), texts.end());
  // Entries made in the render count in the sheet's height: a short list needs no scrolling.
  EXPECT_EQ(view.area().verticalScrollBar()->maximum(), 0);
  EXPECT_GE(view.area().viewport()->height(), view.area().widget()->sizeHint().height());

  // The same view now gets an empty list that is not loading. The exact comparison below also
  // proves that the two earlier entries are no longer shown.
  window.m().news = model::NewsDialog{"1.2.0", {}, false};
  window.refresh();
  texts = shown_texts(view);
  EXPECT_EQ(texts, std::vector<std::string>{window.app.ctx().tr().r("ui.news.empty")});
}

TEST(NewsDialog, NotesInTheInterfaceLanguageElseTheFirstLanguage) {
  Window window("uk");
  auto both = entry("1.2.0", {"Faster"});
  // This entry has notes in both languages, so just the Ukrainian ones may appear. The second
  // entry has no Ukrainian notes and falls back to English.
  both.notes["uk"] = {"Швидше"};
  window.m().news = model::NewsDialog{"1.2.0", {both, entry("1.1.0", {"Smaller"})}, false};
  window.refresh();
  const auto texts = shown_texts(window.app.dialogs().news());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Швидше"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Faster"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Smaller"), texts.end()) << "English is the first language";
}

TEST(NewsDialog, OperationsScrollByARowAndSnapToTheEnds) {
  // The same default registry that `Window` uses, so this row height is also the step the window
  // scrolls by.
  const auto& layout = app::model::testing::fixed_registry().defaults().app.layout;
  using Kind = ui::WidgetOperation::Kind;
  // Kinds 7 and 255 stand for the values without a meaning of their own, which all snap to the end
  // like 3.
  const std::pair<std::uint8_t, ui::WidgetOperation> table[] = {
      {0, {Kind::ScrollBy, -layout.row}}, {1, {Kind::ScrollBy, layout.row}}, {2, {Kind::SnapTo, 0}},
      {3, {Kind::SnapTo, 1}},             {7, {Kind::SnapTo, 1}},            {255, {Kind::SnapTo, 1}}};
  for (const auto& [kind, expected] : table) EXPECT_EQ(ui::widget_operation(kind, layout), expected) << int(kind);

  Window window;
  std::vector<app::changelog::Entry> entries;
  for (int i = 0; i < 30; ++i) entries.push_back(entry("1." + std::to_string(i) + ".0", {"One", "Two", "Three"}));
  window.m().news = model::NewsDialog{"1.29.0", entries, false};
  window.refresh();
  QScrollBar& bar = *window.app.dialogs().news().area().verticalScrollBar();
  // With more than two rows of travel, one step from either end stays clear of the other end, so
  // the exact positions below are not cut short.
  ASSERT_GT(bar.maximum(), 2 * static_cast<int>(layout.row)) << "the list is longer than the room";
  // Goes to the end first, because a step up from the start would change nothing.
  window.app.perform(model::effect::Operation{7});
  EXPECT_EQ(bar.value(), bar.maximum());
  window.app.perform(model::effect::Operation{0});
  EXPECT_EQ(bar.value(), bar.maximum() - static_cast<int>(layout.row));
  window.app.perform(model::effect::Operation{2});
  EXPECT_EQ(bar.value(), 0);
  // The keyboard reaches it through the model.
  window.key(Qt::Key_Down);
  EXPECT_EQ(bar.value(), static_cast<int>(layout.row));
  window.key(Qt::Key_End);
  EXPECT_EQ(bar.value(), bar.maximum());
}

// ---- the master password

TEST(MasterDialog, InputsOfEachModeAndTheOkRule) {
  ui::testing::Scene scene;
  ui::MasterPasswordView view(scene.emit());
  view.resize(1280, 800);
  view.show();
  struct Case {
    // The last flag is the expected result. With change set, an empty master text or an empty
    // current text each makes `ok` false; in the other modes the current text plays no part, and
    // busy makes it false in any mode.
    bool setup, change, master, current, busy, ok;
  };
  // mode × (empty master, empty current, busy)
  const Case cases[] = {
      {true, false, true, false, false, true},   {true, false, false, false, false, false},
      {true, false, true, false, true, false},   {false, false, true, false, false, true},
      {false, false, false, true, false, false}, {false, false, true, false, true, false},
      {false, true, true, true, false, true},    {false, true, true, false, false, false},
      {false, true, false, true, false, false},  {false, true, true, true, true, false},
  };
  for (const auto& c : cases) {
    // The trace gives the flags in the order setup, change, master, current, busy: "01110" is a
    // change with both texts filled in and not busy.
    SCOPED_TRACE(std::to_string(c.setup) + std::to_string(c.change) + std::to_string(c.master) +
                 std::to_string(c.current) + std::to_string(c.busy));
    // A fresh form for each case, so no flag or text carries over. The view is the same throughout
    // and has to drop the inputs of the previous mode.
    auto& form = scene.model().master.emplace();
    form.setup = c.setup;
    form.change = c.change;
    form.busy = c.busy;
    if (c.master) form.master = model::SecretText("m");
    if (c.current) form.current = model::SecretText("c");
    // Set in each case, so that the error line is there to compare the busy line's position with.
    form.error = "Wrong password";
    view.render(scene.ctx());
    settle();
    // The rule and the button are checked separately, as the button could fail to follow the rule.
    EXPECT_EQ(ui::master_ok(form), c.ok);
    auto* ok = view.findChild<QAbstractButton*>(ui::object_name(Ctl(CtlKind::MasterOk)));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->isEnabled(), c.ok);
    // The inputs of the mode, top to bottom.
    std::vector<std::pair<int, std::string>> inputs;
    for (auto* input : view.findChildren<QLineEdit*>()) {
      inputs.emplace_back(input->mapTo(&view, QPoint(0, 0)).y(), input->objectName().toStdString());
      EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    }
    // Sorting by height gives the order on the screen, whatever order the inputs were created in.
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::string> names;
    for (const auto& [y, name] : inputs) names.push_back(name);
    const std::vector<std::string> expected = c.change  ? std::vector<std::string>{"master_current", "master", "master_repeat"}
                                              : c.setup ? std::vector<std::string>{"master", "master_repeat"}
                                                        : std::vector<std::string>{"master"};
    EXPECT_EQ(names, expected);
    // The busy line stands under the error.
    const auto labels = view.findChildren<QLabel*>();
    // -1 means not found, as a label within the view lies at 0 or below the top edge.
    int error_y = -1;
    int busy_y = -1;
    for (auto* label : labels) {
      if (!label->isVisible()) continue;
      if (label->text() == "Wrong password") error_y = label->mapTo(&view, QPoint(0, 0)).y();
      if (label->text().toStdString() == scene.ctx().tr().r("ui.keys.master_busy")) {
        busy_y = label->mapTo(&view, QPoint(0, 0)).y();
      }
    }
    EXPECT_GE(error_y, 0);
    EXPECT_EQ(busy_y >= 0, c.busy);
    if (c.busy) {
      EXPECT_GT(busy_y, error_y);
    }
  }
}

TEST(MasterDialog, EnterSubmitsEvenWhileBusyAndArabicInputsAlignRight) {
  ui::testing::Scene scene("ar");
  ui::MasterPasswordView view(scene.emit());
  auto& form = scene.model().master.emplace();
  // Busy disables OK, yet Enter in the input must still send the same message as OK; what becomes
  // of it is left to the model.
  form.busy = true;
  form.master = model::SecretText("سر");
  view.resize(1280, 800);
  view.render(scene.ctx());
  view.show();
  settle();
  auto* input = view.input(Field::Master);
  ASSERT_NE(input, nullptr);
  // `visualAlignment` resolves the alignment against the layout direction: left in a right-to-left
  // widget means the right side on screen. Comparing the raw flag would miss that.
  EXPECT_TRUE((QStyle::visualAlignment(input->layoutDirection(), input->alignment()) & Qt::AlignRight) != 0);
  scene.sent.clear();
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_FALSE(scene.sent.empty());
  EXPECT_EQ(describe(scene.sent.front()), "Dialog 4");
}

TEST(MasterDialog, AfterCancelNoLineEditHoldsTheTypedText) {
  Window window;
  window.m().master.emplace().setup = true;
  // Set before the render that creates the input, so the focus has to be handed on to a widget
  // that did not exist when the model asked for it.
  window.m().focus = Ctl::input(Field::Master);
  window.refresh();
  auto* input = window.app.dialogs().master().input(Field::Master);
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->hasFocus()) << "the model's focus reaches the new input";
  QTest::keyClicks(input, "hunter2");
  settle();
  EXPECT_EQ(window.m().master->master.view(), "hunter2") << "typing reaches the model";
  // Both inputs of the setup form now hold the text, so both have to go.
  QTest::keyClicks(window.app.dialogs().master().input(Field::MasterRepeat), "hunter2");
  auto* cancel = window.find<QAbstractButton>(Ctl(CtlKind::MasterCancel));
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  settle();
  EXPECT_FALSE(window.m().master.has_value());
  // `input` points to a destroyed widget from here on and must not be used; the view is asked
  // again instead.
  EXPECT_EQ(window.app.dialogs().master().input(Field::Master), nullptr);
  for (auto* edit : window.app.window().findChildren<QLineEdit*>()) {
    EXPECT_EQ(dynamic_cast<ui::SecretInput*>(edit), nullptr) << "the inputs are destroyed";
  }
  // The second pass covers the line edits of the rest of the window, which may live on but must
  // not hold the text.
  for (auto* edit : window.app.window().findChildren<QLineEdit*>()) {
    EXPECT_FALSE(edit->text().contains("hunter2")) << edit->objectName().toStdString();
  }
}

}  // namespace dialogs_view_testing
