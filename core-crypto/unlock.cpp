/*
 * Opens an archive's key slots or its hidden slot by handing the held password to the suite, after
 * turning a missing password into the error for that mode.
 */
#include "core-crypto/unlock.hpp"

namespace core_crypto::unlock {

sys::Result<Fmk, CryptoError> PasswordUnlocker::unlock(std::span<const KeySlot> slots, const SlotHeader& header) const {
  if (!password_) return sys::fail(CryptoError{error::WrongPassword{}});
  return suite_.unlock_slots(slots, *password_, header);
}

sys::Result<HiddenOpen, CryptoError> PasswordUnlocker::unlock_hidden(std::span<const std::uint8_t> head) const {
  if (!password_) return sys::fail(CryptoError{error::HiddenNotFound{}});
  return suite_.open_hidden(head, *password_);
}

}  // namespace core_crypto::unlock
