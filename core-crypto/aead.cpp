/*
 * Encrypts and authenticates buffers in place with XChaCha20-Poly1305 or AES-256-GCM. Preparing a
 * key initialises libsodium and, for AES only, builds a GCM context from a derived one-time key;
 * sealing and opening then pick the cipher by whether that context exists. Both check the nonce
 * against the prepared prefix first. The free functions at the end prepare a key for a single
 * call, and the opening paths zero the buffer when they fail.
 */
#include "core-crypto/aead.hpp"

#include <algorithm>

#include <sodium/crypto_aead_xchacha20poly1305.h>

#include "core-crypto/kdf.hpp"

namespace core_crypto::aead {

namespace {

// Any kind other than XChaCha counts as AES, so a new enumerator would take the AES path unless
// this changes.
bool is_aes(SuiteKind kind) { return kind != SuiteKind::XChaCha; }

// libsodium declares its buffer arguments non-null even for zero lengths.
std::uint8_t* non_null(std::span<std::uint8_t> buffer, std::uint8_t& placeholder) {
  // The length passed along stays 0, so the placeholder only supplies an address.
  return buffer.empty() ? &placeholder : buffer.data();
}

}  // namespace

// Keeps a view of the key, not a copy. The prefix is copied without a bound, so prepare must have
// checked that it is 12 bytes.
AeadKey::AeadKey(const Guarded& key, std::optional<sodium::GcmContext> gcm, std::span<const std::uint8_t> prefix)
    : key_(key.bytes()), gcm_(std::move(gcm)) {
  std::copy(prefix.begin(), prefix.end(), prefix_.begin());
}

Result<AeadKey> AeadKey::prepare(SuiteKind kind, std::string_view gcm_subkey_context,
                                 const Guarded& key, std::span<const std::uint8_t> prefix, Scratch* scratch) {
  if (prefix.size() != kPrefixLength) {
    return sys::fail(CryptoError{error::Length{"nonce", prefix.size(), kPrefixLength}});
  }
  if (auto ready = sodium::init(); !ready) return sys::fail(ready.error());
  if (!is_aes(kind)) return AeadKey(key, std::nullopt, prefix);
  const bool portable = kind == SuiteKind::AesPortable;
  // A scratch that is missing, too small or already lent out is no error: control falls through to
  // the derivation in a guarded region of its own below.
  if (scratch != nullptr && scratch->size() >= sodium::GcmContext::kScratchLength) {
    if (auto loan = scratch->lend()) {
      auto derived = kdf::derive_into(loan->bytes().first(kKeyLength), gcm_subkey_context, {key.bytes(), prefix});
      if (!derived) return sys::fail(derived.error());  // the loan ends here, wiped
      // The loan moves into the context, so the scratch stays lent out for as long as the prepared
      // key lives.
      auto gcm = sodium::GcmContext::create_in(portable, std::move(*loan));
      if (!gcm) return sys::fail(gcm.error());
      return AeadKey(key, std::move(*gcm), prefix);
    }
  }
  auto one_time = kdf::derive_guarded(kKeyLength, gcm_subkey_context, {key.bytes(), prefix});
  if (!one_time) return sys::fail(one_time.error());
  auto gcm = sodium::GcmContext::create(portable, std::move(*one_time));
  if (!gcm) return sys::fail(gcm.error());
  return AeadKey(key, std::move(*gcm), prefix);
}

Result<void> AeadKey::check_nonce(std::span<const std::uint8_t> nonce) const {
  // The length comes first because the prefix comparison reads 12 bytes of the nonce without a
  // bound of its own.
  if (nonce.size() != kNonceLength) {
    return sys::fail(CryptoError{error::Length{"nonce", nonce.size(), kNonceLength}});
  }
  // A prepared AES key is only valid for its own prefix; another prefix would silently use
  // the wrong one-time key.
  if (!std::equal(prefix_.begin(), prefix_.end(), nonce.begin())) {
    return sys::fail(CryptoError{error::Registry{"nonce не належить підготовленому ключу"}});
  }
  return {};
}

Result<Tag> AeadKey::seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                          std::span<std::uint8_t> buffer) const {
  if (auto ok = check_nonce(nonce); !ok) return sys::fail(ok.error());
  // GCM gets the last 12 of the 24 nonce bytes; the first 12 already went into its one-time key.
  if (gcm_) return gcm_->seal_detached(nonce.subspan(kPrefixLength), ad, buffer);
  Tag tag{};
  unsigned long long tag_length = 0;
  std::uint8_t placeholder = 0;
  std::uint8_t* data = non_null(buffer, placeholder);
  // Input and output are the same pointer, which encrypts in place. The null argument is the
  // secret nonce, which this construction does not use.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(data, tag.data(), &tag_length, data,
                                                          buffer.size(), ad.data(), ad.size(),
                                                          nullptr, nonce.data(),
                                                          key_.data()) != 0) {
    return sys::fail(CryptoError{error::AuthFailed{}});
  }
  if (tag_length != kTagLength) {
    return sys::fail(CryptoError{error::Length{"тегу AEAD", tag_length, kTagLength}});
  }
  return tag;
}

Result<void> AeadKey::open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                           std::span<std::uint8_t> buffer, std::span<const std::uint8_t> tag) const {
  if (auto ok = check_nonce(nonce); !ok) {
    sodium::memzero(buffer);
    return ok;
  }
  // The AES path leaves before the tag length check below, so open_detached has to keep the
  // zero-on-failure rule itself.
  if (gcm_) return gcm_->open_detached(nonce.subspan(kPrefixLength), ad, buffer, tag);
  // The libsodium call takes the tag as a bare pointer, so a shorter tag would be read past its
  // end.
  if (tag.size() != kTagLength) {
    sodium::memzero(buffer);
    return sys::fail(CryptoError{error::Length{"тегу AEAD", tag.size(), kTagLength}});
  }
  std::uint8_t placeholder = 0;
  std::uint8_t* data = non_null(buffer, placeholder);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(data, nullptr, data, buffer.size(),
                                                          tag.data(), ad.data(), ad.size(),
                                                          nonce.data(), key_.data()) != 0) {
    sodium::memzero(buffer);
    return sys::fail(CryptoError{error::AuthFailed{}});
  }
  return {};
}

Result<Tag> aead_seal(SuiteKind kind, std::string_view gcm_subkey_context, const Guarded& key,
                      std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                      std::span<std::uint8_t> buffer) {
  // Must precede nonce.first, which is undefined on a span shorter than 12 bytes.
  if (nonce.size() != kNonceLength) {
    return sys::fail(CryptoError{error::Length{"nonce", nonce.size(), kNonceLength}});
  }
  auto prepared = AeadKey::prepare(kind, gcm_subkey_context, key, nonce.first(kPrefixLength));
  if (!prepared) return sys::fail(prepared.error());
  return prepared->seal(nonce, ad, buffer);
}

// Failures before AeadKey::open is reached zero the buffer here, so the caller sees the same
// result whichever step failed.
Result<void> aead_open(SuiteKind kind, std::string_view gcm_subkey_context, const Guarded& key,
                       std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ad,
                       std::span<std::uint8_t> buffer, std::span<const std::uint8_t> tag) {
  if (nonce.size() != kNonceLength) {
    sodium::memzero(buffer);
    return sys::fail(CryptoError{error::Length{"nonce", nonce.size(), kNonceLength}});
  }
  auto prepared = AeadKey::prepare(kind, gcm_subkey_context, key, nonce.first(kPrefixLength));
  if (!prepared) {
    sodium::memzero(buffer);
    return sys::fail(prepared.error());
  }
  return prepared->open(nonce, ad, buffer, tag);
}

}  // namespace core_crypto::aead
