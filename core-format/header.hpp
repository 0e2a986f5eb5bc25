#pragma once

// The archive header: the first variable-length record, naming the archive, its cipher suite,
// chunk size and optional features, and in normal mode carrying the password key slots and the
// key commitment. Normal-mode headers end in a check record; hidden-mode headers are sealed
// elsewhere and carry the version and required features the prologue holds in normal mode.
// Key material travels here as opaque bytes; the cryptography reads and makes it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core-format/error.hpp"
#include "core-format/constants.hpp"
#include "core-format/tlv.hpp"
#include "sys/result.hpp"

namespace core_format::header {

using ByteVec = std::vector<std::uint8_t>;

struct KeySlot {
  std::uint16_t slot_type = 0;
  ByteVec params;
  ByteVec wrap_nonce;
  ByteVec wrapped_fmk;
  bool operator==(const KeySlot&) const = default;
};

enum class Mode : std::uint8_t { Normal, Hidden };

struct Header {
  std::array<std::uint8_t, 16> archive_id{};
  std::uint64_t optional_features = 0;
  std::uint16_t crypto_suite = 0;
  std::optional<std::int64_t> created;  // nanoseconds since 1970-01-01 UTC
  std::uint8_t chunk_size_log2 = 0;
  std::optional<ByteVec> creator;
  std::vector<KeySlot> key_slots;
  std::optional<ByteVec> key_commit;
  std::optional<ByteVec> sealed;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> version;  // major, minor
  std::optional<std::uint64_t> required_features;

  [[nodiscard]] tlv::Result<ByteVec> encode(Mode mode, const Spec& spec) const;
  static sys::Result<Header, FormatError> decode(std::span<const std::uint8_t> bytes, Mode mode, const Spec& spec);

  bool operator==(const Header&) const = default;
};

[[nodiscard]] tlv::Result<ByteVec> encode_slot(const KeySlot& slot);
// Never fails: a damaged slot becomes a placeholder that unlocking skips (type 1, nothing to
// open) or reports as of unknown type (spec.unknown_slot_type), so the other slots still count.
[[nodiscard]] KeySlot decode_slot(std::span<const std::uint8_t> bytes, const Spec& spec);

}  // namespace core_format::header

namespace core_format {
using header::Header;
using header::KeySlot;
}
