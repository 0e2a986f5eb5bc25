#pragma once

// Small text operations the settings share: plain replacement, full Unicode case mapping,
// the Unicode scalar values of a UTF-8 text and quoting of byte strings.

#include <string>
#include <string_view>
#include <vector>

namespace registry::text {

// Every occurrence of `word` replaced by `by`, left to right; replaced text is not searched again.
[[nodiscard]] std::string replace_all(std::string text, std::string_view word, std::string_view by);

// Full Unicode case mappings, independent of any locale; bytes that are not UTF-8 become the
// replacement character.
[[nodiscard]] std::string lower(std::string_view text);
[[nodiscard]] std::string upper(std::string_view text);

// One character of a UTF-8 text: its scalar value and the bytes that encode it. A broken
// sequence counts as one replacement character.
struct Character {
  char32_t code = 0;
  std::string_view bytes;

  friend bool operator==(const Character&, const Character&) = default;
};
[[nodiscard]] std::vector<Character> characters(std::string_view text);

// `record::quoted` for bytes that need not be UTF-8, such as a path: each byte of an ill-formed
// sequence shows as a backslash, "x" and two upper-case hexadecimal digits.
[[nodiscard]] std::string quoted_bytes(std::string_view bytes);

}  // namespace registry::text
