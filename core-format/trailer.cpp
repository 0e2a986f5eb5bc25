/*
 * Turns a Trailer into a group of tagged records and back. Encoding writes the fields in tag order
 * and, in plain form, closes with a check record. Decoding parses the group, settles the check and
 * the unknown tags, and only then reads single fields through small typed helpers. The helpers
 * turn TLV errors into format errors tied to the trailer region, so a caller can tell where the
 * damage lies.
 */
#include "core-format/trailer.hpp"

#include <algorithm>

#include "core-format/tags.hpp"

namespace core_format::trailer {
namespace {

using tlv::TlvError;

// Decoding hands tags::kTrailer, not these constants, to the parser and the unknown-tag test, so a
// tag added here must be known there too.
constexpr std::uint64_t kIndexOff = 0x01, kVolumeCount = 0x02, kIndexStoredLen = 0x03, kSignature = 0x04,
                        kIndexPlainLen = 0x05, kTimestamp = 0x06, kRootHash = 0x07, kDataRegion = 0x08,
                        kIndexNonce = 0x09, kIndexCopyOff = 0x0A, kIndexStoredHash = 0x0C;

FormatError tlv_error(TlvError error) { return FormatError::tlv(Region::Trailer, std::move(error)); }

// An absent tag is a success holding an empty optional; only a value whose size is not N fails.
// Callers therefore test the result first and the optional second.
template <std::size_t N>
sys::Result<std::optional<std::array<std::uint8_t, N>>, FormatError> optional_array(const tlv::Group& group,
                                                                                    std::uint64_t tag) {
  const auto value = group.get(tag);
  if (!value) return std::optional<std::array<std::uint8_t, N>>{};
  if (value->size() != N) return sys::fail(tlv_error(TlvError::bad_value(tag, std::string(tlv::kWrongLength))));
  std::array<std::uint8_t, N> out{};
  std::copy(value->begin(), value->end(), out.begin());
  return std::optional{out};
}

// Absence is again a success without a value. The varint must fill the whole record: the bytes 05
// 00 fail because one byte is left over.
sys::Result<std::optional<std::uint64_t>, FormatError> optional_varint(const tlv::Group& group, std::uint64_t tag) {
  const auto value = group.get(tag);
  if (!value) return std::optional<std::uint64_t>{};
  auto read = tlv::val_varint(tag, *value);
  if (!read) return sys::fail(tlv_error(read.error()));
  return std::optional{*read};
}

// Builds on optional_varint and turns its empty success into a missing-tag error, so the double
// dereference at the end always finds a value.
sys::Result<std::uint64_t, FormatError> required_varint(const tlv::Group& group, std::uint64_t tag) {
  auto value = optional_varint(group, tag);
  if (!value) return sys::fail(value.error());
  if (!*value) return sys::fail(tlv_error(TlvError::missing(tag)));
  return **value;
}

// Start and length share one record. The bytes 10, 20 give start 10 and length 20; a lone 10 fails
// at the second read, and 10, 20, 0 fails because the cursor is not at the end.
sys::Result<std::pair<std::uint64_t, std::uint64_t>, FormatError> region_of(tlv::Bytes value) {
  tlv::Cursor cursor(value);
  auto start = cursor.varint();
  if (!start) return sys::fail(tlv_error(start.error()));
  auto length = cursor.varint();
  if (!length) return sys::fail(tlv_error(length.error()));
  if (!cursor.at_end()) return sys::fail(tlv_error(TlvError::bad_value(kDataRegion, "зайві байти")));
  return std::pair{*start, *length};
}

// Walks all records because the tag may repeat, keeping their order. The values are copied, so the
// result does not depend on the input bytes staying alive.
std::vector<ByteVec> values_of(const tlv::Group& group, std::uint64_t tag) {
  std::vector<ByteVec> out;
  for (const auto& record : group.records())
    if (record.tag == tag) out.emplace_back(record.value.begin(), record.value.end());
  return out;
}

}  // namespace

tlv::Result<ByteVec> Trailer::encode(Form form, const Spec& spec) const {
  tlv::TlvWriter w;
  // Records go in ascending tag order, which the writer always accepts.
  (void)w.put_varint(kIndexOff, index_off);
  // An unset optional writes no record instead of a zero, which lets decode tell "absent" from 0.
  if (volume_count) (void)w.put_varint(kVolumeCount, *volume_count);
  (void)w.put_varint(kIndexStoredLen, index_stored_len);
  for (const auto& signature : signatures) (void)w.put(kSignature, signature);
  (void)w.put_varint(kIndexPlainLen, index_plain_len);
  for (const auto& timestamp : timestamps) (void)w.put(kTimestamp, timestamp);
  (void)w.put(kRootHash, root_hash);
  if (data_region) {
    ByteVec value;
    tlv::put_varint(data_region->first, value);
    tlv::put_varint(data_region->second, value);
    (void)w.put(kDataRegion, value);
  }
  if (index_nonce) (void)w.put(kIndexNonce, *index_nonce);
  if (index_copy_off) (void)w.put_varint(kIndexCopyOff, *index_copy_off);
  if (index_stored_hash) (void)w.put(kIndexStoredHash, *index_stored_hash);
  // The check goes last because it has to cover the records before it. A sealed trailer gets none.
  if (form == Form::Plain) {
    if (auto check = tlv::append_check(w, spec.trailer_check_len); !check) return sys::fail(check.error());
  }
  return std::move(w).take();
}

// The order of the steps decides which error is reported when several fields are bad: root hash,
// data region, nonce and stored hash come before the varint fields. A group holding just index_off
// reports the missing root hash, not the missing stored length.
sys::Result<Trailer, FormatError> Trailer::decode(std::span<const std::uint8_t> bytes, Form form, const Spec& spec) {
  auto group = tlv::parse_group(bytes, tags::kTrailer);
  if (!group) return sys::fail(tlv_error(group.error()));
  if (form == Form::Plain) {
    auto check = tlv::verify_check(*group, bytes, spec.trailer_check_len);
    if (!check) return sys::fail(tlv_error(check.error()));
    // A differing check value is a check error, kept apart from the TLV error returned when
    // verification itself cannot be carried out.
    if (*check == tlv::CheckOutcome::Mismatch) return sys::fail(FormatError::check(Region::Trailer));
  }
  if (auto unknown = group->unknown_critical(tags::kTrailer); !unknown.empty())
    return sys::fail(FormatError::unknown_critical(Region::Trailer, std::move(unknown)));

  Trailer t;
  // Presence is tested first, so optional_array below can only fail on length and its optional is
  // never empty when dereferenced.
  const auto root_hash = group->get(kRootHash);
  if (!root_hash) return sys::fail(tlv_error(TlvError::missing(kRootHash)));
  auto root = optional_array<32>(*group, kRootHash);
  if (!root) return sys::fail(root.error());
  t.root_hash = **root;
  if (const auto value = group->get(kDataRegion)) {
    auto region = region_of(*value);
    if (!region) return sys::fail(region.error());
    t.data_region = *region;
  }
  auto nonce = optional_array<16>(*group, kIndexNonce);
  if (!nonce) return sys::fail(nonce.error());
  t.index_nonce = *nonce;
  auto stored_hash = optional_array<32>(*group, kIndexStoredHash);
  if (!stored_hash) return sys::fail(stored_hash.error());
  t.index_stored_hash = *stored_hash;

  auto index_off = required_varint(*group, kIndexOff);
  if (!index_off) return sys::fail(index_off.error());
  auto volume_count = optional_varint(*group, kVolumeCount);
  if (!volume_count) return sys::fail(volume_count.error());
  auto stored_len = required_varint(*group, kIndexStoredLen);
  if (!stored_len) return sys::fail(stored_len.error());
  auto plain_len = required_varint(*group, kIndexPlainLen);
  if (!plain_len) return sys::fail(plain_len.error());
  auto copy_off = optional_varint(*group, kIndexCopyOff);
  if (!copy_off) return sys::fail(copy_off.error());
  t.index_off = *index_off;
  t.volume_count = *volume_count;
  t.index_stored_len = *stored_len;
  t.index_plain_len = *plain_len;
  t.index_copy_off = *copy_off;
  t.signatures = values_of(*group, kSignature);
  t.timestamps = values_of(*group, kTimestamp);
  return t;
}

}  // namespace core_format::trailer
