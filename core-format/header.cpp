/*
 * Turns a Header into a group of tagged records and back, in a normal and a hidden form. Encoding
 * puts the fields through one TlvWriter and, in normal mode, closes with a check record. Decoding
 * parses the group, verifies that check before it looks at any field, refuses unknown critical
 * tags, then reads the fields in a fixed order and returns the first failure. Key slots are groups
 * nested in header records, and decode_slot never fails, so a bad slot costs only itself while a
 * bad header field fails the whole decode.
 */
#include "core-format/header.hpp"

#include <algorithm>

#include "core-format/le.hpp"
#include "core-format/tags.hpp"

namespace core_format::header {
namespace {

using tlv::TlvError;

constexpr std::uint64_t kArchiveId = 0x01, kOptionalFeatures = 0x02, kCryptoSuite = 0x03, kCreated = 0x04,
                        kChunkSizeLog2 = 0x05, kCreator = 0x06, kKeySlot = 0x07, kKeyCommit = 0x09,
                        kSealed = 0x0A, kVersion = 0x0B, kRequiredFeatures = 0x0D;
// These number the records inside a slot's own group, so they may repeat numbers used by the
// header tags above.
constexpr std::uint64_t kSlotType = 0x01, kParams = 0x03, kWrapNonce = 0x05, kWrappedFmk = 0x07;

FormatError tlv_error(TlvError error) { return FormatError::tlv(Region::Header, std::move(error)); }
TlvError wrong_length(std::uint64_t tag) { return TlvError::bad_value(tag, std::string(tlv::kWrongLength)); }

// An optional value of exactly `width` bytes.
sys::Result<std::optional<tlv::Bytes>, FormatError> optional_exact(const tlv::Group& group, std::uint64_t tag,
                                                                   std::size_t width) {
  // Absence is a success holding an empty optional; only a present value of another width is an
  // error. Callers therefore test twice, first the result and then the optional inside it.
  const auto value = group.get(tag);
  if (value && value->size() != width) return sys::fail(tlv_error(wrong_length(tag)));
  return value;
}

// Builds on optional_exact, so a wrong length is reported as such and only an absent tag as
// missing.
sys::Result<tlv::Bytes, FormatError> required_exact(const tlv::Group& group, std::uint64_t tag, std::size_t width) {
  auto value = optional_exact(group, tag, width);
  if (!value) return sys::fail(value.error());
  if (!*value) return sys::fail(tlv_error(TlvError::missing(tag)));
  return **value;
}

// tlv::Bytes only views its memory, so bytes kept in a Header or KeySlot are copied to stay valid
// after the input buffer is gone.
ByteVec copy(tlv::Bytes bytes) { return ByteVec(bytes.begin(), bytes.end()); }

KeySlot placeholder(std::uint16_t slot_type) { return KeySlot{slot_type, {}, {}, {}}; }

}  // namespace

// Lengths are not compared with the spec here: a slot with a nonce of the wrong size is written as
// it stands, and decode_slot later turns it into a placeholder.
tlv::Result<ByteVec> encode_slot(const KeySlot& slot) {
  tlv::TlvWriter writer;
  if (auto r = writer.put_u16(kSlotType, slot.slot_type); !r) return sys::fail(r.error());
  if (auto r = writer.put(kParams, slot.params); !r) return sys::fail(r.error());
  if (auto r = writer.put(kWrapNonce, slot.wrap_nonce); !r) return sys::fail(r.error());
  if (auto r = writer.put(kWrappedFmk, slot.wrapped_fmk); !r) return sys::fail(r.error());
  return std::move(writer).take();
}

KeySlot decode_slot(std::span<const std::uint8_t> bytes, const Spec& spec) {
  constexpr std::uint16_t kUnopenable = 1;  // a password slot with no parameters opens nothing
  auto group = tlv::parse_group(bytes, tags::kSlot);
  if (!group) return placeholder(kUnopenable);
  if (!group->unknown_critical(tags::kSlot).empty()) return placeholder(spec.unknown_slot_type);
  const auto slot_type = group->get(kSlotType);
  const auto params = group->get(kParams);
  const auto wrap_nonce = group->get(kWrapNonce);
  const auto wrapped_fmk = group->get(kWrappedFmk);
  // The type must be known to have 2 bytes before the load below reads it. The parameters may have
  // any length, even zero.
  if (!slot_type || slot_type->size() != 2 || !params || !wrap_nonce ||
      wrap_nonce->size() != spec.wrap_nonce_len || !wrapped_fmk || wrapped_fmk->size() != spec.wrapped_fmk_len)
    return placeholder(kUnopenable);
  return KeySlot{le::load<std::uint16_t>(*slot_type), copy(*params), copy(*wrap_nonce), copy(*wrapped_fmk)};
}

// The mode decides what goes out, not which fields are set: hidden mode drops key slots and the
// key commitment, normal mode drops the version and required features.
tlv::Result<ByteVec> Header::encode(Mode mode, const Spec& spec) const {
  tlv::TlvWriter w;
  // Records go in ascending tag order, which the writer always accepts.
  (void)w.put(kArchiveId, archive_id);
  (void)w.put_u64(kOptionalFeatures, optional_features);
  (void)w.put_u16(kCryptoSuite, crypto_suite);
  if (created) (void)w.put_i64(kCreated, *created);
  (void)w.put_u8(kChunkSizeLog2, chunk_size_log2);
  if (creator) (void)w.put(kCreator, *creator);
  if (mode == Mode::Normal) {
    // The slots share one tag and are written in vector order, which decode keeps.
    for (const auto& slot : key_slots) {
      auto encoded = encode_slot(slot);
      if (!encoded) return sys::fail(encoded.error());
      (void)w.put(kKeySlot, *encoded);
    }
    if (key_commit) (void)w.put(kKeyCommit, *key_commit);
  }
  if (sealed) (void)w.put(kSealed, *sealed);
  if (mode == Mode::Hidden) {
    // Decode requires both of these records in hidden mode, so unset values are written as zeros.
    // An unset version thus reads back as {0, 0}, not as empty.
    const auto [major, minor] = version.value_or(std::pair<std::uint16_t, std::uint16_t>{0, 0});
    ByteVec packed;
    // Major comes first, matching the loads at offsets 0 and 2 in decode: version 1.0 packs as 01
    // 00 00 00.
    le::append(packed, major);
    le::append(packed, minor);
    (void)w.put(kVersion, packed);
    (void)w.put_u64(kRequiredFeatures, required_features.value_or(0));
    return std::move(w).take();
  }
  // Nothing may be put after this: decode refuses a check record that is not the last one.
  if (auto check = tlv::append_check(w, spec.header_check_len); !check) return sys::fail(check.error());
  return std::move(w).take();
}

sys::Result<Header, FormatError> Header::decode(std::span<const std::uint8_t> bytes, Mode mode, const Spec& spec) {
  auto group = tlv::parse_group(bytes, tags::kHeader);
  if (!group) return sys::fail(tlv_error(group.error()));
  // Checking first means that a changed byte inside a value is reported as a failed check and not
  // as whichever field it spoiled.
  if (mode == Mode::Normal) {
    auto check = tlv::verify_check(*group, bytes, spec.header_check_len);
    if (!check) return sys::fail(tlv_error(check.error()));
    if (*check == tlv::CheckOutcome::Mismatch) return sys::fail(FormatError::check(Region::Header));
  }
  // An unknown critical tag is reported ahead of a missing or short field, because no field has
  // been read yet.
  if (auto unknown = group->unknown_critical(tags::kHeader); !unknown.empty())
    return sys::fail(FormatError::unknown_critical(Region::Header, std::move(unknown)));

  Header header;
  // The width comes from the array itself, so the copy below fills it exactly.
  auto archive_id = required_exact(*group, kArchiveId, header.archive_id.size());
  if (!archive_id) return sys::fail(archive_id.error());
  std::copy(archive_id->begin(), archive_id->end(), header.archive_id.begin());
  auto optional_features = optional_exact(*group, kOptionalFeatures, 8);
  if (!optional_features) return sys::fail(optional_features.error());
  if (*optional_features) header.optional_features = le::load<std::uint64_t>(**optional_features);
  auto crypto_suite = required_exact(*group, kCryptoSuite, 2);
  if (!crypto_suite) return sys::fail(crypto_suite.error());
  header.crypto_suite = le::load<std::uint16_t>(*crypto_suite);
  auto created = optional_exact(*group, kCreated, 8);
  if (!created) return sys::fail(created.error());
  if (*created) header.created = static_cast<std::int64_t>(le::load<std::uint64_t>(**created));
  auto chunk = required_exact(*group, kChunkSizeLog2, 1);
  if (!chunk) return sys::fail(chunk.error());
  header.chunk_size_log2 = (*chunk)[0];
  // These two values have no fixed length, so any size is accepted and an empty value still counts
  // as present.
  if (auto creator = group->get(kCreator)) header.creator = copy(*creator);
  if (auto sealed = group->get(kSealed)) header.sealed = copy(*sealed);

  // This branch returns before the slots, so slot or key commitment records in a hidden header are
  // left unread.
  if (mode == Mode::Hidden) {
    auto version = required_exact(*group, kVersion, 4);
    if (!version) return sys::fail(version.error());
    header.version = {le::load<std::uint16_t>(*version, 0), le::load<std::uint16_t>(*version, 2)};
    auto required = required_exact(*group, kRequiredFeatures, 8);
    if (!required) return sys::fail(required.error());
    header.required_features = le::load<std::uint64_t>(*required);
    return header;
  }

  const auto& records = group->records();
  // Counting first puts the limit ahead of the work: with a limit of 64, a header with 65 slots
  // fails before one is decoded or stored.
  const auto slot_count = static_cast<std::uint64_t>(
      std::count_if(records.begin(), records.end(), [](const tlv::Record& r) { return r.tag == kKeySlot; }));
  if (slot_count > spec.limits.slots_max)
    return sys::fail(FormatError::limit("slots_max", slot_count, spec.limits.slots_max));
  // The tag repeats, so the records are walked directly. Placeholders are added too, which keeps
  // the number and order of the slots.
  for (const auto& record : records)
    if (record.tag == kKeySlot) header.key_slots.push_back(decode_slot(record.value, spec));
  auto key_commit = optional_exact(*group, kKeyCommit, spec.key_commit_len);
  if (!key_commit) return sys::fail(key_commit.error());
  if (*key_commit) header.key_commit = copy(**key_commit);
  return header;
}

}  // namespace core_format::header
