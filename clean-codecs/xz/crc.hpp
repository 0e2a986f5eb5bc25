#pragma once

// The two cyclic redundancy checks of the .xz format: CRC-32 (IEEE 802.3, reflected; also the
// check of gzip and lzip) and CRC-64 (ECMA-182, reflected). Both continue a running value, which
// is inverted before and after the update, so 0 starts a new check and a finished value can be
// carried on over more bytes. Eight bytes are folded per step with slicing tables.

#include <cstdint>
#include <span>

namespace clean_codecs::xz {

[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);
[[nodiscard]] std::uint64_t crc64(std::span<const std::uint8_t> data, std::uint64_t crc = 0);

}  // namespace clean_codecs::xz
