#pragma once

// Key derivation with BLAKE3 in derive-key mode: the four subkeys of an archive, the one-time
// keys of the AES suite and the key commitment all come from here.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core-crypto/error.hpp"
#include "core-crypto/secret.hpp"
#include "sys/result.hpp"

namespace core_crypto::kdf {

// BLAKE3 derive-key output over the concatenation of `parts`, in a new guarded region.
// Only 32-byte outputs exist; any other `length` is `Registry` "розмір захищеного блоку".
sys::Result<Guarded, CryptoError> derive_guarded(std::size_t length, std::string_view context,
                                                 std::initializer_list<std::span<const std::uint8_t>> parts);

// The same output written into `out` (32 bytes, else `Registry` "розмір захищеного блоку"),
// which the caller keeps in guarded memory of its own.
sys::Result<void, CryptoError> derive_into(std::span<std::uint8_t> out, std::string_view context,
                                           std::initializer_list<std::span<const std::uint8_t>> parts);

// The subkeys of one archive: DK seals entry data, MK the index, the header's sealed group,
// the hidden header and the trailer, RK recovery headers and PK drives the keystream over
// recovery and parity bytes (both in hidden mode only).
struct Subkeys {
  Guarded dk;
  Guarded mk;
  Guarded rk;
  Guarded pk;
};

}  // namespace core_crypto::kdf

namespace core_crypto {
using kdf::Subkeys;
}
