#pragma once

// RecHeader: the description every recovery area carries twice (at its start and its end), a
// run of TLV records ending in a hash of the bytes before it, so a damaged copy is recognised.

#include <cstdint>
#include <span>
#include <vector>

#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "core-recovery/geometry.hpp"
#include "sys/result.hpp"

namespace core_recovery {

struct RecHeader {
  // The header's length in bytes (fixed by the format table).
  static std::uint64_t encoded_len(const RecConfig& config);
  static sys::Result<std::vector<std::uint8_t>, RecError> encode(const RecConfig& config, const Geometry& geometry);
  // Never stops the program: any malformed input gives an error.
  static sys::Result<Geometry, RecError> decode(const RecConfig& config, std::span<const std::uint8_t> bytes);
};

// A plain header copy: copy 1 (first) is the u32 length then the header; copy 2 is the header
// then its length, so a reader finds it from the end of the area.
sys::Result<std::vector<std::uint8_t>, RecError> header_copy(std::span<const std::uint8_t> header, bool first);

}  // namespace core_recovery
