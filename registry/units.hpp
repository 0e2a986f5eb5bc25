#pragma once

// Small value types shared by every table: byte sizes ("64 KiB"), code-point ranges
// ("200B-200F") and byte signatures written in hexadecimal ("1F 8B"), with their parsers and
// the readers the tables use for them.

#include "registry/record.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace registry::units {

// A count of bytes. Tables may write it as an integer or as a number with a binary unit; only
// the count survives reading.
struct ByteSize {
  std::uint64_t bytes = 0;

  // An integer of at least 0, or a text that parse_size accepts.
  static record::Result<ByteSize> deserialize(const toml::node& value);

  friend bool operator==(const ByteSize&, const ByteSize&) = default;
};

// An inclusive range of Unicode scalar values; first <= last.
struct CharRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  [[nodiscard]] constexpr bool contains(std::uint32_t code_point) const {
    return first <= code_point && code_point <= last;
  }

  // A text that parse_char_range accepts.
  static record::Result<CharRange> deserialize(const toml::node& value);

  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// Whether the code point has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The text without Unicode White_Space at either end.
[[nodiscard]] std::string_view trim(std::string_view text);

// "64 KiB", "1_024", "0 TiB": digits (grouped by blanks or underscores) and an optional unit
// B, KiB, MiB, GiB or TiB. No value when the text is not a size or does not fit 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_size(std::string_view text);

// "200B-200F" or "FEFF": one or two hexadecimal scalar values. No value when not a range.
[[nodiscard]] std::optional<CharRange> parse_char_range(std::string_view text);

// Blank-separated hexadecimal bytes; the token {tag} stands for the tag's bytes when a tag is
// given. The error is the Ukrainian diagnostic naming the text.
[[nodiscard]] sys::Result<std::vector<std::uint8_t>, std::string> parse_hex(
    std::string_view text, std::optional<std::span<const std::uint8_t>> tag = std::nullopt);

// One content signature: the bytes expected at an offset of a file.
struct Magic {
  std::string name;
  std::uint64_t offset = 0;  // bytes from the start of the file
  std::vector<std::uint8_t> hex;

  // Reads the hexadecimal text of a signature; {tag} is not allowed here.
  static record::Result<std::vector<std::uint8_t>> read_hex(const toml::node& value);

  friend bool operator==(const Magic&, const Magic&) = default;
};
inline auto record_fields(record::Of<Magic>) {
  using record::field;
  return record::fields<Magic>("Magic", field("name", &Magic::name),
                               field("offset", &Magic::offset).usize(),
                               field("hex", &Magic::hex).with(&Magic::read_hex));
}

// The range of values an archive reader accepts and the value the writing side uses.
template <class T>
struct WriteRange {
  T min{};
  T max{};
  T write{};

  friend bool operator==(const WriteRange&, const WriteRange&) = default;
};
template <class T>
auto record_fields(record::Of<WriteRange<T>>) {
  using record::field;
  return record::fields<WriteRange<T>>("WriteRange", field("min", &WriteRange<T>::min),
                                       field("max", &WriteRange<T>::max),
                                       field("write", &WriteRange<T>::write));
}

}  // namespace registry::units
