#pragma once

// One authenticated-encryption layer over the two cipher suites. XChaCha20-Poly1305 takes the
// whole 24-byte nonce; the AES suite derives a one-time AES-256 key from the key and the first
// 12 nonce bytes and uses the last 12 as the GCM nonce. Because that derived key depends only on
// the prefix, an `AeadKey` prepared for one prefix serves every nonce that starts with it: all
// chunks of an entry share one prepared key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core-crypto/error.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/sodium.hpp"
#include "sys/result.hpp"

namespace core_crypto::aead {

template <class T>
using Result = sys::Result<T, CryptoError>;

// How a suite runs: the byte stored for it is the enumerator's value.
enum class SuiteKind : std::uint8_t {
  AesSodium = 0,    // AES-256-GCM through libsodium (AES instructions present)
  AesPortable = 1,  // AES-256-GCM through the portable implementation
  XChaCha = 2,      // XChaCha20-Poly1305
};

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kNonceLength = 24;
inline constexpr std::size_t kGcmNonceLength = 12;
inline constexpr std::size_t kPrefixLength = kNonceLength - kGcmNonceLength;
inline constexpr std::size_t kTagLength = 16;
using Tag = std::array<std::uint8_t, kTagLength>;
using Nonce = std::array<std::uint8_t, kNonceLength>;

class AeadKey {
 public:
  // Prepares `key` for nonces that begin with `prefix` (12 bytes). Borrows the key's guarded
  // region: the key must not be released while this object lives (moving it is fine). For the AES suite this derives the one-time key under
  // `gcm_subkey_context` and expands it.
  // With `scratch` (of at least sodium::GcmContext::kScratchLength bytes, not lent out) the
  // one-time key and its expansion are made in a loan of it instead of new guarded regions; the
  // loan ends, wiped, with the prepared key. Without it, or while it is lent out, they get
  // regions of their own.
  static Result<AeadKey> prepare(SuiteKind kind, std::string_view gcm_subkey_context,
                                 const Guarded& key, std::span<const std::uint8_t> prefix,
                                 Scratch* scratch = nullptr);

  // Encrypts `buffer` in place and returns the tag. `nonce` is 24 bytes starting with the
  // prepared prefix.
  Result<Tag> seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                   std::span<std::uint8_t> buffer) const;
  // Verifies and decrypts in place; on any failure the buffer is all zeros.
  Result<void> open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                    std::span<std::uint8_t> buffer, std::span<const std::uint8_t> tag) const;

 private:
  AeadKey(const Guarded& key, std::optional<sodium::GcmContext> gcm, std::span<const std::uint8_t> prefix);
  Result<void> check_nonce(std::span<const std::uint8_t> nonce) const;

  std::span<const std::uint8_t> key_;  // the region survives moves of its Guarded
  std::optional<sodium::GcmContext> gcm_;  // the AES suite's prepared one-time key; none for XChaCha
  std::array<std::uint8_t, kPrefixLength> prefix_{};
};

// One-call forms: prepare for this nonce's prefix, seal or open, release.
Result<Tag> aead_seal(SuiteKind kind, std::string_view gcm_subkey_context, const Guarded& key,
                      std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                      std::span<std::uint8_t> buffer);
Result<void> aead_open(SuiteKind kind, std::string_view gcm_subkey_context, const Guarded& key,
                       std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                       std::span<std::uint8_t> buffer, std::span<const std::uint8_t> tag);

}  // namespace core_crypto::aead

namespace core_crypto {
using aead::SuiteKind;
}
