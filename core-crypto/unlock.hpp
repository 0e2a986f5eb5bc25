#pragma once

// How the archive reader obtains the file master key without ever holding the password: it asks
// an `Unlocker`, which the operations layer implements over the user's password.

#include <cstdint>
#include <optional>
#include <span>

#include "core-crypto/error.hpp"
#include "core-crypto/hidden.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/slot.hpp"
#include "core-crypto/suite.hpp"
#include "sys/result.hpp"

namespace core_crypto::unlock {

class Unlocker {
 public:
  virtual ~Unlocker() = default;
  // The FMK behind the header's key slots.
  [[nodiscard]] virtual sys::Result<Fmk, CryptoError> unlock(std::span<const KeySlot> slots,
                                                             const SlotHeader& header) const = 0;
  // The slot of a hidden-mode archive, from the first bytes of the file.
  [[nodiscard]] virtual sys::Result<HiddenOpen, CryptoError> unlock_hidden(
      std::span<const std::uint8_t> head) const = 0;
};

// Unlocks with one password through a cipher suite. Without a password every key slot answers
// as a wrong password and no hidden slot is found.
class PasswordUnlocker final : public Unlocker {
 public:
  PasswordUnlocker(Suite suite, std::optional<Password> password)
      : suite_(std::move(suite)), password_(std::move(password)) {}
  [[nodiscard]] sys::Result<Fmk, CryptoError> unlock(std::span<const KeySlot> slots,
                                                     const SlotHeader& header) const override;
  [[nodiscard]] sys::Result<HiddenOpen, CryptoError> unlock_hidden(std::span<const std::uint8_t> head) const override;

 private:
  Suite suite_;
  std::optional<Password> password_;
};

}  // namespace core_crypto::unlock

namespace core_crypto {
using unlock::PasswordUnlocker;
using unlock::Unlocker;
}
