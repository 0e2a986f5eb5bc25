#pragma once

// Standard Base64 and the check of Ed25519 detached signatures (release files, the portable
// password file's binary fields).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core-crypto/error.hpp"
#include "sys/result.hpp"

namespace core_crypto::sign {

inline constexpr std::size_t kSignatureLength = 64;
inline constexpr std::size_t kPublicKeyLength = 32;

// Standard alphabet with required padding; spaces, tabs, CR and LF are ignored wherever they
// stand. Anything else that is not Base64: `Registry` "неправильний base64".
sys::Result<std::vector<std::uint8_t>, CryptoError> base64_decode(std::string_view text);
// Standard alphabet, padded, no line breaks. Never fails (empty text if libsodium is unusable).
std::string base64_encode(std::span<const std::uint8_t> bytes);
// True exactly when `signature` is a valid Ed25519 signature of `message` under `public_key`.
// Every failure, including wrong lengths, is false: a failure is never taken for validity.
bool verify_detached(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> public_key);

}  // namespace core_crypto::sign
