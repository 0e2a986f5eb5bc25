/*
 * Case mapping goes through ICU's UTF-16 strings and back, while replacement works on raw bytes
 * and `characters` decodes the UTF-8 in place. The views in its result point into the caller's
 * text, which must outlive them.
 */
#include "registry/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace registry::text {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string replace_all(std::string text, std::string_view word, std::string_view by) {
  // `find` matches an empty word at every position, so the loop below would insert without end.
  if (word.empty()) return text;
  std::size_t from = 0;
  while ((from = text.find(word, from)) != std::string::npos) {
    text.replace(from, word.size(), by);
    // Resuming after the inserted text lets {a} become {a}{a} without matching its own output.
    from += by.size();
  }
  return text;
}

std::string lower(std::string_view text) {
  icu::UnicodeString unicode = from_utf8(text);
  return to_utf8(unicode.toLower(icu::Locale::getRoot()));
}

std::string upper(std::string_view text) {
  icu::UnicodeString unicode = from_utf8(text);
  return to_utf8(unicode.toUpper(icu::Locale::getRoot()));
}

std::vector<Character> characters(std::string_view text) {
  std::vector<Character> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t at = 0;
  while (at < length) {
    const std::int64_t start = at;
    UChar32 c = 0;
    // Advances `at` past the bytes it consumed, broken ones included, so `at - start` is the
    // character's length.
    U8_NEXT_OR_FFFD(bytes, at, length, c);
    out.push_back(Character{static_cast<char32_t>(c),
                            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start))});
  }
  return out;
}

}  // namespace registry::text
