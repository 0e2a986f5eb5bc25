#include "app/shell/keys.hpp"

#include <QKeyEvent>

namespace app::ui::keys {

namespace {

std::optional<std::uint32_t> named(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:  // Shift+Tab: the Shift bit says the direction
      return kTab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kEnter;
    case Qt::Key_Space:
      return kSpace;
    case Qt::Key_Escape:
      return kEscape;
    case Qt::Key_Up:
      return kUp;
    case Qt::Key_Down:
      return kDown;
    case Qt::Key_Left:
      return kLeft;
    case Qt::Key_Right:
      return kRight;
    case Qt::Key_Home:
      return kHome;
    case Qt::Key_End:
      return kEnd;
    case Qt::Key_Backspace:
      return kBackspace;
    default:
      return std::nullopt;
  }
}

// The first Unicode scalar value of the key's text, when it is not a control character.
std::optional<std::uint32_t> first_character(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const char32_t c = text.toUcs4().value(0);
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
  return static_cast<std::uint32_t>(c);
}

// The printable ASCII character of a key code, in lower case unless Shift is held: what a key
// whose text Ctrl made a control character stands for.
std::optional<std::uint32_t> from_key_code(int key, bool shift) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    return static_cast<std::uint32_t>(shift ? key : key - Qt::Key_A + 'a');
  }
  if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde) return static_cast<std::uint32_t>(key);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> key_value(const QKeyEvent& event, bool handled) {
  if (event.type() != QEvent::KeyPress) return std::nullopt;
  const Qt::KeyboardModifiers mods = event.modifiers();
  const bool shift = mods.testFlag(Qt::ShiftModifier) || event.key() == Qt::Key_Backtab;
  std::optional<std::uint32_t> key = named(event.key());
  if (!key) key = first_character(event.text());
  if (!key) key = from_key_code(event.key(), shift);
  if (!key) return std::nullopt;
  std::uint64_t value = *key;
  if (mods.testFlag(Qt::ControlModifier)) value |= kCommand;
  if (mods.testFlag(Qt::AltModifier)) value |= kOption;
  if (shift) value |= kShift;
  if (handled) value |= kHandled;
  return value;
}

}  // namespace app::ui::keys
