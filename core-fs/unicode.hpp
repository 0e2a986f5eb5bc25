#pragma once

// Small Unicode helpers shared by the name modules: UTF-8 walking, normalization and full case
// mapping through ICU. Ill-formed UTF-8 reads as U+FFFD everywhere, so no caller sees a half
// character.

#include <cstddef>
#include <string>
#include <string_view>

namespace core_fs::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and moves `pos` past it; an ill-formed sequence gives U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);
[[nodiscard]] std::string utf8(char32_t c);

[[nodiscard]] bool is_ascii(std::string_view text);

[[nodiscard]] std::string to_nfc(std::string_view text);
[[nodiscard]] std::string to_nfd(std::string_view text);
// Quick checks with the canonical-order test; `maybe` only ever comes from the NFC check.
enum class QuickCheck { No, Maybe, Yes };
[[nodiscard]] QuickCheck nfc_quick_check(std::string_view text);
[[nodiscard]] QuickCheck nfd_quick_check(std::string_view text);

// Full case mapping without language rules (ß upper-cases to SS).
[[nodiscard]] std::string to_upper(std::string_view text);
[[nodiscard]] std::string to_lower(std::string_view text);

[[nodiscard]] bool is_alphabetic(char32_t c);

}  // namespace core_fs::unicode
