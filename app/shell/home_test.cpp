// The main window's welcome page: each control's message, focus rings, renders that leave
// nothing behind, and the screens as drawn.
#include "app/shell/home.hpp"
#include "app/shell/keys.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTest>

#include <algorithm>

namespace {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;

// The recent archives of the welcome page, named after the sample archives; the last one is
// gone from the disk.
const std::vector<std::string> kRecent = {"/home/u/Проєкт осінь.kstx", "/home/u/Фото 2026.kstx",
                                          "/home/u/Документи.kstx"};

// Leaves the model in the simple view with the first run behind it, the state in which the base
// layer shows the welcome page. Only two of the three recent paths get a file, so the third row is
// drawn without a size.
void prepare(ui::testing::Scene& scene) {
  scene.model().state.view = "simple";
  scene.model().first_run = false;
  scene.model().state.recent = kRecent;
  scene.files().add_file(kRecent[0], 1'500'000);
  scene.files().add_file(kRecent[1], 2'600'000);
}

// A welcome page at the golden size, shown and laid out.
struct Shown {
  // Sized and rendered before it is shown, so the first layout already works with the final texts
  // at 1280 by 800.
  explicit Shown(ui::testing::Scene& scene) : view(scene.emit()) {
    view.resize(1280, 800);
    view.render(scene.ctx());
    view.show();
    settle();
  }
  void render(ui::testing::Scene& scene) {
    view.render(scene.ctx());
    settle();
  }
  // Handling a layout or resize event can post further events, so one pass may leave some waiting.
  // Three passes let the geometry come to rest before a test reads it.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Looks a widget up by the object name made from the control. It returns null when there is none
  // of that name or when it is not a T, which the tests also use to show that a row is gone.
  template <typename T = QWidget>
  T* find(const Ctl& control) {
    return view.findChild<T*>(ui::object_name(control));
  }

  ui::HomeView view;
};

// Turns a message into text so that a failed comparison can be read. Kinds without a branch give
// only their index in the variant, so two of them with different contents look the same here.
std::string describe(const app::model::Msg& message) {
  if (const auto* action = std::get_if<msg::Action>(&message)) return "Action " + std::to_string(action->id);
  if (const auto* key = std::get_if<msg::Key>(&message)) return "Key " + std::to_string(key->value);
  if (const auto* recent = std::get_if<msg::OpenRecent>(&message)) return "OpenRecent " + std::to_string(recent->index);
  return "message " + std::to_string(message.index());
}

TEST(WelcomeWindow, EveryControlSendsItsMessage) {
  ui::testing::Scene scene;
  prepare(scene);
  Shown shown(scene);
  // The message the palette button builds from the default key: the character k with the Command
  // bit set.
  const std::string palette_key = std::to_string('k' | ui::keys::kCommand);
  const std::pair<Ctl, std::string> cases[] = {
      {Ctl(CtlKind::Action, 0), "Action 0"},     {Ctl(CtlKind::Action, 2), "Action 2"},
      {Ctl(CtlKind::Action, 1), "Action 1"},     {Ctl(CtlKind::Action, 3), "Action 3"},
      {Ctl(CtlKind::Commands), "Key " + palette_key},
      {Ctl(CtlKind::PickFiles), "Action 5"},     {Ctl(CtlKind::OpenArchive), "Action 4"},
      {Ctl(CtlKind::Recent, 0), "OpenRecent 0"}, {Ctl(CtlKind::Recent, 1), "OpenRecent 1"},
      {Ctl(CtlKind::Recent, 2), "OpenRecent 2"},
  };
  for (const auto& [control, expected] : cases) {
    SCOPED_TRACE(ui::object_name(control).toStdString());
    auto* button = shown.find<QAbstractButton>(control);
    ASSERT_NE(button, nullptr);
    // Cleared for each control, so that exactly one message must come from this click and sent[0]
    // is that one.
    scene.sent.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(scene.sent.size(), 1u);
    EXPECT_EQ(describe(scene.sent[0]), expected);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << "buttons take no focus of the toolkit's";
  }
  // The shortcut reads as this system writes it.
  EXPECT_NE(shown.view.top_bar().findChildren<QLabel*>().size(), 0);
  bool shortcut = false;
  // Goes through all the labels of the bar, because the shortcut's label has no name to find it
  // by. The text must match as a whole.
  for (const auto* label : shown.view.top_bar().findChildren<QLabel*>()) shortcut |= label->text() == "Ctrl+K";
  EXPECT_TRUE(shortcut);

  // A control without a message is disabled and sends nothing.
  ui::kit::Button silent(scene.emit());
  // A button outside the window, given nullopt for its message. This is how the top bar turns off
  // an action that cannot run on the open archive.
  silent.render(scene.ctx(), "Nothing", Ctl(CtlKind::PickFiles), std::nullopt, ui::kit::Tone::Primary,
                ui::kit::Size::Large, ui::kit::Width::shrink());
  silent.show();
  scene.sent.clear();
  QTest::mouseClick(&silent, Qt::LeftButton);
  EXPECT_FALSE(silent.isEnabled());
  EXPECT_TRUE(scene.sent.empty());
}

// A ring is recognised by its border width, which equals the layout's focus width only on the
// focused button. The names of all ringed buttons are collected and compared with a list of one,
// so a missing ring and a second one both fail.
TEST(WelcomeWindow, OneRingForTheFocusedControl) {
  ui::testing::Scene scene;
  prepare(scene);
  Shown shown(scene);
  const float ring = scene.ctx().layout.focus_width;
  const Ctl controls[] = {Ctl(CtlKind::Action, 0), Ctl(CtlKind::Action, 1), Ctl(CtlKind::Action, 2),
                          Ctl(CtlKind::Action, 3), Ctl(CtlKind::Commands),   Ctl(CtlKind::PickFiles),
                          Ctl(CtlKind::OpenArchive), Ctl(CtlKind::Recent, 0), Ctl(CtlKind::Recent, 1),
                          Ctl(CtlKind::Recent, 2)};
  for (const auto& control : controls) {
    SCOPED_TRACE(ui::object_name(control).toStdString());
    scene.model().focus = control;
    shown.render(scene);
    QStringList ringed;
    for (auto* widget : shown.view.findChildren<QAbstractButton*>()) {
      const auto* button = dynamic_cast<ui::Button*>(widget);
      // The search is by Qt's base class, while the drawn box belongs to ui::Button, hence the
      // cast and its null test.
      if (button != nullptr && button->current_box().border.width == ring) ringed.push_back(button->objectName());
    }
    EXPECT_EQ(ringed, QStringList{ui::object_name(control)});
  }
  // Without a focused control no button may keep the ring of the last step, here the one on the
  // third recent row.
  scene.model().focus.reset();
  shown.render(scene);
  for (auto* widget : shown.view.findChildren<QAbstractButton*>()) {
    EXPECT_NE(dynamic_cast<ui::Button*>(widget)->current_box().border.width, ring) << widget->objectName().toStdString();
  }
}

// One window is drawn with state A and then with B, a second one with B only, and both must look
// the same. Whatever a render forgets to reset, such as a colour, a margin or a row, shows as a
// difference between them.
TEST(WelcomeWindow, ARenderLeavesNothingOfTheModelBefore) {
  ui::testing::Scene scene;
  prepare(scene);
  // A: files dragged over, three recent archives, an open error, a focused recent row.
  scene.model().hover = true;
  scene.model().open_error = "The archive could not be opened";
  scene.model().focus = Ctl(CtlKind::Recent, 2);
  Shown before(scene);
  EXPECT_EQ(before.find(Ctl(CtlKind::Recent, 2)) != nullptr, true);
  // B: no drag, one recent archive, no error, no focus.
  scene.model().hover = false;
  scene.model().open_error.reset();
  scene.model().focus.reset();
  // The one archive left was second before, so row 0 must take over its name and size while the
  // other two rows go.
  scene.model().state.recent = {kRecent[1]};
  before.render(scene);
  Shown fresh(scene);
  EXPECT_EQ(before.find(Ctl(CtlKind::Recent, 1)), nullptr) << "the rows follow the list";
  EXPECT_EQ(ui::testing::drawn(before.view), ui::testing::drawn(fresh.view));
}

TEST(WelcomeWindow, RecentNamesShowTheirControlAndBidiCharacters) {
  ui::testing::Scene scene;
  prepare(scene);
  // The first name holds the character that turns the text direction and the second a line break.
  // Shown raw, the first could make a file name read as another one, and the second would break
  // the row.
  scene.model().state.recent = {"/home/u/rlo\u202Etxt.kstx", "/home/u/two\nlines.kstx"};
  Shown shown(scene);
  std::vector<std::string> texts;
  for (const Ctl control : {Ctl(CtlKind::Recent, 0), Ctl(CtlKind::Recent, 1)}) {
    auto* row = shown.find(control);
    ASSERT_NE(row, nullptr);
    // A row has one label for the name and one for the size, so the texts of both rows are
    // collected and searched for the expected names.
    for (const auto* label : row->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "rlo\\u{202e}txt.kstx"), texts.end()) << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "two\\nlines.kstx"), texts.end()) << ::testing::PrintToString(texts);
}

// In the smallest window, a long recent list gives up its oldest rows (then itself): the drop
// zone's buttons and every row shown keep their whole height and text.
TEST(WelcomeWindow, ASmallWindowShowsTheRecentRowsThatFit) {
  ui::testing::Scene scene;
  prepare(scene);
  std::vector<std::string> recent;
  for (int i = 0; i < 8; ++i) recent.push_back("/home/u/archive " + std::to_string(i) + ".kstx");
  scene.model().state.recent = recent;
  // The same eight archives are tried in a high and in a low window. The high one must show them
  // all, so that the missing rows in the low one can only come from its height.
  for (const QSize size : {QSize(1280, 800), QSize(720, 520)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "×" + std::to_string(size.height()));
    ui::testing::HomeWindow shown(scene, size);
    QCoreApplication::processEvents();
    std::size_t rows = 0;
    for (std::size_t i = 0; i < recent.size(); ++i) {
      auto* row = shown.window->findChild<QWidget*>(ui::object_name(Ctl(CtlKind::Recent, i)));
      // Rows that do not fit are hidden, not deleted, so each of the eight must be found in both
      // windows.
      ASSERT_NE(row, nullptr);
      if (!row->isVisibleTo(shown.window.get())) continue;
      ++rows;
      // A row squeezed by the layout would be lower than its size hint. The test asks for fewer
      // rows, not for smaller ones.
      EXPECT_GE(row->height(), row->sizeHint().height()) << i;
    }
    for (const Ctl control : {Ctl(CtlKind::PickFiles), Ctl(CtlKind::OpenArchive)}) {
      auto* button = shown.window->findChild<QWidget*>(ui::object_name(control));
      ASSERT_NE(button, nullptr);
      EXPECT_GE(button->height(), button->sizeHint().height());
    }
    EXPECT_EQ(ui::testing::cut_texts(*shown.window), std::vector<std::string>{});
    if (size.height() == 800) {
      EXPECT_EQ(rows, recent.size());
    } else {
      EXPECT_LT(rows, recent.size());
    }
  }
}

TEST(WelcomeWindow, DragOverSwitchesTitleTileAndFrame) {
  ui::testing::Scene scene;
  prepare(scene);
  Shown shown(scene);
  const auto& p = scene.ctx().pal;
  auto& drop = shown.view.welcome().drop();
  EXPECT_EQ(drop.box().background, p.surface);
  // The frame's document is searched for the border colour by its red part only, written as two
  // hex digits after the number sign: a red of 0.8 gives 204 and so "#CC".
  EXPECT_NE(drop.frame().document().find(fmt::format("#{:02X}", static_cast<int>(std::lround(p.border.r * 255)))),
            std::string::npos);
  scene.model().hover = true;
  shown.render(scene);
  // drop refers to the same widget as before the render, so this reads the box that the second
  // render put in place.
  EXPECT_EQ(drop.box().background, p.accent_soft);
  EXPECT_NE(drop.frame().document().find("#A34A25"), std::string::npos) << "the accent";
  bool active = false;
  for (const auto* label : drop.findChildren<QLabel*>()) {
    active |= label->text().toStdString() == scene.model().registry.messages().text("ui.home.drop_active");
  }
  EXPECT_TRUE(active);
}

TEST(WelcomeWindow, ExtractIsPrimaryOnlyWhileTheArchiveIsListed) {
  ui::testing::Scene scene;
  prepare(scene);
  ui::TopBar bar(scene.emit());
  // Draws the bar anew at each call and then returns the box of the extract button, so a change to
  // the model takes effect just by calling this again.
  const auto extract_box = [&] {
    bar.render(scene.ctx());
    return bar.findChild<ui::Button*>(ui::object_name(Ctl(CtlKind::Action, 2)))->current_box();
  };
  const auto& p = scene.ctx().pal;
  EXPECT_NE(extract_box().background, p.accent) << "no archive";
  scene.model().archive = app::model::testing::listed_view("/home/u/a.kstx", {});
  EXPECT_EQ(extract_box().background, p.accent);
  const std::pair<const char*, app::model::ArchiveStatus> others[] = {
      {"loading", app::model::archive_status::Loading{}},
      {"locked", app::model::archive_status::Locked{}},
      {"failed", app::model::archive_status::Failed{}},
  };
  for (const auto& [name, status] : others) {
    SCOPED_TRACE(name);
    // Only the status changes while the archive stays open, which shows that an open archive alone
    // does not make the button primary.
    scene.model().archive->status = status;
    EXPECT_NE(extract_box().background, p.accent);
  }
  // The advanced view keeps all four Plain.
  scene.model().archive->status = app::model::archive_status::Listed{};
  // The status is back to listed, so the view is the only thing left that can keep the button
  // plain.
  scene.model().state.view = "advanced";
  EXPECT_NE(extract_box().background, p.accent);
  EXPECT_FALSE(ui::simple_view(scene.model()));
}

TEST(WelcomeWindow, GoldensInEnglishAndArabic) {
  // The pictures are compared with an external program. Where it is missing the test is skipped,
  // not failed.
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    prepare(scene);
    ui::testing::GroundedWindow grounded(scene);
    (void)grounded.show(new ui::HomeView(scene.emit()));
    QWidget& window = grounded.window();
    EXPECT_TRUE(ui::testing::matches_golden(window, "welcome", language));
    if (language == "ar") {
      // Every text lines up on the right.
      for (const auto* label : window.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        // Qt stores an alignment relative to the reading direction. visualAlignment turns it into
        // the side really used: a label aligned left comes out as right when its layout runs from
        // right to left.
        EXPECT_TRUE((QStyle::visualAlignment(label->layoutDirection(), label->alignment()) & Qt::AlignRight) != 0)
            << label->text().toStdString();
      }
    }
  }
}

}  // namespace
