// Key presses as `Msg::Key` values.
#include "app/shell/keys.hpp"
#include "app/shell/test_support.hpp"
#include "app/shell/widgets.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

namespace {

namespace keys = app::ui::keys;

// Each row builds its own QKeyEvent, so no platform key mapping takes part and the text is exactly
// what the row gives. The key, its modifiers and its text together decide which step of key_value
// answers: the named keys first, then the text, then the key code.
TEST(KeyEncoding, CharactersNamedKeysAndModifiers) {
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::optional<std::uint64_t> expected;
  };
  // The Ctrl rows cover the last step. For Ctrl+K the text is 0x0B, below 0x20, so it is refused
  // and the key code gives 'k'. Ctrl with a comma has no text at all, and its code lies in the
  // printable ASCII range, so it stands for itself.
  const Case cases[] = {
      {"Shift+R gives R with Shift", Qt::Key_R, Qt::ShiftModifier, "R", 'R' | keys::kShift},
      {"Ctrl+K gives k with Command", Qt::Key_K, Qt::ControlModifier, QString(QChar(0x0B)), 'k' | keys::kCommand},
      {"Ctrl+Shift+O gives O", Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(0x0F)),
       'O' | keys::kCommand | keys::kShift},
      {"Ctrl+, with no text", Qt::Key_Comma, Qt::ControlModifier, "", ',' | keys::kCommand},
      {"Alt is Option", Qt::Key_X, Qt::AltModifier, "x", 'x' | keys::kOption},
      {"a Cyrillic letter", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("ж"), 0x0436},
      {"a letter beyond the basic plane", Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(U"\U0001D400", 1), 0x1D400},
      {"digit", Qt::Key_3, Qt::NoModifier, "3", '3'},
      {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t", keys::kTab},
      {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "", keys::kTab | keys::kShift},
      {"Return", Qt::Key_Return, Qt::NoModifier, "\r", keys::kEnter},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", keys::kEnter},
      {"Space is named", Qt::Key_Space, Qt::NoModifier, " ", keys::kSpace},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1B)), keys::kEscape},
      {"Up", Qt::Key_Up, Qt::NoModifier, "", keys::kUp},
      {"Down", Qt::Key_Down, Qt::NoModifier, "", keys::kDown},
      {"Left", Qt::Key_Left, Qt::NoModifier, "", keys::kLeft},
      {"Right with Alt", Qt::Key_Right, Qt::AltModifier, "", keys::kRight | keys::kOption},
      {"Home", Qt::Key_Home, Qt::NoModifier, "", keys::kHome},
      {"End", Qt::Key_End, Qt::NoModifier, "", keys::kEnd},
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", keys::kBackspace},
      {"Ctrl+Enter is the named key", Qt::Key_Return, Qt::ControlModifier, "\r", keys::kEnter | keys::kCommand},
      {"F5 is no key of ours", Qt::Key_F5, Qt::NoModifier, "", std::nullopt},
      {"Delete neither", Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)), std::nullopt},
      {"a modifier alone", Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
    EXPECT_EQ(keys::key_value(press, false), c.expected);
    if (c.expected) {
      // Handling may only add its own bit. Rows that expect no value are skipped, as there is
      // nothing to dereference.
      EXPECT_EQ(keys::key_value(press, true), *c.expected | keys::kHandled);
    }
  }
  // A press with this key and text would give 'a', so the event type alone is what refuses it.
  const QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
  EXPECT_EQ(keys::key_value(release, false), std::nullopt);
}

// Records the key presses that reach it unhandled.
class KeyCatcher : public QWidget {
 public:
  std::vector<std::uint64_t> seen;

 protected:
  // The values are read with handled false, so an entry here can never carry kHandled. That tells
  // it apart from what the input reports.
  void keyPressEvent(QKeyEvent* event) override {
    if (const auto value = keys::key_value(*event, false)) seen.push_back(*value);
  }
  // Qt asks this before it delivers a plain Tab as a key press, and a child with the default
  // behaviour asks its parent in turn. Answering true would consume the Tab, and it would never be
  // recorded.
  bool focusNextPrevChild(bool) override { return false; }
};

TEST(KeyEncoding, KeysTypedIntoAFocusedInputAreMarkedHandled) {
  KeyCatcher window;
  auto* input = new app::ui::TextInput(&window);
  // A second input gives Tab somewhere to go; without it the focus check at the end would prove
  // little.
  auto* second = new app::ui::TextInput(&window);
  second->move(0, 40);
  std::vector<std::uint64_t> handled;
  input->on_key([&](std::uint64_t value) { handled.push_back(value); });
  window.show();
  window.activateWindow();
  // hasFocus is true only in an active window, so the test stops here if activation fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  input->setFocus();

  // QTest also presses Shift itself for this click. A lone modifier has no value, so it adds no
  // entry to either list.
  QTest::keyClick(input, 'A', Qt::ShiftModifier);
  QTest::keyClick(input, Qt::Key_Up);
  QTest::keyClick(input, Qt::Key_Escape);
  QTest::keyClick(input, Qt::Key_Tab);
  EXPECT_EQ(input->text(), "A");
  // The exact comparison also shows that Up, Escape and Tab were not reported as handled.
  EXPECT_EQ(handled, (std::vector<std::uint64_t>{'A' | keys::kShift | keys::kHandled}));
  // What the input leaves reaches the window unmarked, and Tab moves no focus of the toolkit's.
  EXPECT_EQ(window.seen, (std::vector<std::uint64_t>{keys::kUp, keys::kEscape, keys::kTab}));
  EXPECT_TRUE(input->hasFocus());
}

}  // namespace
