#pragma once

// Everything that goes through libsodium: one-time initialisation, randomness, constant-time
// comparison, wiping, SHA-256, and the AES-256-GCM primitive with its two execution paths.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <sodium/crypto_hash_sha256.h>

#include "core-crypto/error.hpp"
#include "core-crypto/secret.hpp"
#include "sys/result.hpp"

namespace core_crypto::sodium {

template <class T>
using Result = sys::Result<T, CryptoError>;

// Initialises libsodium once per process (concurrent first callers wait for that one run) and
// reports its outcome: `SodiumInit` when it failed. Every operation here that needs libsodium
// calls this first, so callers never need to.
Result<void> init();

// n bytes from the system's random source (n = 0 gives an empty vector).
Result<std::vector<std::uint8_t>> random_vec(std::size_t n);
// Fills all of `out` with random bytes.
Result<void> random_fill(std::span<std::uint8_t> out);
// Equality whose time does not depend on where the bytes differ (false at once when the lengths
// differ: lengths are not secret).
bool ct_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// Wipes `buffer` in a way the compiler may not remove, for buffers that held secrets.
void memzero(std::span<std::uint8_t> buffer);
void memzero(std::span<char> buffer);

// Incremental SHA-256.
class Sha256 {
 public:
  static constexpr std::size_t kDigestLength = 32;
  using Digest = std::array<std::uint8_t, kDigestLength>;

  static Result<Sha256> create();
  Sha256& update(std::span<const std::uint8_t> data);
  // The digest of everything absorbed; the state is not meant to be used afterwards.
  Digest finalize();

 private:
  Sha256() = default;
  crypto_hash_sha256_state state_{};
};

// Whether this processor runs libsodium's AES-256-GCM (AES-NI and PCLMUL). When it does not, a
// `GcmContext` must be made with `portable` set.
bool aes_gcm_hardware_available();

// AES-256-GCM bound to one 32-byte key, encrypting and decrypting in place with detached
// 16-byte tags and 12-byte nonces. Two interchangeable paths give identical bytes:
// libsodium with the key schedule expanded once (needs AES instructions), or the portable path
// through OpenSSL's libcrypto. The expanded key schedule, like the key, lives in guarded memory.
// One context serves one thread at a time.
class GcmContext {
 public:
  static constexpr std::size_t kKeyLength = 32;
  static constexpr std::size_t kNonceLength = 12;
  static constexpr std::size_t kTagLength = 16;
  using Tag = std::array<std::uint8_t, kTagLength>;

  // Guarded scratch that holds a key and its expansion (see `create_in`).
  static constexpr std::size_t kScratchLength = 32 + 512 + 15;

  // Takes over `key` (which must be 32 bytes: `Length` "ключа GCM"). With `portable` false the
  // key is expanded for libsodium, which fails with `Registry` "AES-256-GCM недоступний на
  // цьому процесорі" on processors without AES instructions.
  static Result<GcmContext> create(bool portable, Guarded key);
  // The same in a loan of guarded scratch whose first 32 bytes hold the key: the expansion is
  // written behind it, nothing is allocated, and the loan (wiped when it ends) is held for as
  // long as the context lives. `Length` "scratch GCM" when it is shorter than kScratchLength.
  static Result<GcmContext> create_in(bool portable, Scratch::Loan loan);

  // Encrypts `buffer` in place and returns the tag. Nonce of the wrong length: `Length` "nonce GCM".
  Result<Tag> seal_detached(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                            std::span<std::uint8_t> buffer) const;
  // Verifies `tag` and decrypts `buffer` in place. On `AuthFailed` the buffer is all zeros, so
  // no unauthenticated plaintext survives. Wrong lengths: `Length` "nonce GCM" or "тегу GCM".
  Result<void> open_detached(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                             std::span<std::uint8_t> buffer, std::span<const std::uint8_t> tag) const;

  [[nodiscard]] bool portable() const { return state_ == nullptr; }

 private:
  // The key and libsodium's expanded key (none on the portable path) live either in guarded
  // regions of their own or in one loan of scratch; the views point into whichever it is, and
  // stay valid when the context moves.
  struct Owned {
    Guarded key;
    std::optional<Guarded> state;
  };
  GcmContext(std::variant<Owned, Scratch::Loan> storage, std::span<const std::uint8_t> key, const void* state)
      : storage_(std::move(storage)), key_(key), state_(state) {}
  std::variant<Owned, Scratch::Loan> storage_;
  std::span<const std::uint8_t> key_;
  const void* state_ = nullptr;
};

}  // namespace core_crypto::sodium
