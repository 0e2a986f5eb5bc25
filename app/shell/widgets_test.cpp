// The mirrored layout, the buttons that send their messages, and the secret input.
#include "app/shell/frame.hpp"
#include "app/shell/kit.hpp"
#include "app/shell/names.hpp"
#include "app/shell/secret_input.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QTest>

namespace {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;

// A row of three 100-wide buttons 10 apart in a 330-wide container, the middle one holding a
// nested row with a small button at its far left.
struct MirrorScene {
  explicit MirrorScene(app::ui::testing::Scene& scene) {
    window.resize(330, 60);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    for (int i = 0; i < 3; ++i) {
      auto* button = new app::ui::kit::Button(scene.emit());
      button->render(scene.ctx(), "B" + std::to_string(i), Ctl(CtlKind::Recent, static_cast<std::uint64_t>(i)),
                     app::model::Msg(msg::OpenRecent{static_cast<std::size_t>(i)}), app::ui::kit::Tone::Plain,
                     app::ui::kit::Size::Bar, app::ui::kit::Width::fixed(100));
      button->setObjectName(app::ui::object_name(Ctl(CtlKind::Recent, static_cast<std::uint64_t>(i))));
      buttons.push_back(button);
      row->addWidget(button);
    }
    row->addStretch(1);
    nested_box = new QWidget(&window);
    nested_box->setGeometry(0, 40, 200, 20);
    auto* inner = new QHBoxLayout(nested_box);
    // One-sided room is a spacing item: layouts mirror their items, not their margins.
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addSpacing(5);
    auto* nested_row = new QWidget;
    auto* nested_layout = new QHBoxLayout(nested_row);
    nested_layout->setContentsMargins(0, 0, 0, 0);
    nested_layout->setSpacing(0);
    nested_layout->addSpacing(7);
    nested = new QWidget;
    nested->setFixedSize(20, 10);
    nested_layout->addWidget(nested);
    nested_layout->addStretch(1);
    inner->addWidget(nested_row);
  }
  void settle() {
    window.layout()->activate();
    nested_box->layout()->activate();
    QCoreApplication::processEvents();
  }
  std::vector<int> xs() const {
    std::vector<int> out;
    for (const auto* b : buttons) out.push_back(b->geometry().x());
    return out;
  }
  // The nested control's left edge in window coordinates.
  int nested_x() const { return nested->mapTo(&window, QPoint(0, 0)).x(); }

  QWidget window;
  std::vector<app::ui::kit::Button*> buttons;
  QWidget* nested_box = nullptr;
  QWidget* nested = nullptr;
};

TEST(Mirror, ArabicLaysRowsOutFromTheRightAndClicksHitWhatIsDrawn) {
  app::ui::testing::Scene scene("ar");
  MirrorScene s(scene);
  s.window.show();
  s.settle();
  EXPECT_EQ(s.xs(), (std::vector<int>{0, 110, 220}));
  const int ltr_nested = s.nested_x();

  app::ui::mirror::apply(s.window, scene.ctx().rtl());
  s.settle();
  EXPECT_EQ(s.xs(), (std::vector<int>{230, 120, 10}));
  // Nested levels compose: the control stands as far from the right edge of its container as it
  // stood from the left.
  const int box_right = s.nested_box->geometry().right() + 1;
  EXPECT_EQ(box_right - (s.nested_x() + s.nested->width()), ltr_nested - s.nested_box->geometry().x());

  // A click where a button is drawn is that button's.
  for (int i = 0; i < 3; ++i) {
    scene.sent.clear();
    // Through the window, as the system delivers it, so the toolkit finds the widget at the point.
    QTest::mouseClick(s.window.windowHandle(), Qt::LeftButton, {}, QPoint(235 - 110 * i + 50, 20));
    ASSERT_EQ(scene.sent.size(), 1u);
    EXPECT_EQ(std::get<msg::OpenRecent>(scene.sent[0]).index, static_cast<std::size_t>(i));
  }

  // Back in English the next render restores the written order.
  scene.set_language("en");
  app::ui::mirror::apply(s.window, scene.ctx().rtl());
  s.settle();
  EXPECT_EQ(s.xs(), (std::vector<int>{0, 110, 220}));
  EXPECT_EQ(s.nested_x(), ltr_nested);
}

TEST(Mirror, LeftToRightIsTheUnwrappedLayout) {
  app::ui::testing::Scene scene("en");
  MirrorScene s(scene);
  s.window.show();
  s.settle();
  const auto before = s.xs();
  const int nested_before = s.nested_x();
  app::ui::mirror::apply(s.window, false);
  s.settle();
  EXPECT_EQ(s.xs(), before);
  EXPECT_EQ(s.nested_x(), nested_before);
}

TEST(ShellButtons, KeepTheirMessageAndTakeNoFocus) {
  app::ui::testing::Scene scene;
  app::ui::kit::Button button(scene.emit());
  button.render(scene.ctx(), "Open", Ctl(CtlKind::OpenArchive), app::model::Msg(msg::Action{4}),
                app::ui::kit::Tone::Secondary, app::ui::kit::Size::Large, app::ui::kit::Width::shrink());
  button.show();
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_EQ(scene.sent.size(), 2u) << "a copy each time";
  EXPECT_EQ(std::get<msg::Action>(scene.sent[1]).id, 4);

  // Without a message it is disabled, looks it and sends nothing.
  scene.sent.clear();
  button.render(scene.ctx(), "Open", Ctl(CtlKind::OpenArchive), std::nullopt, app::ui::kit::Tone::Secondary,
                app::ui::kit::Size::Large, app::ui::kit::Width::shrink());
  EXPECT_FALSE(button.isEnabled());
  EXPECT_EQ(button.status(), app::ui::style::Status::Disabled);
  EXPECT_EQ(button.current_box().text, scene.ctx().pal.faint);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_TRUE(scene.sent.empty());
}

TEST(ShellButtons, MessagesWithSecretsAreNeverCopied) {
  using app::ui::copy_message;
  EXPECT_TRUE(copy_message(app::model::Msg(msg::Dialog{app::model::dialog_msg::MasterSubmit{}})));
  EXPECT_FALSE(copy_message(
      app::model::Msg(msg::Dialog{app::model::dialog_msg::MasterText{app::model::SecretText("x")}})));
  const auto copy = copy_message(app::model::Msg(msg::OpenRecent{3}));
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::get<msg::OpenRecent>(*copy).index, 3u);
}

TEST(ShellSecretInput, MaskedWithItsIdAlignedByDirectionAndEmptiedWhenClosed) {
  app::ui::testing::Scene scene("ar");
  QWidget window;
  auto* input = app::ui::secret_input(
      scene.ctx(), scene.emit(), "Master password", app::model::SecretText(""), app::model::Field::MasterRepeat, 14, 8,
      [](app::model::SecretText text) { return app::model::DialogMsg(app::model::dialog_msg::MasterRepeat{std::move(text)}); },
      &window);
  EXPECT_EQ(input->objectName(), "master_repeat");
  EXPECT_EQ(input->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(input->alignment() & Qt::AlignRight);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  input->setFocus();
  QTest::keyClicks(input, "pw");
  ASSERT_EQ(scene.sent.size(), 2u);
  const auto& dialog = std::get<msg::Dialog>(scene.sent[1]);
  EXPECT_EQ(std::get<app::model::dialog_msg::MasterRepeat>(dialog.msg).text.view(), "pw");
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_EQ(scene.sent.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<app::model::dialog_msg::MasterSubmit>(std::get<msg::Dialog>(scene.sent[2]).msg));

  // The model's text is shown; a render with the same text leaves the cursor alone.
  input->render(scene.ctx(), "Master password", app::model::SecretText("pw"), app::model::Field::MasterRepeat, 14, 8, {});
  EXPECT_EQ(input->text(), "pw");
  scene.set_language("en");
  input->render(scene.ctx(), "Master password", app::model::SecretText("pw"), app::model::Field::MasterRepeat, 14, 8, {});
  EXPECT_FALSE(input->alignment() & Qt::AlignRight);

  input->hide();
  EXPECT_TRUE(input->text().isEmpty());
}

}  // namespace
