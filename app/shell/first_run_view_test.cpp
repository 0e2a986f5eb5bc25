// The first-run page: its steps and counter, the option cards in their grid, what each control
// and digit does, and the page as drawn.
#include "app/shell/first_run_view.hpp"
#include "app/shell/screen_test_support.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <set>

namespace first_run_test {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;

// Hands the same scene back so that Page can set the flag inside its base initialiser, before
// ShownView gets the scene.
ui::testing::Scene& first_run(ui::testing::Scene& scene) {
  scene.model().first_run = true;
  return scene;
}

// A first-run page shown on a scene. Tests change the scene's model and then call render() to see
// the effect. rows() counts grid rows by collecting the distinct top edges of the cards, measured
// in the page's coordinates.
struct Page : ui::testing::ShownView<ui::FirstRunView> {
  explicit Page(ui::testing::Scene& on) : ShownView(first_run(on)) {}
  [[nodiscard]] std::set<int> rows() {
    std::set<int> tops;
    for (const auto* card : view.options()) tops.insert(card->mapTo(&view, QPoint(0, 0)).y());
    return tops;
  }
};

std::string shown(const QLabel& label) { return label.text().toStdString(); }

// Walks a two-step list by position and checks that the counter, title, Back, Next and note agree
// at each stop.
TEST(FirstRunView, StepsCounterAndButtonsFollowTheStepList) {
  ui::testing::Scene scene;
  // The portable layout switches "associations" off: two steps.
  scene.model().registry = app::model::testing::portable_registry();
  scene.set_language("en");
  Page page(scene);
  const auto& messages = scene.model().registry.messages();
  EXPECT_EQ(shown(page.view.counter()), "Step 1 of 2");
  EXPECT_EQ(shown(page.view.next().label()), messages.text("ui.first.next"));
  EXPECT_FALSE(page.view.back().isVisibleTo(&page.view));
  EXPECT_FALSE(page.view.note().isVisibleTo(&page.view)) << "no note on the language step";
  // Position 1 is the last of two, since 1 + 1 >= 2, so Next reads as done and Back appears.
  scene.model().first_step = 1;
  page.render();
  EXPECT_EQ(shown(page.view.counter()), "Step 2 of 2");
  EXPECT_EQ(shown(page.view.title()), messages.text("ui.first.view"));
  EXPECT_EQ(shown(page.view.next().label()), messages.text("ui.first.done"));
  EXPECT_TRUE(page.view.back().isVisibleTo(&page.view));
  EXPECT_TRUE(page.view.note().isVisibleTo(&page.view));

  // A step outside the list shows the first, without Back.
  scene.model().first_step = 7;
  // Position 7 is past the two steps, so first_run_place turns it into 0.
  page.render();
  EXPECT_EQ(shown(page.view.counter()), "Step 1 of 2");
  EXPECT_EQ(shown(page.view.title()), messages.text("ui.first.language"));
  EXPECT_FALSE(page.view.back().isVisibleTo(&page.view));

  // This system offers integration: three steps.
  ui::testing::Scene linux_scene;
  // A separate scene keeps the default registry, so the portable one set above does not affect its
  // step list.
  Page three(linux_scene);
  linux_scene.model().first_step = 1;
  three.render();
  EXPECT_EQ(shown(three.view.counter()), "Step 2 of 3");
  // Position 1 is no longer the last, since 1 + 1 is below 3, so the button keeps its "next" text.
  EXPECT_EQ(shown(three.view.next().label()), messages.text("ui.first.next"));
}

// Covers both paddings: the language step fills several rows and gets the tight one, the view step
// fits in one row and gets the roomy one.
TEST(FirstRunView, CardsInRowsOfThreePaddedByHowManyRowsWithKeyCapsUpToNine) {
  ui::testing::Scene scene;
  Page page(scene);
  const auto& l = scene.ctx().layout;
  // Slot 0 is the language step's choice; index 4 makes the fifth card the chosen one.
  scene.model().first_choice[0] = 4;
  page.render();
  ASSERT_EQ(page.view.options().size(), 15u);
  // 15 cards in three columns make 5 rows, which also shows that no column was dropped for width.
  EXPECT_EQ(page.rows().size(), 5u);
  for (std::size_t i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    auto& card = *page.view.options()[i];
    // The chosen card's margin includes the wider focus border, the other cards' margins only the
    // hairline.
    const int border = static_cast<int>(i == 4 ? l.focus_width : l.hairline);
    EXPECT_EQ(card.layout()->contentsMargins().left(), static_cast<int>(l.gap) + border);
    EXPECT_EQ(card.radio().dot().isVisibleTo(&card), i == 4);
    EXPECT_EQ(card.key_cap().isVisibleTo(&card), i <= 8);
    if (i <= 8) {
      EXPECT_EQ(card.key_cap().findChild<QLabel*>()->text(), QString::number(i + 1));
    }
  }
  // Two views in three columns: one row, padded more.
  scene.model().first_step = 1;
  page.render();
  // Cards are matched to the new step's options, so 13 of the 15 must be gone after this render.
  ASSERT_EQ(page.view.options().size(), 2u);
  EXPECT_EQ(page.rows().size(), 1u);
  for (const auto* card : page.view.options()) {
    // A lower bound, because a chosen card's margin holds the focus width instead of the hairline.
    EXPECT_GE(card->layout()->contentsMargins().left(), static_cast<int>(l.pad + l.hairline));
  }
  // In turn: two cards cap three columns at 2, a setting of 0 counts as 1, 1 stays 1, and no cards
  // still give one column.
  EXPECT_EQ(ui::first_run_columns(3, 2), 2u);
  EXPECT_EQ(ui::first_run_columns(0, 15), 1u);
  EXPECT_EQ(ui::first_run_columns(1, 15), 1u);
  EXPECT_EQ(ui::first_run_columns(3, 0), 1u);
}

// Renders a card alone, without the page, so that the option can be disabled whatever the model
// offers.
TEST(FirstRunView, ADisabledOptionShowsTheBadgeAndIsNeverChosen) {
  ui::testing::Scene scene;
  ui::OptionCard card(scene.emit());
  // Index and choice are both 2, so only the option's false flag keeps the card from being drawn
  // as chosen.
  card.render(scene.ctx(), 2, app::model::Choice{"Later thing", std::string("detail"), false}, 2, false);
  card.show();
  EXPECT_TRUE(card.badge().isVisibleTo(&card));
  EXPECT_FALSE(card.key_cap().isVisibleTo(&card));
  EXPECT_FALSE(card.radio().dot().isVisibleTo(&card)) << "the choice points at it, yet it is not chosen";
  EXPECT_FALSE(card.isEnabled());
  // The border stays a hairline: neither the choice nor the focus widens it.
  EXPECT_EQ(card.current_box().border.width, scene.ctx().layout.hairline);
  // Cleared first, so anything found after the click came from the click.
  scene.sent.clear();
  QTest::mouseClick(&card, Qt::LeftButton);
  EXPECT_TRUE(scene.sent.empty());
}

// Finds each control by its object name, which ties together three things: the name, the message a
// click sends, and the ring drawn when the model's focus is on that control.
TEST(FirstRunView, ControlsSendTheirMessagesAndRingWhenFocused) {
  ui::testing::Scene scene;
  Page page(scene);
  scene.model().first_step = 1;
  scene.model().first_choice[1] = 5;  // nothing chosen on the view step: every ring is the focus's
  page.render();
  const std::pair<Ctl, std::string> cases[] = {
      {Ctl(CtlKind::FirstChoice, 0), "FirstChoice 0"}, {Ctl(CtlKind::FirstChoice, 1), "FirstChoice 1"},
      {Ctl(CtlKind::FirstBack), "StepBack"},          {Ctl(CtlKind::FirstNext), "FirstNext"},
      {Ctl(CtlKind::DialogClose), "Dismiss"},
  };
  const float ring = scene.ctx().layout.focus_width;
  for (const auto& [control, expected] : cases) {
    SCOPED_TRACE(ui::object_name(control).toStdString());
    auto* button = page.view.findChild<ui::Button*>(ui::object_name(control));
    ASSERT_NE(button, nullptr);
    scene.sent.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    // Stops the test here if nothing was sent, since the lines below read the first message.
    ASSERT_EQ(scene.sent.size(), 1u);
    // Stays "other" for a message of an unexpected type, so the comparison below fails with a
    // readable value.
    std::string got = "other";
    if (const auto* c = std::get_if<msg::FirstChoice>(&scene.sent[0])) got = "FirstChoice " + std::to_string(c->index);
    if (std::holds_alternative<msg::StepBack>(scene.sent[0])) got = "StepBack";
    if (std::holds_alternative<msg::FirstNext>(scene.sent[0])) got = "FirstNext";
    if (std::holds_alternative<msg::Dismiss>(scene.sent[0])) got = "Dismiss";
    EXPECT_EQ(got, expected);

    scene.model().focus = control;
    page.render();
    QStringList ringed;
    // Looks at every button on the page, so a ring left on the previously focused control fails as
    // well as a missing one.
    for (auto* each : page.view.findChildren<ui::Button*>()) {
      if (each->current_box().border.width == ring) ringed.push_back(each->objectName());
    }
    EXPECT_EQ(ringed, QStringList{ui::object_name(control)});
  }
  // The focus order the model walks names only controls the page has.
  for (const auto& control : scene.model().focus_order()) {
    EXPECT_NE(page.view.findChild<ui::Button*>(ui::object_name(control)), nullptr)
        << ui::object_name(control).toStdString();
  }
}

// Runs the whole path in a real window: the key press, the change in the model, and the card drawn
// from it.
TEST(FirstRunView, TheDigitChoosesAndFocusesThroughTheWindow) {
  ui::testing::AppWindow window("en", true);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window.window()));
  // The lookup is by name only; the cast gives null if the widget with that name is not a
  // FirstRunView.
  auto* page = dynamic_cast<ui::FirstRunView*>(window.window().findChild<QWidget*>("FirstRunLayer"));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible()) << "the first-run page is the base layer";
  // Digits count from 1 and options from 0, so key 3 means index 2.
  QTest::keyClick(&window.window(), Qt::Key_3);
  ui::testing::AppWindow::settle();
  EXPECT_EQ(window.model().first_choice[0], 2u);
  EXPECT_EQ(window.model().focus, Ctl(CtlKind::FirstChoice, 2));
  auto* third = window.find<ui::OptionCard>(Ctl(CtlKind::FirstChoice, 2));
  ASSERT_NE(third, nullptr);
  // The dot shows that the card is the chosen one, and the wide border fits both the choice and
  // the focus.
  EXPECT_TRUE(third->radio().dot().isVisibleTo(third));
  EXPECT_EQ(third->current_box().border.width, window.app().ctx().layout.focus_width);
}

// A label shows its whole text: one line as wide as it needs, or wrapped lines as tall as they
// need at the width it was given.
bool whole(const QLabel& label) {
  // A hidden label has nothing to cut off. This covers the detail of an option that has no hint.
  if (!label.isVisibleTo(label.window())) return true;
  // A wrapped label that needs three lines of 18 at its width, 54 in all, fails if it was given
  // only 36.
  if (label.wordWrap()) return label.heightForWidth(label.width()) <= label.height();
  return label.sizeHint().width() <= label.width() && label.sizeHint().height() <= label.height();
}

// Long option titles and details (the integration step's) fit their cards, in both directions,
// at the golden size and at the smallest window's width.
TEST(FirstRunView, EveryCardShowsItsWholeTitleAndDetail) {
  for (const std::string language : {"en", "ar"}) {
    ui::testing::AppWindow window(language, true);
    // Position 2 is the third step, integration. It is set before the window is shown, so the
    // first drawing already has it.
    window.model().first_step = 2;
    window.show();
    for (const QSize size : {QSize(1280, 800), QSize(720, 800)}) {
      SCOPED_TRACE(language + " at " + std::to_string(size.width()));
      window.window().resize(size);
      // The labels' sizes are read only after the window has settled at its new size, since the
      // wrapping depends on the width.
      window.settle();
      const auto* view = dynamic_cast<ui::FirstRunView*>(window.window().findChild<QWidget*>(QStringLiteral("FirstRunLayer")));
      ASSERT_NE(view, nullptr);
      // Guards the loop below, which would pass without checking anything if there were no cards.
      ASSERT_GE(view->options().size(), 2u);
      for (auto* card : view->options()) {
        EXPECT_TRUE(whole(card->label())) << shown(card->label());
        EXPECT_TRUE(whole(card->detail())) << shown(card->detail());
      }
    }
  }
}

// Compares the drawn view step with a stored image for each language; the Arabic one covers the
// right-to-left layout.
TEST(FirstRunView, GoldensInEnglishAndArabic) {
  // The comparison needs an external program, so the test is skipped, not failed, where that is
  // missing.
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::AppWindow window(language, true);
    window.model().first_step = 1;
    window.show();
    EXPECT_TRUE(ui::testing::matches_golden(window.window(), "firstrun", language));
  }
}

}  // namespace first_run_test
