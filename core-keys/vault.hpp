#pragma once

// The key of the portable passwords file: derived once per unlock from the master password with
// Argon2id, then sealing each small record of the file with XChaCha20-Poly1305 under a fresh
// random nonce. Records are nonce (24) ‖ ciphertext ‖ tag (16), so the empty text seals to 40
// bytes. The associated data binds a record to its place; it is never stored.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core-crypto/error.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/slot.hpp"
#include "sys/result.hpp"

namespace core_crypto::vault {

template <class T>
using Result = sys::Result<T, CryptoError>;

using slot::KdfLimits;

struct KdfParams {
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
};

class VaultKey {
 public:
  static constexpr std::size_t kSaltLength = 16;
  static constexpr std::size_t kNonceLength = 24;
  static constexpr std::size_t kTagLength = 16;
  static constexpr std::size_t kOverhead = kNonceLength + kTagLength;

  // The costs as slot::check_kdf allows them; the salt 16 bytes.
  static Result<VaultKey> derive(const KdfLimits& limits, const Password& password,
                                 std::span<const std::uint8_t> salt, const KdfParams& params);
  static Result<std::vector<std::uint8_t>> new_salt();

  [[nodiscard]] Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> ad,
                                                       std::span<const std::uint8_t> plain) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> ad,
                                                       std::span<const std::uint8_t> record) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> seal_password(std::span<const std::uint8_t> ad,
                                                                const Password& password) const;
  // Decrypts straight into guarded memory; a plaintext that is not UTF-8 counts as forged.
  [[nodiscard]] Result<Password> open_password(std::span<const std::uint8_t> ad,
                                               std::span<const std::uint8_t> record) const;

 private:
  explicit VaultKey(Guarded key) : key_(std::move(key)) {}
  Guarded key_;
};

}  // namespace core_crypto::vault

namespace core_crypto {
using vault::VaultKey;
}
