/*
 * Answers repeated unlock requests from a cache, so that a password is derived once for each kind
 * of key. A CachedUnlocker takes the lock of that kind, looks for a kept result, and otherwise
 * asks the suite, keeps a clone and returns the original. Keys pass between cache and callers only
 * as clones, so each side owns its own.
 */
#include "core-ops/unlock.hpp"

#include <utility>

namespace core_ops::unlock {

namespace ce = core_crypto::error;
using core_crypto::CryptoError;
using core_crypto::Fmk;
using core_crypto::HiddenOpen;

sys::Result<HiddenOpen, CryptoError> clone_hidden(const HiddenOpen& opened) {
  auto fmk = opened.fmk.try_clone();
  if (!fmk) return sys::fail(std::move(fmk).error());
  // The fields are given by position, so their order must follow the declaration of HiddenOpen;
  // two swapped fields of one type would still compile.
  return HiddenOpen{opened.name,          std::move(*fmk),       opened.required_features, opened.major,
                    opened.minor,         opened.header_off,     opened.header_len,        opened.header_nonce,
                    opened.trailer_off,   opened.trailer_len,    opened.trailer_nonce,     opened.recovery_off,
                    opened.recovery_len,  opened.copy,           opened.head_len,          opened.suite_id,
                    opened.index,         opened.profile_id};
}

sys::Result<Fmk, CryptoError> CachedUnlocker::unlock(std::span<const core_crypto::KeySlot> slots,
                                                     const core_crypto::SlotHeader& header) const {
  // Held through the derivation, so that a second caller waits and then finds the kept key.
  std::lock_guard lock(fmk_mutex_);
  // The kept key is returned whatever slots and header are passed, so one unlocker must serve one
  // archive only.
  if (fmk_) return fmk_->try_clone();
  count();
  auto fmk = suite_->unlock_slots(slots, *password_, header, watch_);
  if (!fmk) return fmk;
  // A failed clone fails the whole call, and the next call derives again.
  auto kept = fmk->try_clone();
  if (!kept) return sys::fail(std::move(kept).error());
  fmk_.emplace(std::move(*kept));
  return fmk;
}

sys::Result<HiddenOpen, CryptoError> CachedUnlocker::unlock_hidden(std::span<const std::uint8_t> head) const {
  // A mutex of its own, so a hidden-head search never waits for a slot unlock.
  std::lock_guard lock(hidden_mutex_);
  if (hidden_) return clone_hidden(*hidden_);
  count();
  auto opened = suite_->open_hidden(head, *password_);
  if (!opened) return opened;
  auto kept = clone_hidden(*opened);
  if (!kept) return sys::fail(std::move(kept).error());
  hidden_.emplace(std::move(*kept));
  return opened;
}

void OpUnlockWatch::trying(std::size_t slot, std::size_t count) const {
  if (sink_ != nullptr) sink_->event(Event(event::Unlock{slot, count}));
}

std::optional<std::uint64_t> OpUnlockWatch::memory_available() const {
  if (memory_ == 0) return std::nullopt;
  return memory_;
}

sys::Result<Fmk, CryptoError> NoPassword::unlock(std::span<const core_crypto::KeySlot>,
                                                 const core_crypto::SlotHeader&) const {
  return sys::fail(CryptoError{ce::WrongPassword{}});
}

sys::Result<HiddenOpen, CryptoError> NoPassword::unlock_hidden(std::span<const std::uint8_t>) const {
  return sys::fail(CryptoError{ce::HiddenNotFound{}});
}

}  // namespace core_ops::unlock
