/*
 * Gives the rest of the library spans and Result in place of libsodium's raw pointers and return
 * codes. Filling with random bytes and creating a hasher go through init() first and pass its
 * error on; random_vec reaches it by way of random_fill. Comparing, wiping and feeding a hasher
 * report no error and do not call it.
 */
#include "core-crypto/sodium.hpp"

#include <sodium/core.h>
#include <sodium/randombytes.h>
#include <sodium/utils.h>

namespace core_crypto::sodium {

Result<void> init() {
  // Written once by the first caller and only read afterwards; sodium_init is 0 on the first
  // success, 1 when already initialised and -1 on failure.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return sys::fail(CryptoError{error::SodiumInit{}});
  return {};
}

Result<std::vector<std::uint8_t>> random_vec(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  if (auto filled = random_fill(out); !filled) return sys::fail(filled.error());
  return out;
}

Result<void> random_fill(std::span<std::uint8_t> out) {
  if (auto ready = init(); !ready) return ready;
  // The pointer of an empty span may be null, so libsodium is not called for one; the other span
  // functions here keep the same guard.
  if (!out.empty()) randombytes_buf(out.data(), out.size());
  return {};
}

bool ct_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void memzero(std::span<std::uint8_t> buffer) {
  if (!buffer.empty()) sodium_memzero(buffer.data(), buffer.size());
}

void memzero(std::span<char> buffer) {
  if (!buffer.empty()) sodium_memzero(buffer.data(), buffer.size());
}

// --- SHA-256 ---------------------------------------------------------------------------------

Result<Sha256> Sha256::create() {
  if (auto ready = init(); !ready) return sys::fail(ready.error());
  Sha256 hasher;
  if (crypto_hash_sha256_init(&hasher.state_) != 0) {
    return sys::fail(CryptoError{error::SodiumInit{}});
  }
  return hasher;
}

// Returns the hasher itself, so that calls chain as in update(data).finalize().
Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) crypto_hash_sha256_update(&state_, data.data(), data.size());
  return *this;
}

Sha256::Digest Sha256::finalize() {
  Digest digest{};
  crypto_hash_sha256_final(&state_, digest.data());
  return digest;
}

}  // namespace core_crypto::sodium
