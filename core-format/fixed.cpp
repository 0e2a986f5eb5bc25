/*
 * Turns the three fixed-size records into bytes and back. Encoding fills a zeroed array at fixed
 * offsets behind the 8-byte magic and calls seal_record last, because the check is a hash of what
 * already stands there. Decoding tests the length, then magic and check through open_record, and
 * loads fields only after both hold. The offsets are written out in each encode and again in its
 * decode, so the two must change together.
 */
#include "core-format/fixed.hpp"

#include <algorithm>

#include "core-crypto/hash.hpp"
#include "core-format/le.hpp"

namespace core_format::fixed {
namespace {

constexpr std::string_view kNoMagic = "немає сигнатури";

std::array<std::uint8_t, kCheckLen> check_of(Bytes covered) {
  std::array<std::uint8_t, kCheckLen> check{};
  // Four bytes are always within the hash's output, so this cannot fail.
  (void)core_crypto::hash::hash_prefix(covered, check);
  return check;
}

}  // namespace

// The magic goes in before the hash is taken, since the check covers it. The last four bytes stay
// out of the hash because they receive it: in a 32-byte record bytes 0 to 27 are hashed and 28 to
// 31 written. `record` must have room for both, at least 12 bytes.
void seal_record(std::span<std::uint8_t> record, const Magic& magic) {
  std::copy(magic.begin(), magic.end(), record.begin());
  const auto covered = record.first(record.size() - kCheckLen);
  const auto check = check_of(covered);
  std::copy(check.begin(), check.end(), record.last(kCheckLen).begin());
}

sys::Result<void, FormatError> open_record(Bytes record, const Magic& magic, Region region) {
  // Magic comes before the check so that a foreign record is reported as having no signature, not
  // as a damaged one.
  if (!std::equal(magic.begin(), magic.end(), record.begin()))
    return sys::fail(FormatError::invalid(region, std::string(kNoMagic)));
  const auto check = check_of(record.first(record.size() - kCheckLen));
  if (!std::equal(check.begin(), check.end(), record.last(kCheckLen).begin()))
    return sys::fail(FormatError::check(region));
  return {};
}

// --- Prologue ------------------------------------------------------------------------------

std::array<std::uint8_t, kPrologueLen> Prologue::encode() const {
  // Bytes 24 to 27 are reserved: no store reaches them, so they keep these zeros.
  std::array<std::uint8_t, kPrologueLen> out{};
  le::store(out, 8, major);
  le::store(out, 10, minor);
  le::store(out, 12, required_features);
  le::store(out, 20, header_len);
  seal_record(out, kPrologueMagic);
  return out;
}

// The size test must stay first: it keeps std::equal from reading past a short input.
bool Prologue::has_magic(Bytes bytes) {
  return bytes.size() >= kPrologueMagic.size() &&
         std::equal(kPrologueMagic.begin(), kPrologueMagic.end(), bytes.begin());
}

sys::Result<Prologue, FormatError> Prologue::decode(Bytes bytes) {
  if (bytes.size() < kPrologueLen)
    return sys::fail(FormatError::invalid(Region::Prologue, "коротше за Prologue"));
  // Cut to the record's own length, because open_record looks for the check at the end of what it
  // is given.
  const auto record = bytes.first(kPrologueLen);
  if (auto opened = open_record(record, kPrologueMagic, Region::Prologue); !opened)
    return sys::fail(opened.error());
  return Prologue{le::load<std::uint16_t>(record, 8), le::load<std::uint16_t>(record, 10),
                  le::load<std::uint64_t>(record, 12), le::load<std::uint32_t>(record, 20)};
}

// --- End record ----------------------------------------------------------------------------

std::array<std::uint8_t, kEndLen> End::encode() const {
  // Length at 8, nonce at 12 to 35, reserved zeros at 36 to 43, check at 44.
  std::array<std::uint8_t, kEndLen> out{};
  le::store(out, 8, trailer_len);
  std::copy(trailer_nonce.begin(), trailer_nonce.end(), out.begin() + 12);
  seal_record(out, kEndMagic);
  return out;
}

sys::Result<End, FormatError> End::decode(Bytes bytes) {
  if (bytes.size() < kEndLen) return sys::fail(FormatError::invalid(Region::End, "коротше за End"));
  const auto record = bytes.first(kEndLen);
  if (auto opened = open_record(record, kEndMagic, Region::End); !opened) return sys::fail(opened.error());
  End end;
  end.trailer_len = le::load<std::uint32_t>(record, 8);
  std::copy_n(record.begin() + 12, kTrailerNonceLen, end.trailer_nonce.begin());
  return end;
}

// --- Volume tail ---------------------------------------------------------------------------

std::array<std::uint8_t, kVolTailLen> VolTail::encode() const {
  std::array<std::uint8_t, kVolTailLen> out{};
  std::copy(archive_id.begin(), archive_id.end(), out.begin() + 8);
  le::store(out, 24, volume_index);
  le::store(out, 28, flags);
  le::store(out, 32, slice_off);
  le::store(out, 40, slice_len);
  le::store(out, 48, recovery_len);
  seal_record(out, kVolTailMagic);
  return out;
}

sys::Result<VolTail, FormatError> VolTail::decode(Bytes bytes) {
  if (bytes.size() < kVolTailLen)
    return sys::fail(FormatError::invalid(Region::VolTail, "коротше за VolTail"));
  const auto record = bytes.first(kVolTailLen);
  if (auto opened = open_record(record, kVolTailMagic, Region::VolTail); !opened)
    return sys::fail(opened.error());
  VolTail tail;
  std::copy_n(record.begin() + 8, kArchiveIdLen, tail.archive_id.begin());
  // The numbers are passed on as stored; join_tailed compares them with the file and the
  // neighbouring volumes.
  tail.volume_index = le::load<std::uint32_t>(record, 24);
  tail.flags = le::load<std::uint32_t>(record, 28);
  tail.slice_off = le::load<std::uint64_t>(record, 32);
  tail.slice_len = le::load<std::uint64_t>(record, 40);
  tail.recovery_len = le::load<std::uint64_t>(record, 48);
  return tail;
}

}  // namespace core_format::fixed
