/*
 * Derives a key from a password and uses it to seal and open records whose fields are found purely
 * by position. Sealing lays out nonce, ciphertext and tag in one buffer; opening checks the
 * length, splits the record into views and passes them to a shared decrypt step. The two openers
 * differ in where the plaintext lands: an ordinary vector, or a guarded region whose content must
 * also be UTF-8. Opening needs the same associated data as sealing, since the tag covers it.
 */
#include "core-keys/vault.hpp"

#include <sodium.h>

#include <algorithm>

#include "core-crypto/sodium.hpp"
#include "sys/utf8.hpp"

namespace core_crypto::vault {
namespace {

// The last value is the least a record may hold, 40 bytes, not an exact length.
CryptoError short_record(std::size_t got) {
  return CryptoError{error::Length{"запису сховища", got, VaultKey::kOverhead}};
}

// Views into the caller's record, which must outlive them.
struct RecordParts {
  std::span<const std::uint8_t> nonce, cipher, tag;
};

// The record must hold at least kOverhead bytes: the subtraction is unsigned and would wrap on a
// shorter one, so both openers check first. A 43-byte record gives n = 3, with the nonce at bytes
// 0 to 23, the ciphertext at 24 to 26 and the tag at 27 to 42.
RecordParts split(std::span<const std::uint8_t> record) {
  const auto n = record.size() - VaultKey::kOverhead;
  return {record.first(VaultKey::kNonceLength), record.subspan(VaultKey::kNonceLength, n),
          record.last(VaultKey::kTagLength)};
}

// Decrypts in place; on failure the buffer is wiped before anyone sees it.
Result<void> decrypt(const Guarded& key, std::span<const std::uint8_t> ad, const RecordParts& parts,
                     std::span<std::uint8_t> buffer) {
  // The buffer must be as long as the ciphertext; both callers size it from parts.cipher.
  // Decryption then runs over this copy, leaving the record unchanged.
  std::copy(parts.cipher.begin(), parts.cipher.end(), buffer.begin());
  // libsodium declares its buffers non-null even when they are empty.
  std::uint8_t empty = 0;
  std::uint8_t* data = buffer.empty() ? &empty : buffer.data();
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(data, nullptr, data, parts.cipher.size(),
                                                          parts.tag.data(), ad.data(), ad.size(), parts.nonce.data(),
                                                          key.bytes().data()) != 0) {
    sodium::memzero(buffer);
    return sys::fail(CryptoError{error::AuthFailed{}});
  }
  return {};
}

}  // namespace

Result<VaultKey> VaultKey::derive(const KdfLimits& limits, const Password& password,
                                  std::span<const std::uint8_t> salt, const KdfParams& params) {
  // Checked before the derivation, so costs outside the limits are refused without spending them.
  // The lanes are used only here; argon2id_key is not given them.
  if (auto ok = slot::check_kdf(limits, params.m_kib, params.t, params.p); !ok) return sys::fail(ok.error());
  auto key = slot::argon2id_key(password, salt, params.m_kib, params.t);
  if (!key) return sys::fail(key.error());
  return VaultKey(std::move(*key));
}

Result<std::vector<std::uint8_t>> VaultKey::new_salt() { return sodium::random_vec(kSaltLength); }

Result<std::vector<std::uint8_t>> VaultKey::seal(std::span<const std::uint8_t> ad,
                                                 std::span<const std::uint8_t> plain) const {
  // libsodium has to be initialised before its random generator and cipher are used.
  if (auto ready = sodium::init(); !ready) return sys::fail(ready.error());
  // The three spans below point into this vector, so it must not be resized while they are in use.
  std::vector<std::uint8_t> out(plain.size() + kOverhead);
  const auto nonce = std::span(out).first(kNonceLength);
  const auto cipher = std::span(out).subspan(kNonceLength, plain.size());
  const auto tag = std::span(out).last(kTagLength);
  // Reusing a nonce under one key would break the encryption. At 24 bytes, random nonces are long
  // enough that no counter has to be kept.
  randombytes_buf(nonce.data(), nonce.size());
  std::copy(plain.begin(), plain.end(), cipher.begin());
  unsigned long long tag_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(cipher.data(), tag.data(), &tag_len, cipher.data(),
                                                          cipher.size(), ad.data(), ad.size(), nullptr, nonce.data(),
                                                          key_.bytes().data()) != 0)
    return sys::fail(CryptoError{error::AuthFailed{}});
  if (tag_len != kTagLength) return sys::fail(CryptoError{error::Length{"тегу AEAD", tag_len, kTagLength}});
  return out;
}

Result<std::vector<std::uint8_t>> VaultKey::open(std::span<const std::uint8_t> ad,
                                                 std::span<const std::uint8_t> record) const {
  if (record.size() < kOverhead) return sys::fail(short_record(record.size()));
  const auto parts = split(record);
  std::vector<std::uint8_t> plain(parts.cipher.size());
  if (auto ready = sodium::init(); !ready) return sys::fail(ready.error());
  if (auto opened = decrypt(key_, ad, parts, plain); !opened) return sys::fail(opened.error());
  return plain;
}

Result<std::vector<std::uint8_t>> VaultKey::seal_password(std::span<const std::uint8_t> ad,
                                                          const Password& password) const {
  return seal(ad, password.bytes());
}

Result<Password> VaultKey::open_password(std::span<const std::uint8_t> ad,
                                         std::span<const std::uint8_t> record) const {
  if (record.size() < kOverhead) return sys::fail(short_record(record.size()));
  const auto parts = split(record);
  auto plain = Guarded::create(parts.cipher.size(), [&](std::span<std::uint8_t> out) -> Result<void> {
    if (auto opened = decrypt(key_, ad, parts, out); !opened) return opened;
    const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
    // Reported with the same error as a failed tag, so callers cannot tell the two cases apart.
    if (!sys::utf8::is_valid(text)) return sys::fail(CryptoError{error::AuthFailed{}});
    return {};
  });
  if (!plain) return sys::fail(plain.error());
  // Sealed passwords were normalised when made, so this copy between guarded regions keeps the
  // bytes as decrypted.
  return Password::from_utf8(plain->bytes());
}

}  // namespace core_crypto::vault
