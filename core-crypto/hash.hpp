#pragma once

// BLAKE3 hashing: the plain 32-byte hash, prefixes of its extendable output (the container's
// 4-byte record checks and 16-byte group checks), and the derive-key mode that turns key
// material into subkeys under a context string.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <blake3.h>

#include "core-crypto/error.hpp"
#include "sys/result.hpp"

namespace core_crypto::hash {

inline constexpr std::size_t kDigestLength = 32;
using Digest = std::array<std::uint8_t, kDigestLength>;

// Incremental BLAKE3. Its state may hold key material (in derive-key mode), so it is wiped when
// the hasher goes away; one hasher serves one thread at a time.
class Hasher {
 public:
  // Regular (unkeyed) hash mode.
  Hasher();
  // Derive-key mode: the input is key material, `context` a fixed, program-wide context text.
  static Hasher derive_key(std::string_view context);

  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  ~Hasher();

  Hasher& update(std::span<const std::uint8_t> data);

  // The 32-byte digest of everything absorbed so far; the hasher stays usable.
  [[nodiscard]] Digest finalize() const;
  // Fills `out` with the first out.size() bytes of the output (the same as that prefix of the
  // digest). More than 32 bytes: `Length` naming "Hn", and `out` stays untouched.
  sys::Result<void, CryptoError> finalize_prefix(std::span<std::uint8_t> out) const;
  // Writes exactly 32 output bytes into `out`, for callers that keep them in guarded memory:
  //   Guarded::create(32, [&](auto out) { return hasher.finalize_into(out); })
  sys::Result<void, CryptoError> finalize_into(std::span<std::uint8_t> out) const;

 private:
  struct DeriveKeyTag {};
  Hasher(DeriveKeyTag, std::string_view context);
  blake3_hasher state_;
};

// One-call forms.
Digest hash(std::span<const std::uint8_t> data);
sys::Result<void, CryptoError> hash_prefix(std::span<const std::uint8_t> data,
                                           std::span<std::uint8_t> out);

}  // namespace core_crypto::hash

namespace core_crypto {
using hash::Hasher;
}
