#pragma once
// The value of one key press as `Msg::Key` carries it: the key in bits 0-31 — the first Unicode
// scalar value of a character key's text, or one of the named keys above every scalar value —
// and the modifiers and the handled mark above. The shell builds these values; the model reads
// them. Control counts as Command on this system.

#include <cstdint>

namespace app::model::key {

inline constexpr std::uint64_t kCommand = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kOption = std::uint64_t{1} << 40;
inline constexpr std::uint64_t kShift = std::uint64_t{1} << 48;
// A widget (a text input) already handled the key.
inline constexpr std::uint64_t kHandled = std::uint64_t{1} << 56;
inline constexpr std::uint64_t kKeyMask = 0xFFFF'FFFF;

// The named keys' codes.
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

// Whether the key is a character key rather than a named one.
[[nodiscard]] constexpr bool is_character(std::uint32_t key) { return key < kTab; }

}  // namespace app::model::key
