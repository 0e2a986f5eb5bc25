#pragma once

// Password key slots as the cipher suite makes and reads them: the encoding of a slot's
// Argon2id parameters, the slot record and the header fields a slot is bound to. Wrapping,
// unwrapping and unlocking are methods of `Suite`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core-crypto/error.hpp"
#include "core-crypto/secret.hpp"
#include "sys/result.hpp"

namespace core_crypto::slot {

template <class T>
using Result = sys::Result<T, CryptoError>;

// salt ‖ m_kib ‖ t ‖ p, integers u32 little-endian.
struct PasswordParams {
  std::vector<std::uint8_t> salt;
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;

  // `SlotDamaged` "довжина params" unless `bytes` is salt_len + 12 bytes long. The values
  // are not range-checked here.
  static Result<PasswordParams> decode(std::span<const std::uint8_t> bytes, std::size_t salt_len);
  [[nodiscard]] std::vector<std::uint8_t> encode() const;
};

// One password key slot of a header; its position in the header's list is its index.
struct KeySlot {
  std::vector<std::uint8_t> params;
  std::vector<std::uint8_t> wrap_nonce;   // 24 bytes
  std::vector<std::uint8_t> wrapped_fmk;  // the sealed FMK (32) and its tag (16)
  std::uint16_t slot_type = 0;
};

// The header fields key slots are bound to.
struct SlotHeader {
  std::vector<std::uint8_t> archive_id;
  std::optional<std::vector<std::uint8_t>> key_commit;
  std::uint16_t crypto_suite = 0;
};

// The largest Argon2id costs accepted (`[limits].kdf_mem_max_kib` and `kdf_t_max`).
struct KdfLimits {
  std::uint32_t mem_max_kib = 0;
  std::uint32_t t_max = 0;
};

// The Argon2id costs this program runs: p must be 1 (checked first, `KdfParallelism`); then
// 8 ≤ m_kib ≤ mem_max_kib and 1 ≤ t ≤ t_max (`KdfBounds`).
Result<void> check_kdf(const KdfLimits& limits, std::uint32_t m_kib, std::uint32_t t, std::uint32_t p);

// The 32-byte Argon2id (version 1.3) key of a password and a 16-byte salt, in guarded memory.
// Bounds of m_kib and t are the caller's to check first. Errors: `SodiumInit`, `SecureAlloc`,
// `Length` "солі Argon2id", `KdfFailed`.
Result<Guarded> argon2id_key(const Password& password, std::span<const std::uint8_t> salt,
                             std::uint32_t m_kib, std::uint32_t t);

}  // namespace core_crypto::slot

namespace core_crypto {
using slot::KeySlot;
using slot::PasswordParams;
using slot::SlotHeader;
}  // namespace core_crypto
