/*
 * Compares the registry's protocol table with the constants built into the program and gathers the
 * differences as messages. A row is matched by a small predicate, a table by running that
 * predicate over rows and constants in step, and check_ipc goes through the tables in a fixed
 * order without stopping at the first difference. An empty message list means agreement.
 */
#include "foreign/proto/check.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foreign/proto/tags.hpp"

namespace foreign::proto {
namespace {

using registry::format::Named;
using registry::format::Tag;
using registry::format::TagType;

TagType::Kind kind_of(tags::FieldType type) {
  switch (type) {
    case tags::FieldType::U8: return TagType::Kind::U8;
    case tags::FieldType::U16: return TagType::Kind::U16;
    case tags::FieldType::U32: return TagType::Kind::U32;
    case tags::FieldType::I64: return TagType::Kind::I64;
    case tags::FieldType::Varint: return TagType::Kind::Varint;
    case tags::FieldType::Bytes: return TagType::Kind::Bytes;
  }
  // Reached only by a value outside the enumerators. Without a default case the compiler can warn
  // when a new field type is not handled above.
  return TagType::Kind::Bytes;
}

bool same_field(const Tag& row, const tags::FieldDef& field) {
  return row.id == field.id && row.name == field.name && row.repeat == field.repeat &&
         row.type == TagType{kind_of(field.type), 0};
}

bool same_frame(const Tag& row, const tags::FrameDef& frame) {
  // The expected type is fixed to Bytes here, not taken from the FrameDef, and the row's repeat
  // flag is not looked at.
  return row.id == frame.id && row.name == frame.name && row.type == TagType{TagType::Kind::Bytes, 0};
}

bool same_value(const Named& row, const tags::NamedValue& value) { return row.id == value.id && row.name == value.name; }

template <class Row, class Def, class Same>
bool same_table(const std::vector<Row>& rows, std::span<const Def> defs, Same same) {
  // With both ends given, a missing or extra row makes the tables unequal instead of reading past
  // the shorter one. Order counts too: the same rows in another order do not match.
  return std::equal(rows.begin(), rows.end(), defs.begin(), defs.end(), same);
}

}  // namespace

std::string IpcMismatch::display() const {
  return fmt::format("протокол не узгоджений з реєстром: {}", fmt::join(messages_, "; "));
}

sys::Result<void, IpcMismatch> check_ipc(const registry::format::Ipc& table) {
  std::vector<std::string> messages;
  if (table.version != tags::kVersion) {
    messages.push_back(fmt::format("ipc.version {} ≠ {}", table.version, tags::kVersion));
  }
  // The span is spelled out because the template cannot deduce Def from the constant itself. The
  // lambdas below have span parameters, so their calls convert by themselves.
  if (!same_table(table.frames, std::span<const tags::FrameDef>(tags::kFrames), same_frame)) {
    messages.push_back("ipc.frames: кадри реєстру ≠ вбудованим");
  }
  auto record = [&](std::string_view name, const std::vector<Tag>& rows, std::span<const tags::FieldDef> fields) {
    // A table adds one message however many of its rows differ.
    if (!same_table(rows, fields, same_field)) messages.push_back(fmt::format("ipc.{}: теги реєстру ≠ вбудованим", name));
  };
  record("hello", table.hello, tags::kHelloFields);
  record("request", table.request, tags::kRequestFields);
  record("entry", table.entry, tags::kEntryFields);
  record("entry_end", table.entry_end, tags::kEntryEndFields);
  record("error", table.error, tags::kErrorFields);
  record("done", table.done, tags::kDoneFields);

  auto numbered = [&](std::string_view name, const std::vector<Named>& rows, std::span<const tags::NamedValue> defs) {
    if (!same_table(rows, defs, same_value)) messages.push_back(fmt::format("ipc.{}: значення реєстру ≠ вбудованим", name));
  };
  numbered("ops", table.ops, tags::kOps);
  numbered("kinds", table.kinds, tags::kKinds);
  numbered("errors", table.errors, tags::kErrors);
  if (!messages.empty()) return sys::fail(IpcMismatch(std::move(messages)));
  return {};
}

}  // namespace foreign::proto
