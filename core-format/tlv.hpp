#pragma once

// TLV groups and unsigned varints: the one codec for every variable-length record of the
// archive container and for the fields of the helper protocol's frames.
//
// A group is a run of records (varint tag, varint length, value) with no count and no
// terminator: it ends where its container says. Tags never decrease; a tag repeats only when its
// table entry allows it or the table does not know it. Odd tags are critical: a container reader
// refuses a group holding an unknown critical tag (see Group::unknown_critical); the helper
// protocol ignores unknown tags altogether.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/result.hpp"

namespace core_format::tlv {

using Bytes = std::span<const std::uint8_t>;

class TlvError {
 public:
  enum class Kind : std::uint8_t {
    Truncated, VarintTooLong, VarintNotMinimal, VarintOverflow, LenOverflow, Order, Duplicate,
    BadValue, Missing, NotLast,
  };

  static TlvError truncated() { return TlvError(Kind::Truncated); }
  static TlvError varint_too_long() { return TlvError(Kind::VarintTooLong); }
  static TlvError varint_not_minimal() { return TlvError(Kind::VarintNotMinimal); }
  static TlvError varint_overflow() { return TlvError(Kind::VarintOverflow); }
  static TlvError len_overflow(std::uint64_t tag) { return TlvError(Kind::LenOverflow, tag); }
  static TlvError order(std::uint64_t tag, std::uint64_t prev) { return TlvError(Kind::Order, tag, prev); }
  static TlvError duplicate(std::uint64_t tag) { return TlvError(Kind::Duplicate, tag); }
  static TlvError bad_value(std::uint64_t tag, std::string detail) {
    return TlvError(Kind::BadValue, tag, 0, std::move(detail));
  }
  static TlvError missing(std::uint64_t tag) { return TlvError(Kind::Missing, tag); }
  static TlvError not_last(std::uint64_t tag) { return TlvError(Kind::NotLast, tag); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::uint64_t tag() const { return tag_; }    // kinds that name a tag
  [[nodiscard]] std::uint64_t prev() const { return prev_; }  // Order only
  [[nodiscard]] const std::string& detail() const { return detail_; }  // BadValue only

  // The fixed Ukrainian diagnostic, tags in upper-case hexadecimal ("тег 0x7F повторюється").
  [[nodiscard]] std::string display() const;

  bool operator==(const TlvError&) const = default;

 private:
  explicit TlvError(Kind kind, std::uint64_t tag = 0, std::uint64_t prev = 0, std::string detail = {})
      : kind_(kind), tag_(tag), prev_(prev), detail_(std::move(detail)) {}
  Kind kind_;
  std::uint64_t tag_;
  std::uint64_t prev_;
  std::string detail_;
};

template <class T>
using Result = sys::Result<T, TlvError>;

// Details of BadValue used by this codec and the container decoders.
inline constexpr std::string_view kBadVarint = "неправильний varint";
inline constexpr std::string_view kTrailingBytes = "зайві байти після varint";
inline constexpr std::string_view kTextHasNul = "текст містить NUL";
inline constexpr std::string_view kTextNotUtf8 = "текст не UTF-8";
inline constexpr std::string_view kWrongLength = "неправильна довжина";
inline constexpr std::string_view kCheckLength = "довжина контрольної суми";

// --- Varints: unsigned LEB128, at most 10 bytes, minimal form only -----------------------------

inline constexpr std::size_t kVarintMaxLen = 10;

struct Varint {
  std::uint64_t value;
  std::size_t length;  // bytes taken, 1 to 10
  bool operator==(const Varint&) const = default;
};

// Decodes the varint at the start of `bytes`, taking no more than `max_len` bytes (and never
// more than 10): Truncated, VarintTooLong, VarintNotMinimal or VarintOverflow for malformed input.
Result<Varint> read_varint(Bytes bytes, std::size_t max_len = kVarintMaxLen);
// Appends the minimal varint of `value`.
void put_varint(std::uint64_t value, std::vector<std::uint8_t>& out);
// How many bytes put_varint appends for `value`.
[[nodiscard]] std::size_t varint_length(std::uint64_t value);

// A read position over bytes, for values that are sequences of varints.
class Cursor {
 public:
  explicit Cursor(Bytes data) : data_(data) {}
  // The next varint; on failure the position stays where it was.
  Result<std::uint64_t> varint();
  [[nodiscard]] std::size_t pos() const { return pos_; }
  [[nodiscard]] bool at_end() const { return pos_ >= data_.size(); }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

// --- Groups ----------------------------------------------------------------------------------

// One entry of a tag table. `critical` always equals bit 0 of `id`.
struct TagDef {
  std::string_view name;
  std::uint64_t id;
  bool critical;
  bool repeat;
};

using TagTable = std::span<const TagDef>;

// A parsed record: a view into the group's input, which must outlive it.
struct Record {
  Bytes value;
  std::uint64_t tag;
  std::size_t start;  // offset of the record's tag varint in the group's input
};

class Group {
 public:
  Group() = default;
  explicit Group(std::vector<Record> records) : records_(std::move(records)) {}

  [[nodiscard]] const std::vector<Record>& records() const { return records_; }
  // The value of the first record with `tag`.
  [[nodiscard]] std::optional<Bytes> get(std::uint64_t tag) const;
  // The same, but a missing tag is the error Missing.
  [[nodiscard]] Result<Bytes> require(std::uint64_t tag) const;
  // The critical (odd) tags of this group that `table` does not know, each once, ascending.
  [[nodiscard]] std::vector<std::uint64_t> unknown_critical(TagTable table) const;

 private:
  std::vector<Record> records_;
};

// Parses and validates a whole group: varints, lengths within the input, tag order and repeats.
// The first violation ends the parse; no partial group is returned. Unknown tags are kept.
Result<Group> parse_group(Bytes bytes, TagTable table);

// Builds a group. Tags must not decrease; a failed `put` leaves the writer unchanged.
class TlvWriter {
 public:
  Result<void> put(std::uint64_t tag, Bytes value);
  Result<void> put_u8(std::uint64_t tag, std::uint8_t value);
  Result<void> put_u16(std::uint64_t tag, std::uint16_t value);
  Result<void> put_u32(std::uint64_t tag, std::uint32_t value);
  Result<void> put_u64(std::uint64_t tag, std::uint64_t value);
  Result<void> put_i64(std::uint64_t tag, std::int64_t value);  // same bytes as put_u64
  // A record whose value is the minimal varint of `value`.
  Result<void> put_varint(std::uint64_t tag, std::uint64_t value);

  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return buf_; }
  [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(buf_); }

 private:
  std::optional<std::uint64_t> last_;
  std::vector<std::uint8_t> buf_;
};

// --- Typed values (fixed-width integers are little-endian) ------------------------------------

// Exactly one varint filling the whole value.
Result<std::uint64_t> val_varint(std::uint64_t tag, Bytes value);
// UTF-8 text without NUL bytes.
Result<std::string> val_text(std::uint64_t tag, Bytes value);
// Exactly `length` bytes.
Result<std::vector<std::uint8_t>> val_fixed(std::uint64_t tag, Bytes value, std::size_t length);

// --- Check record of container groups ------------------------------------------------------------

// Some container groups end in a check record: this tag, holding a prefix of the plain BLAKE3
// hash of every group byte before it.
inline constexpr std::uint64_t kCheckTag = 0x7F;

// Appends the check record of `check_length` bytes over everything written so far. A length
// the hash cannot give (above 32): BadValue with kCheckTag and kCheckLength.
Result<void> append_check(TlvWriter& writer, std::size_t check_length);

enum class CheckOutcome : std::uint8_t { Match, Mismatch };

// Applies the check record rule to a parsed group and its input: Missing or NotLast (tag 0x7F)
// when the record is absent or not last; otherwise whether its value equals the hash prefix of
// `check_length` bytes over the bytes before it (a mismatch is the caller's checksum error).
Result<CheckOutcome> verify_check(const Group& group, Bytes input, std::size_t check_length);

}  // namespace core_format::tlv
