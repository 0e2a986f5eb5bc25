/*
 * Renders text so that characters which would act on a terminal or reorder a line show as escapes.
 * visible splits the input with sequence_at, replaces ill-formed parts by U+FFFD, decodes the rest
 * to a code point and picks the escape from it; other characters keep their original bytes.
 */
#include "sys/visible.hpp"

#include "sys/utf8.hpp"

#include <cstdint>
#include <span>

namespace sys {

namespace {

// Needs exactly one well-formed sequence, since nothing is checked here. The length picks the lead
// byte's payload mask, then each continuation byte adds six bits: E2 82 AC gives 2, then 0x82,
// then 0x20AC.
char32_t decode(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  if (bytes.size() == 1) return lead;
  char32_t code = lead & (bytes.size() == 2 ? 0x1Fu : bytes.size() == 3 ? 0x0Fu : 0x07u);
  for (std::size_t i = 1; i < bytes.size(); ++i) code = (code << 6) | (bytes[i] & 0x3Fu);
  return code;
}

// Characters that change how the text around them shows without showing themselves.
void append_hex(std::string& out, std::uint32_t value, std::size_t min_digits, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  // Runs at least once so that zero still yields a digit; 0x1 with min_digits 2 becomes "01".
  do {
    hex.insert(hex.begin(), digits[value & 0xFu]);
    value >>= 4;
  } while (value != 0);
  if (hex.size() < min_digits) hex.insert(0, min_digits - hex.size(), '0');
  out += hex;
}

bool bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void escape_ascii(std::string& out, char c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '\x1B': out += "\\e"; return;
    default:
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(c), 2, true);
      return;
  }
}

}  // namespace

std::string visible(std::string_view text) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto sequence = sys::utf8::sequence_at(bytes, i);
    const auto piece = text.substr(i, sequence.length);
    i += sequence.length;
    if (!sequence.valid) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    // i already points past the sequence, hence the step back by its length.
    const char32_t c = decode(bytes.subspan(i - sequence.length, sequence.length));
    if (c < 0x20 || c == 0x7F) {
      escape_ascii(out, static_cast<char>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || bidi_control(c) || c == 0x2028 || c == 0x2029) {
      out += "\\u{";
      append_hex(out, static_cast<std::uint32_t>(c), 1, false);
      out += '}';
    } else {
      out += piece;
    }
  }
  return out;
}

}  // namespace sys
