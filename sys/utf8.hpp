#pragma once

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences. Works on inputs of any length.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sys::utf8 {

// The sequence that starts at `at`: its length in bytes and whether it is well formed. An
// ill-formed one is as long as its maximal subpart (the longest start of a well-formed sequence
// it has), at least one byte.
struct Sequence {
  std::size_t length;
  bool valid;
};

[[nodiscard]] constexpr Sequence sequence_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::size_t n = bytes.size();
  const std::uint8_t lead = bytes[at];
  auto continuation = [&](std::size_t offset, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return at + offset < n && bytes[at + offset] >= low && bytes[at + offset] <= high;
  };
  // The continuation bytes a lead needs, and the range its first one must lie in.
  std::size_t needed = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead < 0x80) {
    return {1, true};
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 needs A0..BF (no overlong forms); ED needs 80..9F (no surrogates).
    needed = 2;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 needs 90..BF (no overlong forms); F4 needs 80..8F (nothing above U+10FFFF).
    needed = 3;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {1, false};  // a continuation byte without a lead, C0, C1 or F5..FF
  }
  if (!continuation(1, low, high)) return {1, false};
  for (std::size_t k = 2; k <= needed; ++k) {
    if (!continuation(k)) return {k, false};
  }
  return {needed + 1, true};
}

[[nodiscard]] constexpr bool is_valid(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = sequence_at(bytes, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

[[nodiscard]] inline bool is_valid(std::string_view text) {
  return is_valid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bytes as text, each maximal ill-formed subpart replaced by one U+FFFD: the practice
// Unicode recommends, so every decoder that follows it shows the same text.
[[nodiscard]] std::string decode_lossy(std::span<const std::uint8_t> bytes);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF becomes U+FFFD.
inline void append(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  auto byte = [&out](char32_t bits) { out.push_back(static_cast<char>(static_cast<unsigned char>(bits))); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

}  // namespace sys::utf8
