#pragma once

// The one error type of the saved-passwords code: the stores, the index, the portable file.
// No variant ever carries a password or decrypted bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core-crypto/error.hpp"

namespace core_keys {

class KeysError {
 public:
  enum class Kind : std::uint8_t { Crypto, Unavailable, Locked, NoMaster, WrongMaster, OsStore, File };

  // Every crypto failure passes through unchanged, so `return sys::fail(KeysError(e))` works.
  KeysError(core_crypto::CryptoError error)  // NOLINT(google-explicit-constructor)
      : kind_(Kind::Crypto), crypto_(std::move(error)) {}

  static KeysError unavailable() { return KeysError(Kind::Unavailable, {}); }
  static KeysError locked() { return KeysError(Kind::Locked, {}); }
  static KeysError no_master() { return KeysError(Kind::NoMaster, {}); }
  static KeysError wrong_master() { return KeysError(Kind::WrongMaster, {}); }
  static KeysError os_store(std::string text) { return KeysError(Kind::OsStore, std::move(text)); }
  static KeysError file(std::string text) { return KeysError(Kind::File, std::move(text)); }
  // A store file that could not be written or removed: `File` "{path}: {system text}".
  static KeysError file_io(const std::filesystem::path& path, const std::error_code& error) {
    return file(path.string() + ": " + error.message());
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The wrapped error of a `Crypto` kind.
  [[nodiscard]] const std::optional<core_crypto::CryptoError>& crypto() const { return crypto_; }
  // The text of `OsStore` and `File`.
  [[nodiscard]] const std::string& text() const { return text_; }

  [[nodiscard]] std::string display() const;

  bool operator==(const KeysError&) const = default;

 private:
  KeysError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::optional<core_crypto::CryptoError> crypto_;
  std::string text_;
};

}  // namespace core_keys
