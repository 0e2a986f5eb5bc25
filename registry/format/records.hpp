#pragma once

// The small records that most sections of the format table are built from: numbered names,
// TLV tag descriptions, flag bits and the fields of fixed-size records. Other code sees the
// tag tables and value lists through these types.

#include "registry/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry::format {

// Whether a number or name is implemented by this version of the format or only set aside.
enum class Status { v1, reserved };
inline auto record_variants(record::Of<Status>) {
  return record::variants<Status>("Status", {{"v1", Status::v1}, {"reserved", Status::reserved}});
}

// The type of a tag's value in a TLV group, written in the table as "u8" … "fixed:16".
struct TagType {
  enum class Kind : std::uint8_t { U8, U16, U32, U64, I64, Varint, Bytes, Fixed };

  Kind kind = Kind::Bytes;
  std::uint64_t fixed_len = 0;  // Fixed only; at least 1

  // The type a text names, or "невідомий тип «…»".
  static sys::Result<TagType, std::string> try_from(std::string_view text);
  // Reads a string and converts it; a conversion failure carries no position of its own.
  static record::Result<TagType> deserialize(const toml::node& value);

  // The text that names this type in the table.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const TagType&, const TagType&) = default;
};

struct Named {
  std::uint64_t id = 0;
  std::string name;

  friend bool operator==(const Named&, const Named&) = default;
};
inline auto record_fields(record::Of<Named>) {
  using record::field;
  return record::fields<Named>("Named", field("id", &Named::id), field("name", &Named::name));
}

struct IdStatus {
  std::uint64_t id = 0;
  std::string name;
  Status status = Status::v1;

  friend bool operator==(const IdStatus&, const IdStatus&) = default;
};
inline auto record_fields(record::Of<IdStatus>) {
  using record::field;
  return record::fields<IdStatus>("IdStatus", field("id", &IdStatus::id), field("name", &IdStatus::name),
                                  field("status", &IdStatus::status));
}

// One tag of a TLV group. Bit 0 of the id marks a critical tag.
struct Tag {
  std::uint64_t id = 0;
  std::string name;
  TagType type;
  bool repeat = false;  // the tag may occur more than once in one group

  [[nodiscard]] bool critical() const { return (id & 1U) != 0; }

  friend bool operator==(const Tag&, const Tag&) = default;
};
inline auto record_fields(record::Of<Tag>) {
  using record::field;
  return record::fields<Tag>("Tag", field("id", &Tag::id), field("name", &Tag::name),
                             field("type", &Tag::type), field("repeat", &Tag::repeat).defaults_to(false));
}

// One bit of a flags word.
struct Flag {
  std::uint32_t bit = 0;
  std::string name;

  friend bool operator==(const Flag&, const Flag&) = default;
};
inline auto record_fields(record::Of<Flag>) {
  using record::field;
  return record::fields<Flag>("Flag", field("bit", &Flag::bit), field("name", &Flag::name));
}

// One field of a fixed-size record; offsets follow from the order and sizes of the list.
struct RawField {
  std::string name;
  std::uint64_t size = 0;

  friend bool operator==(const RawField&, const RawField&) = default;
};
inline auto record_fields(record::Of<RawField>) {
  using record::field;
  return record::fields<RawField>("RawField", field("name", &RawField::name),
                                  field("size", &RawField::size).usize());
}

// A fixed-size record and its magic ("8A {tag} 0D 0A", decoded when the constants are built).
struct RawLayout {
  std::optional<std::string> magic;
  std::vector<RawField> fields;

  friend bool operator==(const RawLayout&, const RawLayout&) = default;
};
inline auto record_fields(record::Of<RawLayout>) {
  using record::field;
  return record::fields<RawLayout>("RawLayout", field("magic", &RawLayout::magic),
                                   field("fields", &RawLayout::fields));
}

struct RawTags {
  std::vector<Tag> tags;

  friend bool operator==(const RawTags&, const RawTags&) = default;
};
inline auto record_fields(record::Of<RawTags>) {
  return record::fields<RawTags>("RawTags", record::field("tags", &RawTags::tags));
}

}  // namespace registry::format
