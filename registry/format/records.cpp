/*
 * Turns the type text of a tag into a TagType and back. Plain names go through one table used in
 * both directions; a fixed size carries its length after a prefix, so fixed:16 becomes Fixed with
 * 16 and is written out as the same text. The reader enters through deserialize, which wraps a
 * failed try_from in a record error.
 */
#include "registry/format/records.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

namespace registry::format {
namespace {

constexpr std::array<std::pair<std::string_view, TagType::Kind>, 7> kPlainTypes{{
    {"u8", TagType::Kind::U8},
    {"u16", TagType::Kind::U16},
    {"u32", TagType::Kind::U32},
    {"u64", TagType::Kind::U64},
    {"i64", TagType::Kind::I64},
    {"varint", TagType::Kind::Varint},
    {"bytes", TagType::Kind::Bytes},
}};

constexpr std::string_view kFixedPrefix = "fixed:";

// A positive decimal length: one optional leading plus, then digits only, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed: +16 gives 16, ++16 is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end is compared so that 16x does not pass as 16.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

sys::Result<TagType, std::string> TagType::try_from(std::string_view text) {
  // Plain kinds carry length 0, which a parsed Fixed never has.
  for (const auto& [name, kind] : kPlainTypes)
    if (name == text) return TagType{kind, 0};
  if (text.starts_with(kFixedPrefix)) {
    if (const auto length = parse_length(text.substr(kFixedPrefix.size())))
      return TagType{Kind::Fixed, *length};
  }
  return sys::fail(fmt::format("невідомий тип «{}»", text));
}

record::Result<TagType> TagType::deserialize(const toml::node& value) {
  auto text = record::read_text(value);
  if (!text) return sys::fail(std::move(text).error());
  auto type = try_from(*text);
  if (!type) return sys::fail(record::Error::from_message(std::move(type).error()));
  return *type;
}

std::string TagType::text() const {
  if (kind == Kind::Fixed) return std::string(kFixedPrefix) + std::to_string(fixed_len);
  for (const auto& [name, plain] : kPlainTypes)
    if (plain == kind) return std::string(name);
  return {};
}

}  // namespace registry::format
