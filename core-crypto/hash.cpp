/*
 * Wraps the BLAKE3 C hasher so that its state is wiped on destruction. Input is absorbed by
 * update, and the finalize calls read the result from a const state, so they can be repeated and
 * mixed with further updates. The one-call forms run the same steps on a temporary hasher.
 */
#include "core-crypto/hash.hpp"

#include <cstring>

#include <sodium/utils.h>

namespace core_crypto::hash {

Hasher::Hasher() { blake3_hasher_init(&state_); }

Hasher::Hasher(DeriveKeyTag, std::string_view context) {
  blake3_hasher_init_derive_key_raw(&state_, context.data(), context.size());
}

Hasher Hasher::derive_key(std::string_view context) { return Hasher(DeriveKeyTag{}, context); }

// The C state is a plain struct, so a byte copy carries the hash on. The source keeps its own copy
// until its destructor wipes it.
Hasher::Hasher(Hasher&& other) noexcept { std::memcpy(&state_, &other.state_, sizeof state_); }

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  if (this != &other) std::memcpy(&state_, &other.state_, sizeof state_);
  return *this;
}

Hasher::~Hasher() { sodium_memzero(&state_, sizeof state_); }

Hasher& Hasher::update(std::span<const std::uint8_t> data) {
  // An empty span may have a null data pointer, so it never reaches the C call.
  if (!data.empty()) blake3_hasher_update(&state_, data.data(), data.size());
  return *this;
}

Digest Hasher::finalize() const {
  Digest digest{};
  blake3_hasher_finalize(&state_, digest.data(), digest.size());
  return digest;
}

sys::Result<void, CryptoError> Hasher::finalize_prefix(std::span<std::uint8_t> out) const {
  if (out.size() > kDigestLength) {
    return sys::fail(CryptoError{error::Length{"Hn", out.size(), kDigestLength}});
  }
  if (!out.empty()) blake3_hasher_finalize(&state_, out.data(), out.size());
  return {};
}

sys::Result<void, CryptoError> Hasher::finalize_into(std::span<std::uint8_t> out) const {
  if (out.size() != kDigestLength) {
    return sys::fail(CryptoError{error::Length{"виходу BLAKE3", out.size(), kDigestLength}});
  }
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return {};
}

Digest hash(std::span<const std::uint8_t> data) { return Hasher().update(data).finalize(); }

sys::Result<void, CryptoError> hash_prefix(std::span<const std::uint8_t> data,
                                           std::span<std::uint8_t> out) {
  return Hasher().update(data).finalize_prefix(out);
}

}  // namespace core_crypto::hash
