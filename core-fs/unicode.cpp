/*
 * Gives the name code UTF-8 text functions on top of ICU, which works in UTF-16. Normalization,
 * quick checks and case mapping convert the text on the way in, and those that return text convert
 * it back. The first two share one helper each, which takes the form as an argument and answers
 * ASCII text without calling ICU. An ICU failure there throws, while ill-formed input does not.
 */
#include "core-fs/unicode.hpp"

#include "sys/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace core_fs::unicode {
namespace {

// Ill-formed bytes become U+FFFD here. ICU counts lengths in int32_t, so the text must be shorter
// than 2 GiB.
icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ICU's built-in normalizers live in its data library; failing to get one means a broken
// installation, not a bad name.
const icu::Normalizer2& nfc() {
  // ICU calls do nothing when the status passed in already holds a failure, so it must start as
  // U_ZERO_ERROR. The instance belongs to ICU and must not be deleted.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFC data unavailable");
  return *n;
}

const icu::Normalizer2& nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFD data unavailable");
  return *n;
}

// Text of ASCII only is already in every normalization form (most file names are): it is
// given back as it is, without the conversions to and from UTF-16 that ICU needs.
std::string normalize(const icu::Normalizer2& form, std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString result = form.normalize(from_utf8(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  return to_utf8(result);
}

QuickCheck quick_check(const icu::Normalizer2& form, std::string_view text) {
  if (is_ascii(text)) return QuickCheck::Yes;
  UErrorCode status = U_ZERO_ERROR;
  UNormalizationCheckResult answer = form.quickCheck(from_utf8(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU quick check failed");
  switch (answer) {
    case UNORM_YES: return QuickCheck::Yes;
    // Maybe leaves the question open: a combining mark might compose with what precedes it, and
    // only normalizing and comparing tells.
    case UNORM_MAYBE: return QuickCheck::Maybe;
    default: return QuickCheck::No;
  }
}

}  // namespace

// `pos` must be below the text's size, because U8_NEXT reads a byte before it checks the length.
// At least one byte is consumed per call, so a loop over the text ends. For the bytes C3 A9 at 0
// it returns U+00E9 and sets `pos` to 2.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  pos = static_cast<std::size_t>(i);
  // U8_NEXT reports an ill-formed sequence as a negative value.
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) { sys::utf8::append(out, c); }

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

bool is_ascii(std::string_view text) {
  for (const char ch : text) {
    // Where char is signed, the byte C3 is -61 and would pass as ASCII without the cast.
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

std::string to_nfc(std::string_view text) { return normalize(nfc(), text); }
std::string to_nfd(std::string_view text) { return normalize(nfd(), text); }
QuickCheck nfc_quick_check(std::string_view text) { return quick_check(nfc(), text); }
QuickCheck nfd_quick_check(std::string_view text) { return quick_check(nfd(), text); }

// The root locale keeps the result the same on every machine: "i" gives "I" even under a Turkish
// locale.
std::string to_upper(std::string_view text) { return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot())); }
std::string to_lower(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

}  // namespace core_fs::unicode
