#pragma once

// The trailer: written after the entry data and the index when an archive is finished, it says
// where the index lies, how long it is stored and plain, what protects it, where the data
// region is and how many volumes the set has. Sealed whole in an encrypted archive; stored
// plain, ending in a check record, otherwise. Ranges are checked against the stream by the
// reader, not here.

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

namespace core_format::trailer {

using ByteVec = std::vector<std::uint8_t>;

// Whether the trailer is stored plain (with its check record) or was sealed.
enum class Form : std::uint8_t { Sealed, Plain };

struct Trailer {
  std::uint64_t index_off = 0;
  std::optional<std::uint64_t> volume_count;
  std::uint64_t index_stored_len = 0;
  std::vector<ByteVec> signatures;  // kept unexamined
  std::uint64_t index_plain_len = 0;
  std::vector<ByteVec> timestamps;  // kept unexamined
  std::array<std::uint8_t, 32> root_hash{};
  std::optional<std::pair<std::uint64_t, std::uint64_t>> data_region;  // start, length
  std::optional<std::array<std::uint8_t, 16>> index_nonce;
  std::optional<std::uint64_t> index_copy_off;
  std::optional<std::array<std::uint8_t, 32>> index_stored_hash;

  [[nodiscard]] tlv::Result<ByteVec> encode(Form form, const Spec& spec) const;
  static sys::Result<Trailer, FormatError> decode(std::span<const std::uint8_t> bytes, Form form, const Spec& spec);

  bool operator==(const Trailer&) const = default;
};

}  // namespace core_format::trailer

namespace core_format {
using trailer::Trailer;
}
