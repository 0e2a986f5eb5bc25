// The command palette: its rows for a query, what each row and key sends, the highlight, the
// shortcut that opens it with the keyboard in its input, and the screen as drawn.
#include "app/shell/palette_view.hpp"
#include "app/shell/screen_test_support.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

namespace palette_test {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;
using app::actions::Availability;

// The scene with the palette open on `text`.
ui::testing::Scene& opened(ui::testing::Scene& scene, std::string text) {
  // The scene is prepared before any view exists, and the same reference is returned so the call
  // can sit inside a constructor's argument.
  scene.model().first_run = false;
  // An empty `text` still opens the palette: closed means an optional without a value, not an
  // empty string.
  scene.model().palette = std::move(text);
  return scene;
}

// Opens the palette in the scene while the base class's argument is being evaluated, so the view's
// first drawing already has the query and its rows can be read straight after construction.
struct Palette : ui::testing::ShownView<ui::PaletteView> {
  explicit Palette(ui::testing::Scene& on, std::string text = {}) : ShownView(opened(on, std::move(text))) {}
  // Works out the expected rows from the model alone, so a test can compare `items()[i]` with the
  // view's row `i`. The result is a snapshot: call it again after changing the query, the registry
  // or the context.
  [[nodiscard]] std::vector<app::actions::Item> items() const {
    return app::actions::filter(scene.model().palette.value_or(""), scene.model().context(), scene.model().registry);
  }
};

std::string text_of(const QLabel& label) { return label.text().toStdString(); }

TEST(PaletteView, RowsAvailableFirstWithTheirEndsAndTheDescriptionOnlyWhenHighlighted) {
  ui::testing::Scene scene;
  Palette palette(scene);
  const auto items = palette.items();
  // Fatal on purpose, because the loop below indexes the rows by item and must not run on a
  // shorter list. The number is what an empty query gives in this scene, and the next test expects
  // it too.
  ASSERT_EQ(palette.view.rows().size(), 27u);
  const auto& p = scene.ctx().pal;
  const auto& messages = scene.model().registry.messages();
  // Latches at the first row that is not available. For available, off, available the third row
  // fails the check below, since `seen_off` is already true there.
  bool seen_off = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].label);
    auto& row = *palette.view.rows()[i];
    EXPECT_EQ(text_of(row.label()), items[i].label);
    const bool available = items[i].availability == Availability::Available;
    EXPECT_FALSE(available && seen_off) << "available rows come first";
    seen_off = seen_off || !available;
    EXPECT_EQ(row.label().palette().color(QPalette::WindowText), ui::to_qcolor(available ? p.ink : p.faint));
    EXPECT_EQ(text_of(row.end_text()), available ? items[i].section : messages.text("ui.palette.off"));
    // `isVisibleTo(&row)` asks whether the badge would show if its row did, so rows scrolled out
    // of the list are judged correctly too.
    EXPECT_FALSE(row.badge().isVisibleTo(&row));
    // Nothing has moved the highlight, so row 0 holds it; the other rows must hide their
    // description even when they have one.
    EXPECT_EQ(row.desc().isVisibleTo(&row), i == 0 && items[i].desc.has_value());
    EXPECT_EQ(row.label().font().weight(), i == 0 ? scene.ctx().font_medium.weight() : scene.ctx().font_regular.weight());
  }
  // These two guard the test itself: the first allows the dereference below, the second ensures
  // that row 1 had a description to hide in the loop above.
  ASSERT_TRUE(items[0].desc.has_value()) << "compress has a description";
  ASSERT_TRUE(items[1].desc.has_value()) << "send has one as well, shown only when highlighted";
  EXPECT_EQ(text_of(palette.view.rows()[0]->desc()), *items[0].desc);
  // Without an unavailable row the order check in the loop would have passed without testing
  // anything.
  EXPECT_TRUE(seen_off);

  // An unavailable row still sends its run; the model runs nothing for it.
  const auto off = static_cast<std::size_t>(
      std::find_if(items.begin(), items.end(), [](const auto& item) { return item.availability == Availability::Off; }) -
      items.begin());
  // Drops whatever was sent earlier, so the count of one belongs to this click alone.
  scene.sent.clear();
  QTest::mouseClick(palette.view.rows()[off], Qt::LeftButton);
  ASSERT_EQ(scene.sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<msg::PaletteRun>(scene.sent[0]));
  EXPECT_EQ(std::get<msg::PaletteRun>(scene.sent[0]).row, off);
  // The scene only records messages, so the model sees the run when it is handed over here. The
  // message is moved from, which is why its row is read before.
  const auto effects = scene.model().update(std::move(scene.sent[0]));
  EXPECT_TRUE(effects.empty());
  EXPECT_TRUE(scene.model().palette.has_value()) << "the palette stays open";
}

TEST(PaletteView, LaterBadgeEmptyListAndAHighlightPastTheList) {
  ui::testing::Scene scene;
  // Replaced before the palette is built, because both the view and `items()` read the registry.
  scene.model().registry = app::model::testing::registry_of(
      app::model::testing::defaults_with("later = []", "later = [\"join_volumes\"]"));
  scene.set_language("en");
  Palette palette(scene);
  const auto items = palette.items();
  const auto later = std::find_if(items.begin(), items.end(),
                                  [](const auto& item) { return item.action == app::actions::Action::JoinVolumes; });
  ASSERT_NE(later, items.end());
  ASSERT_EQ(later->availability, Availability::Later);
  // The view draws one row per item in the same order, so the distance from the start of the items
  // is the row's index.
  auto& row = *palette.view.rows()[static_cast<std::size_t>(later - items.begin())];
  EXPECT_TRUE(row.badge().isVisibleTo(&row));
  EXPECT_FALSE(row.end_text().isVisibleTo(&row));

  EXPECT_FALSE(palette.view.empty().isVisibleTo(&palette.view));
  // A query that no action matches must leave no rows and bring up the empty text, which was
  // hidden just before.
  scene.model().palette = "zzz";
  palette.render();
  EXPECT_TRUE(palette.view.rows().empty());
  EXPECT_TRUE(palette.view.empty().isVisibleTo(&palette.view));
  EXPECT_EQ(text_of(palette.view.empty()), scene.model().registry.messages().text("ui.palette.empty"));

  scene.model().palette = "";
  // Valid rows are 0 to 26, so 40 points past the end. Drawing has to cope by highlighting
  // nothing, not by falling back to the last row.
  scene.model().palette_index = 40;
  palette.render();
  ASSERT_EQ(palette.view.rows().size(), 27u);
  for (auto* each : palette.view.rows()) {
    EXPECT_FALSE(each->current_box().background.has_value()) << "no row is highlighted";
    EXPECT_FALSE(each->desc().isVisibleTo(each));
  }
}

TEST(PaletteView, TypingSendsTheTextEnterRunsTheHighlightedRowAndCloseDismisses) {
  ui::testing::Scene scene;
  Palette palette(scene);
  // Starts away from 0, so the return to the first row checked below is a real change.
  scene.model().palette_index = 3;
  palette.render();
  auto& input = palette.view.input();
  EXPECT_EQ(input.objectName(), "palette");
  scene.sent.clear();
  QTest::keyClicks(&input, "ex");
  std::vector<std::string> texts;
  // Picks out the text messages only. Each carries the whole query and not the typed letter, hence
  // "e" and then "ex".
  for (auto& message : scene.sent) {
    if (const auto* text = std::get_if<msg::PaletteText>(&message)) texts.push_back(text->text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"e", "ex"}));
  // The model takes the text: the highlight is back on the first row.
  for (auto& message : scene.sent) (void)scene.model().update(std::move(message));
  palette.render();
  EXPECT_EQ(scene.model().palette, "ex");
  EXPECT_EQ(scene.model().palette_index, 0u);
  EXPECT_TRUE(palette.view.rows()[0]->current_box().background.has_value());
  EXPECT_EQ(input.text(), "ex");

  scene.model().palette_index = 1;
  // The input keeps its own highlighted index, so the model's new one has to be drawn before Enter
  // can send it.
  palette.render();
  scene.sent.clear();
  QTest::keyClick(&input, Qt::Key_Return);
  ASSERT_EQ(scene.sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<msg::PaletteRun>(scene.sent[0]));
  EXPECT_EQ(std::get<msg::PaletteRun>(scene.sent[0]).row, 1u);

  // Click by name, and the one ring the palette draws.
  auto* close = palette.view.findChild<ui::Button*>(ui::object_name(Ctl(CtlKind::DialogClose)));
  ASSERT_NE(close, nullptr);
  scene.sent.clear();
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_EQ(scene.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::Dismiss>(scene.sent[0]));
  const float ring = scene.ctx().layout.focus_width;
  // Checked without the focus first; otherwise an ordinary border of the same width would let the
  // check after focusing pass for nothing.
  EXPECT_NE(close->current_box().border.width, ring);
  scene.model().focus = Ctl(CtlKind::DialogClose);
  palette.render();
  EXPECT_EQ(close->current_box().border.width, ring);
}

TEST(PaletteView, TheShortcutOpensItWithTheKeyboardInItsInputAndClosesIt) {
  ui::testing::AppWindow window("en");
  window.show();
  // Qt reports no focus widget until a window of the application is active, so the keyboard checks
  // below depend on this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window.window()));
  QTest::keyClick(&window.window(), Qt::Key_K, Qt::ControlModifier);
  ui::testing::AppWindow::settle();
  ASSERT_TRUE(window.model().palette.has_value());
  // Looked up as a plain `QWidget` and then cast, because `PaletteView` declares no meta-object of
  // its own for `findChild` to tell it apart by.
  auto* palette = dynamic_cast<ui::PaletteView*>(window.window().findChild<QWidget*>("PaletteLayer"));
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(palette->isVisible());
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "palette");
  // Typing goes into the model; Down moves the highlight; Escape closes.
  QTest::keyClicks(QApplication::focusWidget(), "se");
  EXPECT_EQ(window.model().palette, "se");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(window.model().palette_index, 1u);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ui::testing::AppWindow::settle();
  EXPECT_FALSE(window.model().palette.has_value());
  // The pointer is still good after closing, as the view is only hidden and not destroyed.
  EXPECT_FALSE(palette->isVisible());
}

TEST(PaletteView, GoldensInEnglishAndArabic) {
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::AppWindow window(language);
    // The first word of "extract" in the language: a query that matches a few actions.
    const std::string label = app::actions::label(app::actions::Action::Extract, window.model().registry);
    // A label "a b" gives the query "a". With no space `find` returns `npos` and the whole label
    // is used. Cutting at an ASCII space cannot split a UTF-8 character.
    window.model().palette = label.substr(0, label.find(' '));
    window.model().palette_index = 1;
    window.show();
    // The highlight was put on row 1, so at least two rows must match for the picture to show it.
    ASSERT_GE(dynamic_cast<ui::PaletteView*>(window.window().findChild<QWidget*>("PaletteLayer"))->rows().size(), 2u);
    EXPECT_TRUE(ui::testing::matches_golden(window.window(), "palette", language));
  }
}

}  // namespace palette_test
