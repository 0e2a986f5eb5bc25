#pragma once
// A key press as the window model reads it: one `Msg::Key` value. Bits 0-31 hold the key: the
// first character of the key's text (Shift with R gives "R"), or, where Ctrl turns the text into
// a control character, the letter of the key code (Ctrl+K gives "k"); or one of the eleven named
// keys. Ctrl counts as Command (bit 32), Alt as Option (bit 40), Shift is bit 48, and bit 56 says
// a widget (a text input) already handled the key. Other keys give no value.

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace app::ui::keys {

inline constexpr std::uint64_t kCommand = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kOption = std::uint64_t{1} << 40;
inline constexpr std::uint64_t kShift = std::uint64_t{1} << 48;
inline constexpr std::uint64_t kHandled = std::uint64_t{1} << 56;

// The named keys' codes, above every Unicode scalar value.
enum Named : std::uint32_t {
  kTab = 0x110000,
  kEnter = 0x110001,
  kSpace = 0x110002,
  kEscape = 0x110003,
  kUp = 0x110004,
  kDown = 0x110005,
  kLeft = 0x110006,
  kRight = 0x110007,
  kHome = 0x110008,
  kEnd = 0x110009,
  kBackspace = 0x11000A,
};

// The value of a key press; none for a release, a modifier alone, an unnamed key or a key
// without a character.
[[nodiscard]] std::optional<std::uint64_t> key_value(const QKeyEvent& event, bool handled);

}  // namespace app::ui::keys
