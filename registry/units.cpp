/*
 * Parses sizes, code-point ranges and hexadecimal signatures from text, and wraps those parsers as
 * readers of TOML nodes. The parsers decode UTF-8 one code point at a time, so that Unicode white
 * space separates and trims as an ASCII blank does. Numbers go through `std::from_chars`, whose
 * end pointer is compared with the end of the text to refuse trailing characters. The parsers
 * report failure as an empty optional or a plain string, and the readers turn that into a
 * `record::Error` naming the text as it was written.
 */
#include "registry/units.hpp"

#include "sys/checked.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <utility>

namespace registry::units {
namespace {

// One code point of text starting at offset, and the offset after it. Broken UTF-8 decodes as
// U+FFFD, which is never white space.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t offset) {
  auto position = static_cast<std::int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), position,
          static_cast<std::int32_t>(text.size()), c);
  // U8_NEXT leaves `c` negative for an ill-formed sequence but still moves the position on, so
  // loops over broken text make progress.
  return {c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c), static_cast<std::size_t>(position)};
}

std::string_view trim_start(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto [c, next] = next_code_point(text, offset);
    if (!is_white_space(c)) break;
    offset = next;
  }
  return text.substr(offset);
}

std::string_view trim_end(std::string_view text) {
  // Walk back from the end, so that a long text costs its trailing white space, not its length.
  // ICU steps back over broken UTF-8 as it steps forward over it, so the text kept is the same
  // as a forward walk would keep.
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    auto before = end;
    UChar32 c = 0;
    // U8_PREV moves `before` to the start of the preceding character; `end` follows just when that
    // character is white space.
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, before, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = before;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

// Names are compared exactly, case included, so "kib" and "KB" are not units.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 5> kUnits{{
    {"B", 1},
    {"KiB", std::uint64_t{1} << 10},
    {"MiB", std::uint64_t{1} << 20},
    {"GiB", std::uint64_t{1} << 30},
    {"TiB", std::uint64_t{1} << 40},
}};

std::optional<std::uint64_t> unit_factor(std::string_view unit) {
  // A bare number counts bytes.
  if (unit.empty()) return 1;
  for (const auto& [name, factor] : kUnits)
    if (name == unit) return factor;
  return std::nullopt;
}

// An unsigned hexadecimal number as a standard radix-16 parse reads it: one optional leading
// plus, then hexadecimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
  // `std::from_chars` does not take a leading plus, so it is removed here; a lone "+" then leaves
  // nothing to parse.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // "0x41" stops after the 0 and "1G" after the 1, so the end check refuses both; "100000000"
  // needs 33 bits and fails through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Surrogates D800 to DFFF lie inside the code-point range but are not scalar values.
bool is_scalar_value(std::uint32_t value) {
  return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

constexpr std::string_view kByteSizeExpected = "розмір: ціле в байтах або рядок на зразок \"64 KiB\"";

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::optional<std::uint64_t> parse_size(std::string_view text) {
  const std::string_view trimmed = trim(text);
  std::size_t offset = 0;
  std::string digits;
  while (offset < trimmed.size()) {
    const auto [c, next] = next_code_point(trimmed, offset);
    if (c >= '0' && c <= '9') {
      // Collecting the digits apart from their separators lets "1_024" and "1 024" both parse as
      // 1024. For "64 KiB" the loop gathers 64, skips the blank and stops with `offset` at the K.
      digits += static_cast<char>(c);
    } else if (c != '_' && !is_white_space(c)) {
      break;
    }
    offset = next;
  }
  // Without this check "KiB" would have a unit but no number.
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The remainder must be a unit as a whole: "1.5 MiB" leaves ".5 MiB" and is refused.
  const auto factor = unit_factor(trim(trimmed.substr(offset)));
  if (!factor) return std::nullopt;
  // The product can overflow even when the number fits: 16777216 TiB is 2^24 * 2^40 = 2^64, one
  // more than 64 bits hold.
  return sys::checked::mul(number, *factor);
}

std::optional<CharRange> parse_char_range(std::string_view text) {
  // Splits at the first hyphen, so "200B-200C-200F" has the right side "200C-200F", which is not a
  // number. With no hyphen, `substr(0, npos)` takes the whole text as the left side.
  const std::size_t hyphen = text.find('-');
  const std::string_view left = trim(text.substr(0, hyphen));
  // A single value is a range of one. "200B-" does have a hyphen, so its empty right side is
  // refused instead of being copied from the left.
  const std::string_view right = hyphen == std::string_view::npos ? left : trim(text.substr(hyphen + 1));
  const auto first = parse_hex_u32(left);
  const auto last = parse_hex_u32(right);
  if (!first || !last || !is_scalar_value(*first) || !is_scalar_value(*last) || *first > *last)
    return std::nullopt;
  return CharRange{*first, *last};
}

sys::Result<std::vector<std::uint8_t>, std::string> parse_hex(
    std::string_view text, std::optional<std::span<const std::uint8_t>> tag) {
  std::vector<std::uint8_t> bytes;
  std::size_t offset = 0;
  while (offset < text.size()) {
    // Skip a run of white space, then take everything up to the next one as a token.
    const auto [c, next] = next_code_point(text, offset);
    if (is_white_space(c)) {
      offset = next;
      continue;
    }
    // The character at `offset` is known not to be white space, so the token holds at least one
    // character and the outer loop moves on.
    std::size_t end = offset;
    while (end < text.size()) {
      const auto [d, after] = next_code_point(text, end);
      if (is_white_space(d)) break;
      end = after;
    }
    const std::string_view token = text.substr(offset, end - offset);
    offset = end;
    if (token == "{tag}") {
      if (!tag) return sys::fail(fmt::format("«{}»: {{tag}} тут не дозволено", text));
      bytes.insert(bytes.end(), tag->begin(), tag->end());
      continue;
    }
    // The length is checked before parsing because `parse_hex_u32` would also accept "8" or
    // "1F8B". A sign counts towards the two characters, so "+7" reads as 07.
    const auto byte = token.size() == 2 ? parse_hex_u32(token) : std::nullopt;
    if (!byte) return sys::fail(fmt::format("«{}»: «{}» — не байт", text, token));
    bytes.push_back(static_cast<std::uint8_t>(*byte));  // two digits at most: below 256
  }
  // Reached with no bytes for an empty or blank text, and also when an empty tag was the sole
  // content.
  if (bytes.empty()) return sys::fail(fmt::format("«{}»: порожня послідовність", text));
  return bytes;
}

record::Result<ByteSize> ByteSize::deserialize(const toml::node& value) {
  if (const auto* integer = value.as_integer()) {
    // TOML integers are signed, so the sign is checked before the cast, which would turn -1 into
    // the largest 64-bit count.
    if (integer->get() < 0) return sys::fail(record::Error::from_message("розмір не може бути відʼємним"));
    return ByteSize{static_cast<std::uint64_t>(integer->get())};
  }
  if (value.is_string() || value.is_date() || value.is_time() || value.is_date_time()) {
    // An unquoted date is handled as its text, so 1979-05-27 gives digits 1979 and the rest
    // "-05-27", and is reported as an unknown size rather than a wrong type.
    const std::string text = value.is_string() ? value.as_string()->get() : record::datetime_text(value);
    if (const auto bytes = parse_size(text)) return ByteSize{*bytes};
    return sys::fail(record::Error::from_message(fmt::format("невідомий розмір «{}»", text)));
  }
  return sys::fail(record::invalid_type(value, kByteSizeExpected));
}

record::Result<CharRange> CharRange::deserialize(const toml::node& value) {
  auto text = record::read_text(value);
  if (!text) return sys::fail(std::move(text).error());
  if (const auto range = parse_char_range(*text)) return *range;
  return sys::fail(record::Error::from_message(fmt::format("«{}»: очікується 200B-200F або FEFF", *text)));
}

record::Result<std::vector<std::uint8_t>> Magic::read_hex(const toml::node& value) {
  auto text = record::read_text(value);
  if (!text) return sys::fail(std::move(text).error());
  // No tag is passed, which makes `parse_hex` refuse the {tag} token.
  auto bytes = parse_hex(*text);
  if (!bytes) return sys::fail(record::Error::from_message(std::move(bytes).error()));
  return std::move(*bytes);
}

}  // namespace registry::units
