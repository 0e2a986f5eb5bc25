/*
 * Converts a parity-volume header to bytes and back, reads it from the start of a parity file, and
 * maps parity indexes to file names and back. Both encode and decode run validate, so an
 * inconsistent header is neither written nor returned. file_head puts a sealed fixed head with the
 * group's length in front of what encode gives. read goes the other way: it opens the fixed head,
 * bounds the length, decodes the group and compares the file length with the header.
 */
#include "core-format/parity.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core-crypto/hash.hpp"
#include "core-format/fixed.hpp"
#include "core-format/le.hpp"
#include "core-format/tags.hpp"
#include "core-format/tlv.hpp"
#include "sys/checked.hpp"

namespace core_format::parity {
namespace {

using tlv::TlvError;

// Ascending, which is the order encode must write them in. kVolume repeats, once for each data
// volume.
constexpr std::uint64_t kArchiveId = 0x01, kParityIndex = 0x03, kDataVolumes = 0x05, kParityVolumes = 0x07,
                        kRsVariant = 0x09, kShardLen = 0x0B, kVolume = 0x0D, kParityHash = 0x0F;
constexpr std::uint64_t kVolumesMax = 65536;
constexpr std::uint32_t kParityVolumesMax = 32768;
constexpr std::uint64_t kShardAlign = 64;  // GF(2^16) shards are processed in 64-byte groups

FormatError invalid(std::string message) { return FormatError::invalid(Region::Parity, std::move(message)); }
FormatError tlv_error(TlvError error) { return FormatError::tlv(Region::Parity, std::move(error)); }

// A fixed-width value: absent is Missing, any other width BadValue.
sys::Result<tlv::Bytes, FormatError> exact(const tlv::Group& group, std::uint64_t tag, std::size_t width) {
  const auto value = group.get(tag);
  if (!value) return sys::fail(tlv_error(TlvError::missing(tag)));
  if (value->size() != width) return sys::fail(tlv_error(TlvError::bad_value(tag, std::string(tlv::kWrongLength))));
  return *value;
}

// T sets the width required in the group as well as the result type, so a two-byte value is
// refused where a uint32_t is asked for.
template <class T>
sys::Result<T, FormatError> integer(const tlv::Group& group, std::uint64_t tag) {
  auto value = exact(group, tag, sizeof(T));
  if (!value) return sys::fail(value.error());
  return le::load<T>(*value);
}

template <std::size_t N>
sys::Result<std::array<std::uint8_t, N>, FormatError> array(const tlv::Group& group, std::uint64_t tag) {
  auto value = exact(group, tag, N);
  if (!value) return sys::fail(value.error());
  std::array<std::uint8_t, N> out{};
  std::copy(value->begin(), value->end(), out.begin());
  return out;
}

}  // namespace

sys::Result<void, FormatError> ParHeader::validate() const {
  if (data_volumes == 0 || parity_volumes == 0) return sys::fail(invalid("немає томів даних або парності"));
  // Summed in 64 bits, because two 32-bit counts could wrap and slip under the limit.
  const std::uint64_t total = std::uint64_t{data_volumes} + parity_volumes;
  if (parity_volumes > kParityVolumesMax || total > kVolumesMax)
    return sys::fail(FormatError::limit("parity_volumes", total, kVolumesMax));
  if (parity_index >= parity_volumes) return sys::fail(invalid("parity_index поза parity_volumes"));
  if (volumes.size() != data_volumes) return sys::fail(invalid("записів volume не стільки, скільки томів даних"));
  // Another variant gives the same error as a critical tag the reader does not know, with
  // kRsVariant as that tag.
  if (rs_variant != write_variant()) return sys::fail(FormatError::unknown_critical(Region::Parity, {kRsVariant}));
  std::uint64_t largest = 0;
  for (const auto& volume : volumes) largest = std::max(largest, volume.len);
  // The shard must hold the largest data volume in whole 64-byte groups: for 130 bytes, 128 is too
  // short and 190 is no multiple of 64.
  if (shard_len == 0 || shard_len % kShardAlign != 0 || shard_len < largest)
    return sys::fail(invalid("shard_len не вміщує томи"));
  // At most 63 bytes of padding: for 130 bytes, 192 leaves 62 and passes, 256 leaves 126 and
  // fails. The subtraction cannot wrap, since a shorter shard was refused above.
  if (shard_len - largest >= kShardAlign) return sys::fail(invalid("shard_len довший за вирівняний найбільший том"));
  return {};
}

sys::Result<std::vector<std::uint8_t>, FormatError> ParHeader::encode(const Spec& spec) const {
  if (auto valid = validate(); !valid) return sys::fail(valid.error());
  tlv::TlvWriter writer;
  auto put_all = [&]() -> tlv::Result<void> {
    // Tags ascend, so the writer never refuses them.
    (void)writer.put(kArchiveId, archive_id);
    (void)writer.put_u32(kParityIndex, parity_index);
    (void)writer.put_u32(kDataVolumes, data_volumes);
    (void)writer.put_u32(kParityVolumes, parity_volumes);
    (void)writer.put_u16(kRsVariant, rs_variant);
    (void)writer.put_u64(kShardLen, shard_len);
    for (const auto& volume : volumes) {
      std::vector<std::uint8_t> record;
      // Eight bytes of length, then the 32-byte hash; decode reads the hash from offset 8 and
      // depends on this order.
      le::append(record, volume.len);
      record.insert(record.end(), volume.hash.begin(), volume.hash.end());
      (void)writer.put(kVolume, record);
    }
    return writer.put(kParityHash, parity_hash);
  };
  if (auto put = put_all(); !put) return sys::fail(tlv_error(put.error()));
  if (auto check = tlv::append_check(writer, spec.par_check_len); !check)
    return sys::fail(FormatError::check(Region::Parity));
  return std::move(writer).take();
}

sys::Result<ParHeader, FormatError> ParHeader::decode(std::span<const std::uint8_t> bytes, const Spec& spec) {
  auto group = tlv::parse_group(bytes, tags::kParity);
  if (!group) return sys::fail(tlv_error(group.error()));
  // The check is verified before any value is interpreted. It fails either with an error of its
  // own or by completing with a mismatch.
  auto check = tlv::verify_check(*group, bytes, spec.par_check_len);
  if (!check) return sys::fail(tlv_error(check.error()));
  if (*check == tlv::CheckOutcome::Mismatch) return sys::fail(FormatError::check(Region::Parity));
  // Tested before the known fields are looked up, so a group that also lacks mandatory fields
  // reports the unknown tag.
  if (auto unknown = group->unknown_critical(tags::kParity); !unknown.empty())
    return sys::fail(FormatError::unknown_critical(Region::Parity, std::move(unknown)));

  ParHeader header;
  // Volume records are gathered by a scan because their tag repeats. Their number is compared with
  // data_volumes only in validate, at the end.
  for (const auto& record : group->records()) {
    if (record.tag != kVolume) continue;
    // This test must come before the reads at fixed offsets below, which need a whole length and
    // hash in the record.
    if (record.value.size() != spec.parity_volume_len)
      return sys::fail(tlv_error(TlvError::bad_value(kVolume, std::string(tlv::kWrongLength))));
    ParVolume volume;
    volume.len = le::load<std::uint64_t>(record.value);
    std::copy_n(record.value.begin() + 8, volume.hash.size(), volume.hash.begin());
    header.volumes.push_back(volume);
  }
  auto archive_id = array<16>(*group, kArchiveId);
  if (!archive_id) return sys::fail(archive_id.error());
  header.archive_id = *archive_id;
  auto parity_index = integer<std::uint32_t>(*group, kParityIndex);
  if (!parity_index) return sys::fail(parity_index.error());
  auto data_volumes = integer<std::uint32_t>(*group, kDataVolumes);
  if (!data_volumes) return sys::fail(data_volumes.error());
  auto parity_volumes = integer<std::uint32_t>(*group, kParityVolumes);
  if (!parity_volumes) return sys::fail(parity_volumes.error());
  auto rs_variant = integer<std::uint16_t>(*group, kRsVariant);
  if (!rs_variant) return sys::fail(rs_variant.error());
  auto shard_len = integer<std::uint64_t>(*group, kShardLen);
  if (!shard_len) return sys::fail(shard_len.error());
  auto parity_hash = array<32>(*group, kParityHash);
  if (!parity_hash) return sys::fail(parity_hash.error());
  header.parity_index = *parity_index;
  header.data_volumes = *data_volumes;
  header.parity_volumes = *parity_volumes;
  header.rs_variant = *rs_variant;
  header.shard_len = *shard_len;
  header.parity_hash = *parity_hash;
  if (auto valid = header.validate(); !valid) return sys::fail(valid.error());
  return header;
}

sys::Result<std::vector<std::uint8_t>, FormatError> ParHeader::file_head(const Spec& spec) const {
  auto group = encode(spec);
  if (!group) return sys::fail(group.error());
  // The fixed head stores the length in 32 bits, so a longer group is refused before the cast
  // would cut it.
  if (group->size() > std::numeric_limits<std::uint32_t>::max()) return sys::fail(invalid("ParHeader задовгий"));
  if (group->size() > spec.limits.header_max)
    return sys::fail(FormatError::limit("parity header", group->size(), spec.limits.header_max));
  std::vector<std::uint8_t> out(fixed::kParityHeadLen);
  // The length goes in at offset 8, after the signature, and must be there before seal_record,
  // whose check covers it.
  le::store(out, 8, static_cast<std::uint32_t>(group->size()));
  fixed::seal_record(out, fixed::kParityMagic);
  out.insert(out.end(), group->begin(), group->end());
  return out;
}

sys::Result<ParHeader::Read, FormatError> ParHeader::read(const ParSource& source, const Spec& spec) {
  std::array<std::uint8_t, fixed::kParityHeadLen> head{};
  if (auto got = source.read_at(0, head); !got) return sys::fail(FormatError::io(got.error()));
  if (auto opened = fixed::open_record(head, fixed::kParityMagic, Region::Parity); !opened)
    return sys::fail(opened.error());
  const std::uint32_t header_len = le::load<std::uint32_t>(head, 8);
  // The length comes from the file, so it is bounded before it sizes the buffer; 32 bits could
  // otherwise ask for almost 4 GiB.
  if (header_len > spec.limits.header_max)
    return sys::fail(FormatError::limit("parity header", header_len, spec.limits.header_max));
  std::vector<std::uint8_t> group(header_len);
  if (auto got = source.read_at(fixed::kParityHeadLen, group); !got) return sys::fail(FormatError::io(got.error()));
  auto header = decode(group, spec);
  if (!header) return sys::fail(header.error());
  auto length = source.length();
  if (!length) return sys::fail(FormatError::io(length.error()));
  const std::uint64_t shard_offset = fixed::kParityHeadLen + std::uint64_t{header_len};
  // shard_len can be close to the 64-bit maximum, so the sum is checked; a wrapped total could
  // match a short file.
  const auto expected = sys::checked::add(shard_offset, header->shard_len);
  // The file must end exactly where the shard does. The shard itself is neither read nor compared
  // with parity_hash here.
  if (*length < shard_offset || !expected || *length != *expected)
    return sys::fail(invalid("довжина файлу не збігається з shard_len"));
  return Read{std::move(*header), shard_offset};
}

// Volumes are compared in order, so the same records arranged differently make a different set.
bool ParHeader::same_set(const ParHeader& other) const {
  return archive_id == other.archive_id && data_volumes == other.data_volumes &&
         parity_volumes == other.parity_volumes && rs_variant == other.rs_variant &&
         shard_len == other.shard_len && volumes == other.volumes;
}

std::string parity_file_name(std::string_view base, std::uint32_t parity_index, const Spec& spec) {
  // Adding in 64 bits keeps the largest 32-bit index from wrapping to number 0.
  return fmt::format("{}.{:0{}}.{}", base, std::uint64_t{parity_index} + 1, spec.name_width, spec.parity_extension);
}

// Strips the base, the dot and the extension and parses what is left: with base photos and width
// 3, photos.001.kstr leaves 001, which is number 1 and index 0.
std::optional<std::uint32_t> parity_index_of(std::string_view name, std::string_view base, const Spec& spec) {
  const std::string suffix = "." + spec.parity_extension;
  if (!name.starts_with(base) || !name.ends_with(suffix)) return std::nullopt;
  name.remove_prefix(base.size());
  if (name.size() < suffix.size() || !name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  // The base and the suffix can share one dot, as in photos.kstr. That leaves kstr, shorter than
  // .kstr, and the subtraction below would wrap.
  if (name.size() < suffix.size()) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - suffix.size());
  // Numbers longer than the width are written in full, so they never start with a zero.
  if (digits.size() < spec.name_width) return std::nullopt;
  if (digits.size() > spec.name_width && digits.front() == '0') return std::nullopt;
  std::uint32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto next = sys::checked::mul<std::uint32_t>(number, 10);
    if (next) next = sys::checked::add<std::uint32_t>(*next, static_cast<std::uint32_t>(c - '0'));
    if (!next) return std::nullopt;
    number = *next;
  }
  // Numbers start at 1; without this test 000 would give index 4294967295.
  if (number == 0) return std::nullopt;
  return number - 1;
}

}  // namespace core_format::parity
