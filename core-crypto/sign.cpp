#include "core-crypto/sign.hpp"

#include <algorithm>

#include <sodium/crypto_sign.h>
#include <sodium/utils.h>

#include "core-crypto/sodium.hpp"

namespace core_crypto::sign {
namespace {

CryptoError invalid_base64() { return CryptoError{error::Registry{"неправильний base64"}}; }

}  // namespace

sys::Result<std::vector<std::uint8_t>, CryptoError> base64_decode(std::string_view text) {
  if (auto ready = sodium::init(); !ready) return sys::fail(ready.error());
  // libsodium looks ignored characters up with strchr, which also matches a NUL byte: refuse
  // NUL here so that only the four whitespace characters are skipped.
  if (text.find('\0') != std::string_view::npos) {
    return sys::fail(invalid_base64());
  }
  // Room for every complete quantum plus one more, so a short final group never overflows.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t decoded = 0;
  const char* end = nullptr;
  const int status = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n",
                                       &decoded, &end, sodium_base64_VARIANT_ORIGINAL);
  if (status != 0 || end != text.data() + text.size()) {
    return sys::fail(invalid_base64());
  }
  out.resize(std::min(decoded, out.size()));
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  if (!sodium::init()) return {};
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string text(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.resize(text.find('\0'));
  return text;
}

bool verify_detached(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> public_key) {
  if (signature.size() != kSignatureLength || public_key.size() != kPublicKeyLength) return false;
  if (!sodium::init()) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace core_crypto::sign
