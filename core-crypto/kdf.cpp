/*
 * Hashes the parts in order under a context string; derive_guarded runs derive_into inside the
 * Guarded fill callback, so the key is written directly into guarded memory.
 */
#include "core-crypto/kdf.hpp"

#include "core-crypto/hash.hpp"

namespace core_crypto::kdf {

sys::Result<void, CryptoError> derive_into(std::span<std::uint8_t> out, std::string_view context,
                                           std::initializer_list<std::span<const std::uint8_t>> parts) {
  if (out.size() != hash::kDigestLength) return sys::fail(CryptoError{error::Registry{"розмір захищеного блоку"}});
  auto hasher = Hasher::derive_key(context);
  // No lengths are mixed in: "ab", "c" and "a", "bc" give the same key.
  for (const auto part : parts) hasher.update(part);
  return hasher.finalize_into(out);
}

sys::Result<Guarded, CryptoError> derive_guarded(
    std::size_t length, std::string_view context,
    std::initializer_list<std::span<const std::uint8_t>> parts) {
  return Guarded::create(length, [&](std::span<std::uint8_t> out) { return derive_into(out, context, parts); });
}

}  // namespace core_crypto::kdf
