// The in-app file picker's dialog: the rows of a real folder, the modes' buttons and texts, a
// failed open, every control's message and focus ring, the keyboard's cursor kept in sight, and
// the screen as drawn.
#include "app/model/key.hpp"
#include "app/probe/system.hpp"
#include "app/shell/names.hpp"
#include "app/shell/picker_view.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <fstream>

namespace picker_view_tests {
namespace {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;
using app::picker::Mode;

// A folder of the test's own under the build tree, emptied first.
std::filesystem::path fresh_tree(std::string_view name) {
  // Each test needs a name of its own, since a shared one would delete another test's files.
  // Removing a tree that does not exist is not an error.
  const auto tree = ui::testing::work_dir() / std::string(name);
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree);
  return tree;
}

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// picker lists the folder.
void write(const std::filesystem::path& path, std::string_view bytes) { std::ofstream(path) << bytes; }

// Holds the scene by reference and draws the view from it. Changes to the model become visible
// only after `render()`, so tests alternate between the two. The scene must outlive this object.
struct Shown {
  explicit Shown(ui::testing::Scene& on) : scene(on), view(on.emit()) {
    view.resize(1280, 800);
    view.render(on.ctx());
    view.show();
    settle();
  }
  void render() {
    view.render(scene.ctx());
    settle();
  }
  static void settle() {
    // Handling one event can post others, such as a layout request followed by a repaint, so a
    // single pass may not be enough.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  QStringList names() {
    QStringList out;
    // Reads through the model's display role, so the names are the ones the list shows and not the
    // raw file names.
    for (int i = 0; i < view.rows().rowCount(); ++i) out.push_back(view.rows().index(i).data().toString());
    return out;
  }
  // Returns the first visible widget of that name and type, or null. Close and Cancel share a
  // name, so a search for it yields whichever comes first.
  template <typename T = QWidget>
  T* find(const Ctl& control) {
    // By name, then by type: the shell's widgets have no meta-object of their own.
    for (QWidget* widget : view.findChildren<QWidget*>(ui::object_name(control))) {
      auto* found = dynamic_cast<T*>(widget);
      if (found != nullptr && found->isVisibleTo(&view)) return found;
    }
    return nullptr;
  }
  bool shows(const std::string& text) {
    for (const auto* label : view.findChildren<QLabel*>()) {
      // Labels may carry a right-to-left mark (U+200F) in their text; it is removed so that
      // callers can compare with the plain message.
      if (label->isVisibleTo(&view) && label->text().remove(QChar(0x200F)).toStdString() == text) return true;
    }
    return false;
  }
  std::string text(std::string_view key) { return scene.model().registry.messages().text(key); }

  ui::testing::Scene& scene;
  ui::PickerView view;
};

TEST(PickerView, RowsOfARealFolderModesAndFailures) {
  const auto tree = fresh_tree("picker-rows");
  // Created out of order and with names differing only in case, so the expected list proves
  // sorting, not creation order. This needs a file system that tells "A" from "a".
  write(tree / "b", "bb");
  write(tree / ".hidden", "h");
  std::filesystem::create_directory(tree / "A");
  write(tree / "a", "a");
  std::filesystem::create_directory(tree / "B");
  // The target is never created, which makes the link dangling.
  std::filesystem::create_symlink(tree / "gone", tree / "dangling");
  std::filesystem::create_directory(tree / "empty");
  ui::testing::Scene scene;
  const app::probe::System files(scene.model().registry);
  scene.model().picker = app::picker::Picker::create(files, Mode::Files, tree);
  Shown shown(scene);
  EXPECT_EQ(shown.names(), (QStringList{"A", "B", "empty", "a", "b"}))
      << "folders first, case folded only for the order, hidden names and dangling links left out";
  EXPECT_TRUE(shown.shows(scene.ctx().tr().r("ui.picker.selected", {{"count", 0}})));
  EXPECT_TRUE(shown.find(Ctl(CtlKind::PickerChoose))->isEnabled()) << "the cursor row counts";
  EXPECT_TRUE(shown.shows(shown.text("ui.picker.files")));
  EXPECT_TRUE(shown.shows(tree.string()));

  // An empty folder: the empty text, Choose disabled.
  scene.model().picker->open(files, tree / "empty");
  shown.render();
  EXPECT_TRUE(shown.shows(shown.text("ui.picker.empty")));
  EXPECT_FALSE(shown.view.list().isVisibleTo(&shown.view));
  EXPECT_FALSE(shown.find(Ctl(CtlKind::PickerChoose))->isEnabled());

  // A failed open keeps the rows and shows the error.
  scene.model().picker->open(files, tree);
  // The full folder is opened again first, so that the failed open has five rows to keep; coming
  // from the empty folder there would be none.
  scene.model().picker->open(files, tree / "missing");
  shown.render();
  EXPECT_EQ(shown.names().size(), 5);
  ASSERT_TRUE(scene.model().picker->error().has_value());
  EXPECT_TRUE(shown.shows(*scene.model().picker->error()));

  // Folder mode: folders only, "choose this folder" always enabled, no count.
  scene.model().picker = app::picker::Picker::create(files, Mode::Folder, tree / "empty");
  shown.render();
  EXPECT_TRUE(shown.shows(shown.text("ui.picker.choose_folder")));
  EXPECT_TRUE(shown.find(Ctl(CtlKind::PickerChoose))->isEnabled());
  EXPECT_FALSE(shown.shows(scene.ctx().tr().r("ui.picker.selected", {{"count", 0}})));
  scene.model().picker->open(files, tree);
  shown.render();
  EXPECT_EQ(shown.names(), (QStringList{"A", "B", "empty"}));
  // No picker: nothing shown.
  scene.model().picker.reset();
  shown.render();
  EXPECT_FALSE(shown.view.isVisible());
  // A fatal check above returns before this line; the leftovers are then cleared by `fresh_tree`
  // on the next run.
  std::filesystem::remove_all(tree);
}

TEST(PickerView, EveryControlSendsItsMessageAndWearsTheRing) {
  ui::testing::Scene scene;
  scene.files().add_folder("/home/u/docs");
  scene.files().add_file("/home/u/a.txt", 1500);
  scene.model().picker = app::picker::Picker::create(scene.model().probe(), Mode::Files, "/home/u");
  Shown shown(scene);
  const float ring = scene.ctx().layout.focus_width;
  // The numbers are positions in the picker message variant, for example 4 for `Choose` and 5 for
  // `Close`. Reordering that variant means changing them here.
  const std::pair<CtlKind, std::size_t> buttons[] = {
      {CtlKind::PickerUp, 2}, {CtlKind::PickerHome, 3}, {CtlKind::PickerClose, 5}, {CtlKind::PickerChoose, 4}};
  for (const auto& [kind, sends] : buttons) {
    const Ctl control(kind);
    SCOPED_TRACE(ui::object_name(control).toStdString());
    auto* button = shown.find<ui::Button>(control);
    ASSERT_NE(button, nullptr);
    // The focus is set and then cleared with a render after each, which shows that the ring
    // follows the model in both directions.
    scene.model().focus = control;
    shown.render();
    EXPECT_EQ(button->current_box().border.width, ring);
    scene.model().focus.reset();
    shown.render();
    EXPECT_NE(button->current_box().border.width, ring);
    scene.sent.clear();
    // The click is only recorded and not applied, so the picker stays open after Close and the
    // remaining buttons can be tried.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(scene.sent.size(), 1u);
    // `std::get` throws if the message is not a picker message, which fails the test as well.
    EXPECT_EQ(std::get<msg::Picker>(scene.sent[0]).msg.index(), sends);
  }
  // The focus order's controls are all there.
  for (const Ctl& control : scene.model().focus_order()) {
    EXPECT_NE(shown.find(control), nullptr) << ui::object_name(control).toStdString();
  }
  // The list: its frame rings while it holds the focus; a press toggles, a double click activates.
  EXPECT_NE(shown.view.list_frame().box().border.width, ring);
  scene.model().focus = Ctl(CtlKind::PickerList);
  shown.render();
  EXPECT_EQ(shown.view.list_frame().box().border.width, ring);
  EXPECT_TRUE(shown.view.paint().focused);
  auto& list = shown.view.list();
  // Folders come first, so row 1 is `a.txt`. The rectangle is in viewport coordinates, which is
  // why the events go to the viewport and not to the list.
  const QPoint second = list.visualRect(list.model()->index(1, 0)).center();
  scene.sent.clear();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, second);
  // Only the first and last messages matter, so the check does not depend on how many presses the
  // simulated double click brings with it.
  ASSERT_GE(scene.sent.size(), 2u);
  EXPECT_EQ(std::get<app::model::picker_msg::Toggle>(std::get<msg::Picker>(scene.sent.front()).msg).row, 1u);
  EXPECT_EQ(std::get<app::model::picker_msg::Activate>(std::get<msg::Picker>(scene.sent.back()).msg).row, 1u);
  // The selection shows in the count.
  scene.model().picker->toggle(1);
  shown.render();
  EXPECT_TRUE(shown.shows(scene.ctx().tr().r("ui.picker.selected", {{"count", 1}})));
  EXPECT_TRUE(shown.view.paint().selection.contains("/home/u/a.txt"));
}

TEST(PickerView, ArrowKeysMoveTheCursorAndKeepItInSight) {
  ui::testing::Scene scene;
  // All numbers have three digits, f100 to f139, so the order by name is also the numeric order
  // and row `n` is file 100 + `n`.
  for (int i = 0; i < 40; ++i) scene.files().add_file("/home/u/f" + std::to_string(100 + i), 10);
  scene.model().first_run = false;
  scene.model().picker = app::picker::Picker::create(scene.model().probe(), Mode::Files, "/home/u");
  scene.model().focus = Ctl(CtlKind::PickerList);
  Shown shown(scene);
  auto& list = shown.view.list();
  const auto in_sight = [&] {
    const QRect row = list.visualRect(list.model()->index(static_cast<int>(scene.model().picker->cursor()), 0));
    // The whole row must lie inside the viewport; one cut off at an edge does not count as in
    // sight.
    return list.viewport()->rect().contains(row);
  };
  // From row 0, 25 steps down reach 25, and 20 steps up from there reach 5. Going both ways tests
  // scrolling towards each end.
  for (const auto& [key, times, cursor] : {std::tuple{app::model::key::kDown, 25, 25u},
                                           std::tuple{app::model::key::kUp, 20, 5u}}) {
    // All the keys are handled before the single render, so the list has to jump to the final
    // cursor rather than follow it row by row.
    for (int i = 0; i < times; ++i) (void)scene.model().update(msg::Key{key});
    shown.render();
    EXPECT_EQ(scene.model().picker->cursor(), cursor);
    EXPECT_TRUE(in_sight()) << "cursor " << cursor;
  }
}

TEST(PickerView, GoldensInEnglishAndArabic) {
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    scene.files().add_folder("/home/u/Документи");
    scene.files().add_folder("/home/u/Фото");
    scene.files().add_file("/home/u/Проєкт осінь.kstx", 1'500'000);
    scene.files().add_file("/home/u/report.pdf", 240'000);
    scene.files().add_file("/home/u/notes.txt", 1'200);
    scene.model().picker = app::picker::Picker::create(scene.model().probe(), Mode::Files, "/home/u");
    // The two folders take rows 0 and 1, so rows 3 and 2 are files and the picture shows two
    // chosen rows with their sizes.
    scene.model().picker->toggle(3);
    scene.model().picker->toggle(2);
    scene.model().focus = Ctl(CtlKind::PickerList);
    ui::testing::GroundedWindow grounded(scene);
    auto* view = grounded.show(new ui::PickerView(scene.emit()));
    view->render(scene.ctx());
    // Lets pending layout and paint events run, so that the picture is taken of the finished
    // screen.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(ui::testing::matches_golden(grounded.window(), "picker", language));
  }
}

}  // namespace
}  // namespace picker_view_tests
