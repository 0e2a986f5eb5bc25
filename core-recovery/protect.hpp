#pragma once

// Keystream protection of keyed recovery areas: the hash table and parity are stored XORed
// with a keystream, so nothing of the area is recognisable without the key. Position x of
// the protected region (its distance from the start of the hash table) is byte x mod B of
// keystream block x / B, B being the stream's block length.

#include <cstdint>
#include <memory>
#include <span>

#include "core-recovery/config.hpp"
#include "core-recovery/crypto_seam.hpp"
#include "core-recovery/error.hpp"
#include "sys/result.hpp"

namespace core_recovery {

// What build and repair carry for one area: the keystream bound to the area's suite, stream
// key and nonce R; empty for a plain area.
struct ProtectState {
  std::shared_ptr<const Keystream> stream;
};

namespace protect {

// XORs the keystream at `position` over `bytes` in place (nothing for a plain area). Applying it
// twice at the same position gives the original bytes back.
sys::Result<void, RecError> apply(const ProtectState& state, const RecConfig& config, std::uint64_t position,
                                  std::span<std::uint8_t> bytes);

}  // namespace protect
}  // namespace core_recovery
