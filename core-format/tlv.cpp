/*
 * Encodes and decodes varints and TLV groups, and turns record values into typed values. Parsing
 * walks the input once and yields records that point into it, so the input must stay alive and
 * unmoved while the group is used. Writing appends to one buffer and remembers the last tag to
 * keep the order the parser demands. The check record ties both sides together: it hashes the
 * bytes written before it, and verification finds the same span from the record's start offset.
 */
#include "core-format/tlv.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core-crypto/hash.hpp"
#include "sys/utf8.hpp"

namespace core_format::tlv {

std::string TlvError::display() const {
  switch (kind_) {
    case Kind::Truncated: return "дані обірвано";
    case Kind::VarintTooLong: return "varint довший за допустиме";
    case Kind::VarintNotMinimal: return "varint закодовано не мінімально";
    case Kind::VarintOverflow: return "varint не вміщується в u64";
    case Kind::LenOverflow: return fmt::format("тег 0x{:X}: довжина більша за залишок групи", tag_);
    case Kind::Order: return fmt::format("тег 0x{:X} після 0x{:X}: порушено порядок", tag_, prev_);
    case Kind::Duplicate: return fmt::format("тег 0x{:X} повторюється", tag_);
    case Kind::BadValue: return fmt::format("тег 0x{:X}: {}", tag_, detail_);
    case Kind::Missing: return fmt::format("немає обовʼязкового тегу 0x{:X}", tag_);
    case Kind::NotLast: return fmt::format("тег 0x{:X} має бути останнім", tag_);
  }
  // Reached only if `kind_` holds no named enumerator; the switch has no default, so compilers can
  // warn about a newly added kind.
  return {};
}

// --- Varints ---------------------------------------------------------------------------------

Result<Varint> read_varint(Bytes bytes, std::size_t max_len) {
  // A caller may lower the limit but can't raise it above ten bytes, which keeps the shift below
  // at 63 or less.
  const std::size_t longest = std::min(max_len, kVarintMaxLen);
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < bytes.size() && k < longest; ++k) {
    const std::uint8_t byte = bytes[k];
    // The order of the two tests decides the error: a tenth byte of 0xFE is an overflow, while
    // 0x80 or 0x81 is too long.
    if (k == kVarintMaxLen - 1) {
      // Only bit 0 of the tenth byte still fits (it becomes bit 63).
      if ((byte & 0x7E) != 0) return sys::fail(TlvError::varint_overflow());
      if ((byte & 0x80) != 0) return sys::fail(TlvError::varint_too_long());
    }
    // Widened to 64 bits before the shift, since groups after the fourth would not fit an int.
    // 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
    value |= std::uint64_t{static_cast<std::uint8_t>(byte & 0x7F)} << (7 * k);
    if ((byte & 0x80) == 0) {
      // A final zero byte adds nothing, so 0x80 0x00 is a longer spelling of 0 and is refused; the
      // single byte 0x00 is the proper form, hence k > 0.
      if (k > 0 && byte == 0) return sys::fail(TlvError::varint_not_minimal());
      return Varint{value, k + 1};
    }
  }
  // No final byte was found. If the input covers the whole allowance the varint is too long;
  // otherwise the input ended first. With a limit of 0 even empty input is too long.
  if (bytes.size() >= longest) return sys::fail(TlvError::varint_too_long());
  return sys::fail(TlvError::truncated());
}

namespace {

// The varint of `value`, in a buffer of its own: encoding needs no allocation.
struct EncodedVarint {
  std::array<std::uint8_t, kVarintMaxLen> bytes{};
  std::size_t length = 0;
  [[nodiscard]] Bytes view() const { return {bytes.data(), length}; }
};

// Emits seven bits at a time, lowest first, with bit 7 set on every byte but the last: 300 gives
// 0xAC, then 0x02. The loop stops below 0x80, so the result is minimal, and 64 bits need at most
// ten bytes, which is what the buffer holds.
EncodedVarint encode_varint(std::uint64_t value) {
  EncodedVarint encoded;
  for (; value >= 0x80; value >>= 7) {
    encoded.bytes[encoded.length++] = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
  }
  encoded.bytes[encoded.length++] = static_cast<std::uint8_t>(value);
  return encoded;
}

}  // namespace

void put_varint(std::uint64_t value, std::vector<std::uint8_t>& out) {
  const auto encoded = encode_varint(value);
  out.insert(out.end(), encoded.bytes.begin(), encoded.bytes.begin() + static_cast<std::ptrdiff_t>(encoded.length));
}

// Must shift in step with encode_varint: 127 takes one byte, 128 takes two.
std::size_t varint_length(std::uint64_t value) {
  std::size_t length = 1;
  for (; value >= 0x80; value >>= 7) ++length;
  return length;
}

Result<std::uint64_t> Cursor::varint() {
  if (pos_ > data_.size()) return sys::fail(TlvError::truncated());
  auto read = read_varint(data_.subspan(pos_));
  if (!read) return sys::fail(read.error());
  // The position moves only after a successful read, so a failed call can be repeated with the
  // same result.
  pos_ += read->length;
  return read->value;
}

// --- Groups ----------------------------------------------------------------------------------

namespace {

// Linear search; a null result means the table doesn't know the tag.
const TagDef* find_tag(TagTable table, std::uint64_t tag) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [tag](const TagDef& def) { return def.id == tag; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

std::optional<Bytes> Group::get(std::uint64_t tag) const {
  for (const Record& record : records_) {
    if (record.tag == tag) return record.value;
  }
  return std::nullopt;
}

Result<Bytes> Group::require(std::uint64_t tag) const {
  if (auto value = get(tag)) return *value;
  return sys::fail(TlvError::missing(tag));
}

std::vector<std::uint64_t> Group::unknown_critical(TagTable table) const {
  std::vector<std::uint64_t> unknown;
  for (const Record& record : records_) {
    const bool critical = (record.tag & 1) != 0;
    if (!critical || find_tag(table, record.tag) != nullptr) continue;
    // Tags never decrease inside a group, so repeats of one tag are adjacent.
    if (unknown.empty() || unknown.back() != record.tag) unknown.push_back(record.tag);
  }
  return unknown;
}

// Room for the records of most groups (an index entry, a frame's header) in one allocation,
// rather than growing the list record by record; a record takes two bytes at least.
constexpr std::size_t kGroupRecordsRoom = 16;

Result<Group> parse_group(Bytes bytes, TagTable table) {
  std::vector<Record> records;
  records.reserve(std::min(bytes.size() / 2, kGroupRecordsRoom));
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    auto tag = read_varint(bytes.subspan(pos));
    if (!tag) return sys::fail(tag.error());
    pos += tag->length;
    auto length = read_varint(bytes.subspan(pos));
    if (!length) return sys::fail(length.error());
    pos += length->length;
    // `pos` never exceeds the input size here, so the subtraction can't wrap, whereas pos + length
    // could. The test also comes before the narrowing to size_t below.
    if (length->value > bytes.size() - pos) return sys::fail(TlvError::len_overflow(tag->value));
    if (!records.empty()) {
      const std::uint64_t prev = records.back().tag;
      if (tag->value < prev) return sys::fail(TlvError::order(tag->value, prev));
      if (tag->value == prev) {
        const TagDef* def = find_tag(table, tag->value);
        // A tag missing from the table may repeat, since its repeat rule isn't known. Comparing
        // with the previous record is enough because equal tags are always adjacent.
        if (def != nullptr && !def->repeat) return sys::fail(TlvError::duplicate(tag->value));
      }
    }
    const auto value_length = static_cast<std::size_t>(length->value);
    records.push_back(Record{bytes.subspan(pos, value_length), tag->value, start});
    pos += value_length;
  }
  return Group(std::move(records));
}

// --- Writer ----------------------------------------------------------------------------------

Result<void> TlvWriter::put(std::uint64_t tag, Bytes value) {
  // Checked before anything changes, so a refused tag leaves both the buffer and `last_` as they
  // were. Equal tags pass: the writer has no table and doesn't enforce repeat rules, so
  // parse_group may still refuse its output.
  if (last_ && tag < *last_) return sys::fail(TlvError::order(tag, *last_));
  last_ = tag;
  // The qualifier is needed: the member put_varint hides the free function of that name.
  tlv::put_varint(tag, buf_);
  tlv::put_varint(value.size(), buf_);
  buf_.insert(buf_.end(), value.begin(), value.end());
  return {};
}

namespace {

template <class T>
std::array<std::uint8_t, sizeof(T)> little_endian(T value) {
  std::array<std::uint8_t, sizeof(T)> out{};
  for (auto& byte : out) {
    byte = static_cast<std::uint8_t>(value & 0xFF);
    // For a one-byte T the value is promoted to int first, so shifting by 8 is defined and gives
    // 0.
    value = static_cast<T>(value >> 8);
  }
  return out;
}

}  // namespace

Result<void> TlvWriter::put_u8(std::uint64_t tag, std::uint8_t value) {
  return put(tag, little_endian(value));
}
Result<void> TlvWriter::put_u16(std::uint64_t tag, std::uint16_t value) {
  return put(tag, little_endian(value));
}
Result<void> TlvWriter::put_u32(std::uint64_t tag, std::uint32_t value) {
  return put(tag, little_endian(value));
}
Result<void> TlvWriter::put_u64(std::uint64_t tag, std::uint64_t value) {
  return put(tag, little_endian(value));
}
Result<void> TlvWriter::put_i64(std::uint64_t tag, std::int64_t value) {
  // The conversion is modulo 2^64, giving two's complement: -2 is stored as 0xFE followed by seven
  // 0xFF bytes.
  return put_u64(tag, static_cast<std::uint64_t>(value));
}

// The temporary encoding lives until the end of the full expression, so the view stays valid while
// `put` copies from it.
Result<void> TlvWriter::put_varint(std::uint64_t tag, std::uint64_t value) {
  // Requests and headers carry many numbers: none of them allocates.
  return put(tag, encode_varint(value).view());
}

// --- Typed values ----------------------------------------------------------------------------

Result<std::uint64_t> val_varint(std::uint64_t tag, Bytes value) {
  auto read = read_varint(value);
  // The precise varint error is replaced by BadValue, which names the tag; an empty value also
  // ends up here.
  if (!read) return sys::fail(TlvError::bad_value(tag, std::string(kBadVarint)));
  if (read->length != value.size()) {
    return sys::fail(TlvError::bad_value(tag, std::string(kTrailingBytes)));
  }
  return read->value;
}

Result<std::string> val_text(std::uint64_t tag, Bytes value) {
  // NUL is looked for first, so text that is also invalid UTF-8 is reported as containing NUL.
  if (std::find(value.begin(), value.end(), 0) != value.end()) {
    return sys::fail(TlvError::bad_value(tag, std::string(kTextHasNul)));
  }
  if (!sys::utf8::is_valid(value)) return sys::fail(TlvError::bad_value(tag, std::string(kTextNotUtf8)));
  return std::string(value.begin(), value.end());
}

Result<std::vector<std::uint8_t>> val_fixed(std::uint64_t tag, Bytes value, std::size_t length) {
  if (value.size() != length) return sys::fail(TlvError::bad_value(tag, std::string(kWrongLength)));
  return std::vector<std::uint8_t>(value.begin(), value.end());
}

// --- Check record ----------------------------------------------------------------------------

namespace {

Result<std::vector<std::uint8_t>> check_value(Bytes covered, std::size_t check_length) {
  std::vector<std::uint8_t> check(check_length);
  if (!core_crypto::hash::hash_prefix(covered, check)) {
    return sys::fail(TlvError::bad_value(kCheckTag, std::string(kCheckLength)));
  }
  return check;
}

}  // namespace

Result<void> append_check(TlvWriter& writer, std::size_t check_length) {
  // Hashed before the record is added, so the check covers neither its own tag nor its length.
  // `put` still fails with Order if a tag above 0x7F was already written.
  auto check = check_value(writer.bytes(), check_length);
  if (!check) return sys::fail(check.error());
  return writer.put(kCheckTag, *check);
}

Result<CheckOutcome> verify_check(const Group& group, Bytes input, std::size_t check_length) {
  const auto& records = group.records();
  const auto found = std::find_if(records.begin(), records.end(),
                                  [](const Record& record) { return record.tag == kCheckTag; });
  if (found == records.end()) return sys::fail(TlvError::missing(kCheckTag));
  // A record can follow when its tag is above 0x7F, or when the table lets 0x7F repeat.
  if (std::next(found) != records.end()) return sys::fail(TlvError::not_last(kCheckTag));
  // `start` is an offset into the bytes the group was parsed from, so `input` must be exactly
  // those bytes.
  auto expected = check_value(input.first(found->start), check_length);
  if (!expected) return sys::fail(expected.error());
  // The four-iterator form also compares lengths, so a value shorter or longer than `check_length`
  // is a Mismatch, not an error.
  const bool equal = std::equal(found->value.begin(), found->value.end(), expected->begin(),
                                expected->end());
  return equal ? CheckOutcome::Match : CheckOutcome::Mismatch;
}

}  // namespace core_format::tlv
