#pragma once

// The numbers of the helper protocol as both programs speak it: frame ids, the tag tables of the
// six records with their field types, and the names of the numbered values. The format table's
// [ipc] section must say the same; check_ipc compares them at start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core-format/tlv.hpp"

namespace foreign::proto::tags {

inline constexpr std::uint16_t kVersion = 2;

namespace frame {
inline constexpr std::uint64_t kHello = 0x02;
inline constexpr std::uint64_t kEntry = 0x04;
inline constexpr std::uint64_t kData = 0x06;
inline constexpr std::uint64_t kEntryEnd = 0x08;
inline constexpr std::uint64_t kEntryError = 0x0A;
inline constexpr std::uint64_t kDone = 0x0C;
inline constexpr std::uint64_t kFatal = 0x0E;
inline constexpr std::uint64_t kRequest = 0x10;
inline constexpr std::uint64_t kPassword = 0x12;
inline constexpr std::uint64_t kEnd = 0x14;
}  // namespace frame

// How a field's value bytes are read.
enum class FieldType : std::uint8_t { U8, U16, U32, I64, Varint, Bytes };

struct FieldDef {
  std::string_view name;
  std::uint64_t id;
  FieldType type;
  bool repeat = false;
};

// A frame id with its name; every frame value is opaque bytes to the frame layer.
struct FrameDef {
  std::string_view name;
  std::uint64_t id;
};

// A numbered value of an enumerated field, as the wire writes it.
struct NamedValue {
  std::uint64_t id;
  std::string_view name;
};

inline constexpr std::array kFrames = {
    FrameDef{"hello", frame::kHello},         FrameDef{"entry", frame::kEntry},
    FrameDef{"data", frame::kData},           FrameDef{"entry_end", frame::kEntryEnd},
    FrameDef{"entry_error", frame::kEntryError}, FrameDef{"done", frame::kDone},
    FrameDef{"fatal", frame::kFatal},         FrameDef{"request", frame::kRequest},
    FrameDef{"password", frame::kPassword},   FrameDef{"end", frame::kEnd},
};

using enum FieldType;

inline constexpr std::array kHelloFields = {
    FieldDef{"version", 0x01, FieldType::U16},
    FieldDef{"engine", 0x02, FieldType::Bytes},
};

inline constexpr std::array kRequestFields = {
    FieldDef{"op", 0x01, FieldType::U8},          FieldDef{"chunk", 0x02, FieldType::Varint},
    FieldDef{"select", 0x04, FieldType::Varint, true}, FieldDef{"codec_mem", 0x06, FieldType::Varint},
    FieldDef{"writer", 0x08, FieldType::Bytes},   FieldDef{"filter", 0x0A, FieldType::Bytes},
    FieldDef{"method", 0x0C, FieldType::Bytes},   FieldDef{"level", 0x0E, FieldType::I64},
    FieldDef{"encryption", 0x10, FieldType::Bytes},
};

inline constexpr std::array kEntryFields = {
    FieldDef{"index", 0x01, FieldType::Varint},  FieldDef{"path", 0x02, FieldType::Bytes},
    FieldDef{"kind", 0x03, FieldType::U8},       FieldDef{"path_utf8", 0x04, FieldType::U8},
    FieldDef{"size", 0x06, FieldType::Varint},   FieldDef{"mtime", 0x08, FieldType::I64},
    FieldDef{"mtime_nsec", 0x0A, FieldType::U32}, FieldDef{"mode", 0x0C, FieldType::U32},
    FieldDef{"encrypted", 0x0E, FieldType::U8},  FieldDef{"link", 0x10, FieldType::Bytes},
};

inline constexpr std::array kEntryEndFields = {
    FieldDef{"index", 0x01, FieldType::Varint},
    FieldDef{"bytes", 0x02, FieldType::Varint},
};

// Both error frames, entry_error and fatal.
inline constexpr std::array kErrorFields = {
    FieldDef{"code", 0x01, FieldType::U16},
    FieldDef{"index", 0x02, FieldType::Varint},
    FieldDef{"detail", 0x04, FieldType::Bytes},
    FieldDef{"format", 0x06, FieldType::Bytes},
};

inline constexpr std::array kDoneFields = {
    FieldDef{"entries", 0x01, FieldType::Varint},      FieldDef{"format", 0x02, FieldType::Bytes},
    FieldDef{"filter", 0x04, FieldType::Bytes, true},  FieldDef{"format_detail", 0x06, FieldType::Bytes},
    FieldDef{"encrypted", 0x08, FieldType::U8},        FieldDef{"head", 0x0A, FieldType::Bytes},
};

// Wire values: the in-memory enumerations are these minus the first id.
inline constexpr std::array kOps = {
    NamedValue{1, "probe"}, NamedValue{2, "list"}, NamedValue{3, "extract"}, NamedValue{4, "create"},
};
inline constexpr std::array kKinds = {
    NamedValue{0, "file"}, NamedValue{1, "dir"}, NamedValue{2, "symlink"}, NamedValue{3, "hardlink"},
    NamedValue{4, "other"},
};
inline constexpr std::array kErrors = {
    NamedValue{1, "unsupported_format"}, NamedValue{2, "encrypted_unsupported"},
    NamedValue{3, "needs_password"},     NamedValue{4, "wrong_password"},
    NamedValue{5, "corrupt"},            NamedValue{6, "read_error"},
    NamedValue{7, "resource_limit"},     NamedValue{8, "protocol"},
    NamedValue{9, "sandbox"},            NamedValue{10, "internal"},
    NamedValue{11, "unsupported_feature"}, NamedValue{12, "write_error"},
};

// The table the TLV codec parses a record with: the same fields, the critical flag from bit 0.
template <std::size_t N>
constexpr std::array<core_format::tlv::TagDef, N> tag_table(const std::array<FieldDef, N>& fields) {
  std::array<core_format::tlv::TagDef, N> table{};
  for (std::size_t i = 0; i < N; ++i) {
    table[i] = {fields[i].name, fields[i].id, (fields[i].id & 1U) != 0, fields[i].repeat};
  }
  return table;
}

inline constexpr auto kHello = tag_table(kHelloFields);
inline constexpr auto kRequest = tag_table(kRequestFields);
inline constexpr auto kEntry = tag_table(kEntryFields);
inline constexpr auto kEntryEnd = tag_table(kEntryEndFields);
inline constexpr auto kError = tag_table(kErrorFields);
inline constexpr auto kDone = tag_table(kDoneFields);

}  // namespace foreign::proto::tags
