/*
 * Turns the helper protocol's records into bytes and back. An encode() adds its fields to an
 * Encoder in ascending tag order and takes the finished bytes; a decode() first parses the whole
 * value against that record's tag table, then picks fields out by tag through the small helpers,
 * leaving at the first failed step. Errors of the TLV codec come back wrapped as Field errors,
 * while enumerated fields and the version get checks of their own. Decoded records own copies of
 * their bytes and text, so they do not depend on the input once decode() returns.
 */
#include "foreign/proto/records.hpp"

#include <algorithm>
#include <stdexcept>

#include "core-format/le.hpp"
#include "core-format/tlv.hpp"
#include "foreign/proto/tags.hpp"
#include "sys/utf8.hpp"

namespace foreign::proto {
namespace tlv = core_format::tlv;
namespace le = core_format::le;

namespace {

// --- Encoding ------------------------------------------------------------------------------------

// Every encoder writes its fields in ascending tag order, which the TLV writer never refuses; a
// refusal would be a fault in this file, not in any input.
class Encoder {
 public:
  void u8(std::uint64_t tag, std::uint8_t value) { expect(writer_.put_u8(tag, value)); }
  void u16(std::uint64_t tag, std::uint16_t value) { expect(writer_.put_u16(tag, value)); }
  void u32(std::uint64_t tag, std::uint32_t value) { expect(writer_.put_u32(tag, value)); }
  void i64(std::uint64_t tag, std::int64_t value) { expect(writer_.put_i64(tag, value)); }
  void varint(std::uint64_t tag, std::uint64_t value) { expect(writer_.put_varint(tag, value)); }
  void bytes(std::uint64_t tag, Bytes value) { expect(writer_.put(tag, value)); }
  void text(std::uint64_t tag, const std::string& value) {
    bytes(tag, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
  }
  void flag(std::uint64_t tag, bool value) { u8(tag, value ? 1 : 0); }
  std::vector<std::uint8_t> take() && { return std::move(writer_).take(); }

 private:
  // Throws instead of returning a ProtoError, so encode() can return plain bytes and callers have
  // no error result to handle.
  static void expect(const tlv::Result<void>& put) {
    if (!put) throw std::logic_error("protocol record out of tag order: " + put.error().display());
  }
  tlv::TlvWriter writer_;
};

// --- Decoding ------------------------------------------------------------------------------------

template <class T>
Result<T> field_result(tlv::Result<T> result) {
  if (!result) return sys::fail(ProtoError::field(std::move(result).error()));
  return std::move(*result);
}

Result<tlv::Group> group_of(Bytes value, tlv::TagTable table) { return field_result(tlv::parse_group(value, table)); }

// The fixed-width value of one record; another length is a wrong-length field error.
template <std::unsigned_integral T>
Result<T> fixed_of(std::uint64_t tag, Bytes value) {
  // Checked before load, which then gets exactly sizeof(T) bytes. A version sent as the single
  // byte 02 fails here, because a 16-bit field needs two.
  if (value.size() != sizeof(T)) return sys::fail(ProtoError::field(tlv::TlvError::bad_value(tag, std::string(tlv::kWrongLength))));
  return le::load<T>(value);
}

template <std::unsigned_integral T>
Result<T> required_fixed(const tlv::Group& group, std::uint64_t tag) {
  auto value = field_result(group.require(tag));
  if (!value) return sys::fail(value.error());
  return fixed_of<T>(tag, *value);
}

// Two layers: the Result fails on a wrong length, while the optional inside is empty for an absent
// tag. Absence is a success.
template <std::unsigned_integral T>
Result<std::optional<T>> optional_fixed(const tlv::Group& group, std::uint64_t tag) {
  const auto value = group.get(tag);
  if (!value) return std::optional<T>{};
  auto fixed = fixed_of<T>(tag, *value);
  if (!fixed) return sys::fail(fixed.error());
  return std::optional<T>{*fixed};
}

Result<std::optional<std::int64_t>> optional_i64(const tlv::Group& group, std::uint64_t tag) {
  auto raw = optional_fixed<std::uint64_t>(group, tag);
  if (!raw) return sys::fail(raw.error());
  if (!*raw) return std::optional<std::int64_t>{};
  // The bits are kept and read as two's complement, so eight FF bytes give -1.
  return std::optional<std::int64_t>{static_cast<std::int64_t>(**raw)};
}

Result<std::uint64_t> required_varint(const tlv::Group& group, std::uint64_t tag) {
  auto value = field_result(group.require(tag));
  if (!value) return sys::fail(value.error());
  // The value must be one whole varint: 01 00 is refused for the byte left over, not read as 1.
  return field_result(tlv::val_varint(tag, *value));
}

Result<std::optional<std::uint64_t>> optional_varint(const tlv::Group& group, std::uint64_t tag) {
  const auto value = group.get(tag);
  if (!value) return std::optional<std::uint64_t>{};
  auto varint = field_result(tlv::val_varint(tag, *value));
  if (!varint) return sys::fail(varint.error());
  return std::optional<std::uint64_t>{*varint};
}

std::vector<std::uint8_t> owned(Bytes value) { return {value.begin(), value.end()}; }

std::optional<std::vector<std::uint8_t>> optional_bytes(const tlv::Group& group, std::uint64_t tag) {
  const auto value = group.get(tag);
  if (!value) return std::nullopt;
  return owned(*value);
}

std::optional<std::string> optional_text(const tlv::Group& group, std::uint64_t tag) {
  const auto value = group.get(tag);
  if (!value) return std::nullopt;
  // Ill-formed text does not fail a decode. Encoding the result again may give other bytes than
  // came in: FF becomes EF BF BD.
  return sys::utf8::decode_lossy(*value);
}

std::string text_or_empty(const tlv::Group& group, std::uint64_t tag) {
  return optional_text(group, tag).value_or(std::string());
}

// Every record of a tag that may repeat, in the order they stand.
std::vector<Bytes> all_of(const tlv::Group& group, std::uint64_t tag) {
  // Holds views, not copies, so the result must be used while the group's input is alive.
  std::vector<Bytes> values;
  for (const auto& record : group.records()) {
    if (record.tag == tag) values.push_back(record.value);
  }
  return values;
}

// Shorthand for the decoders below: leave with the error of a failed step.
#define KX_PROTO_TRY(target, expression)              \
  auto target = (expression);                   \
  if (!target) return sys::fail(target.error())

}  // namespace

// --- Hello ---------------------------------------------------------------------------------------

Hello Hello::current(std::string engine) { return Hello{tags::kVersion, std::move(engine)}; }

std::vector<std::uint8_t> Hello::encode() const {
  Encoder out;
  out.u16(0x01, version);
  out.text(0x02, engine);
  return std::move(out).take();
}

Result<Hello> Hello::decode(Bytes value) {
  // The macro declares `group` as the Result itself, so the lines below reach the parsed group as
  // *group.
  KX_PROTO_TRY(group, group_of(value, tags::kHello));
  KX_PROTO_TRY(version, required_fixed<std::uint16_t>(*group, 0x01));
  // An exact match, with no range of versions: 3 is refused where 2 is expected. The engine text
  // is not read in that case.
  if (*version != tags::kVersion) return sys::fail(ProtoError::version(*version, tags::kVersion));
  return Hello{*version, text_or_empty(*group, 0x02)};
}

// --- Request -------------------------------------------------------------------------------------

std::vector<std::uint8_t> Request::encode() const {
  // Works on a copy, as encode() is const. The sort must come first because std::unique drops only
  // neighbouring duplicates: 9, 3, 9 becomes 3, 9, 9 and then 3, 9.
  std::vector<std::uint64_t> indexes = select;
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());

  Encoder out;
  // Sent one higher than the enumerator, so a zero byte is not a valid op. The outer cast narrows
  // the int that the addition yields.
  out.u8(0x01, static_cast<std::uint8_t>(static_cast<std::uint8_t>(op) + 1));
  out.varint(0x02, chunk);
  for (const std::uint64_t index : indexes) out.varint(0x04, index);
  // An unset optional writes no record, which keeps it distinct from a set value of 0.
  if (codec_mem) out.varint(0x06, *codec_mem);
  if (writer) out.text(0x08, *writer);
  if (filter) out.text(0x0A, *filter);
  if (method) out.text(0x0C, *method);
  if (level) out.i64(0x0E, *level);
  if (encryption) out.text(0x10, *encryption);
  if (spill) out.varint(0x12, *spill);
  // Only false is written; decode() takes a missing tag as true.
  if (!link_targets) out.flag(0x14, false);
  if (spill_fast) out.varint(0x16, *spill_fast);
  return std::move(out).take();
}

Result<Request> Request::decode(Bytes value) {
  KX_PROTO_TRY(group, group_of(value, tags::kRequest));
  KX_PROTO_TRY(op, required_fixed<std::uint8_t>(*group, 0x01));
  // Must come before the subtraction, as 0 would give -1. Both ends of the range are valid: 1 and
  // the size of kOps.
  if (*op < 1 || *op > tags::kOps.size()) return sys::fail(ProtoError::bad_value("op", *op));
  Request request;
  request.op = static_cast<Op>(*op - 1);
  KX_PROTO_TRY(chunk, required_varint(*group, 0x02));
  request.chunk = *chunk;
  for (const Bytes select : all_of(*group, 0x04)) {
    // The macro is several statements, so the loop needs its braces. Order and duplicates are kept
    // as sent.
    KX_PROTO_TRY(index, field_result(tlv::val_varint(0x04, select)));
    request.select.push_back(*index);
  }
  KX_PROTO_TRY(codec_mem, optional_varint(*group, 0x06));
  request.codec_mem = *codec_mem;
  request.writer = optional_text(*group, 0x08);
  request.filter = optional_text(*group, 0x0A);
  request.method = optional_text(*group, 0x0C);
  KX_PROTO_TRY(level, optional_i64(*group, 0x0E));
  request.level = *level;
  request.encryption = optional_text(*group, 0x10);
  KX_PROTO_TRY(spill, optional_varint(*group, 0x12));
  request.spill = *spill;
  KX_PROTO_TRY(link_targets, optional_fixed<std::uint8_t>(*group, 0x14));
  // An empty optional differs from 0, so an absent tag gives true, as does a byte other than 0.
  request.link_targets = *link_targets != std::uint8_t{0};
  KX_PROTO_TRY(spill_fast, optional_varint(*group, 0x16));
  request.spill_fast = *spill_fast;
  return request;
}

// --- EntryHeader ---------------------------------------------------------------------------------

std::vector<std::uint8_t> EntryHeader::encode() const {
  Encoder out;
  out.varint(0x01, index);
  out.bytes(0x02, path);
  // Sent unshifted, unlike op and code, so 0 is a valid kind.
  out.u8(0x03, static_cast<std::uint8_t>(kind));
  out.flag(0x04, path_utf8);
  if (size) out.varint(0x06, *size);
  // Nanoseconds travel only with a time; without mtime a non-zero mtime_nsec is dropped and reads
  // back as 0.
  if (mtime) {
    out.i64(0x08, *mtime);
    out.u32(0x0A, mtime_nsec);
  }
  out.u32(0x0C, mode);
  out.flag(0x0E, encrypted);
  if (link) out.bytes(0x10, *link);
  return std::move(out).take();
}

Result<EntryHeader> EntryHeader::decode(Bytes value) {
  KX_PROTO_TRY(group, group_of(value, tags::kEntry));
  EntryHeader entry;
  KX_PROTO_TRY(index, required_varint(*group, 0x01));
  entry.index = *index;
  KX_PROTO_TRY(path, field_result(group->require(0x02)));
  entry.path = owned(*path);
  KX_PROTO_TRY(kind, required_fixed<std::uint8_t>(*group, 0x03));
  // Zero is valid and the type is unsigned, so the upper bound is enough.
  if (*kind >= tags::kKinds.size()) return sys::fail(ProtoError::bad_value("kind", *kind));
  entry.kind = static_cast<EntryKind>(*kind);
  KX_PROTO_TRY(path_utf8, optional_fixed<std::uint8_t>(*group, 0x04));
  // True for exactly 1: an absent tag, 0 or 2 all give false.
  entry.path_utf8 = *path_utf8 == std::uint8_t{1};
  KX_PROTO_TRY(size, optional_varint(*group, 0x06));
  entry.size = *size;
  KX_PROTO_TRY(mtime, optional_i64(*group, 0x08));
  entry.mtime = *mtime;
  KX_PROTO_TRY(mtime_nsec, optional_fixed<std::uint32_t>(*group, 0x0A));
  entry.mtime_nsec = mtime_nsec->value_or(0);
  KX_PROTO_TRY(mode, optional_fixed<std::uint32_t>(*group, 0x0C));
  entry.mode = mode->value_or(0);
  KX_PROTO_TRY(encrypted, optional_fixed<std::uint8_t>(*group, 0x0E));
  entry.encrypted = *encrypted == std::uint8_t{1};
  // Keeps an empty link apart from none, unlike text_or_empty.
  entry.link = optional_bytes(*group, 0x10);
  return entry;
}

// --- EntryEnd ------------------------------------------------------------------------------------

std::vector<std::uint8_t> EntryEnd::encode() const {
  Encoder out;
  out.varint(0x01, index);
  out.varint(0x02, bytes);
  return std::move(out).take();
}

Result<EntryEnd> EntryEnd::decode(Bytes value) {
  KX_PROTO_TRY(group, group_of(value, tags::kEntryEnd));
  KX_PROTO_TRY(index, required_varint(*group, 0x01));
  // Both fields are required, so an end record without its byte count is an error.
  KX_PROTO_TRY(bytes, required_varint(*group, 0x02));
  return EntryEnd{*index, *bytes};
}

// --- ErrorFrame ----------------------------------------------------------------------------------

std::vector<std::uint8_t> ErrorFrame::encode() const {
  Encoder out;
  // One higher than the enumerator, as for op: ErrorCode::Corrupt goes out as 5, the bytes 05 00.
  out.u16(0x01, static_cast<std::uint16_t>(static_cast<std::uint16_t>(code) + 1));
  if (index) out.varint(0x02, *index);
  // Written even when empty, while an empty format or method is left out. Decoding gives an empty
  // string either way.
  out.text(0x04, detail);
  if (!format.empty()) out.text(0x06, format);
  if (!method.empty()) out.text(0x08, method);
  return std::move(out).take();
}

Result<ErrorFrame> ErrorFrame::decode(Bytes value) {
  KX_PROTO_TRY(group, group_of(value, tags::kError));
  KX_PROTO_TRY(code, required_fixed<std::uint16_t>(*group, 0x01));
  if (*code < 1 || *code > tags::kErrors.size()) return sys::fail(ProtoError::bad_value("code", *code));
  ErrorFrame error;
  error.code = static_cast<ErrorCode>(*code - 1);
  KX_PROTO_TRY(index, optional_varint(*group, 0x02));
  error.index = *index;
  error.detail = text_or_empty(*group, 0x04);
  error.format = text_or_empty(*group, 0x06);
  error.method = text_or_empty(*group, 0x08);
  return error;
}

// --- Done ----------------------------------------------------------------------------------------

std::vector<std::uint8_t> Done::encode() const {
  Encoder out;
  out.varint(0x01, entries);
  out.text(0x02, format);
  // One record per name under the same tag, in list order and with duplicates; unlike select,
  // nothing is sorted.
  for (const std::string& name : filters) out.text(0x04, name);
  out.text(0x06, format_detail);
  out.flag(0x08, encrypted);
  // A head that is set but empty still gets a record, so it comes back as set.
  if (head) out.bytes(0x0A, *head);
  if (spilled) out.varint(0x0C, *spilled);
  return std::move(out).take();
}

Result<Done> Done::decode(Bytes value) {
  KX_PROTO_TRY(group, group_of(value, tags::kDone));
  Done done;
  KX_PROTO_TRY(entries, required_varint(*group, 0x01));
  done.entries = *entries;
  done.format = text_or_empty(*group, 0x02);
  for (const Bytes name : all_of(*group, 0x04)) done.filters.push_back(sys::utf8::decode_lossy(name));
  done.format_detail = text_or_empty(*group, 0x06);
  KX_PROTO_TRY(encrypted, optional_fixed<std::uint8_t>(*group, 0x08));
  done.encrypted = *encrypted == std::uint8_t{1};
  done.head = optional_bytes(*group, 0x0A);
  KX_PROTO_TRY(spilled, optional_varint(*group, 0x0C));
  done.spilled = *spilled;
  return done;
}

#undef KX_PROTO_TRY

}  // namespace foreign::proto
