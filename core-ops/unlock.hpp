#pragma once

// The unlockers an operation hands to the archive reader and to the check of a volume set.
// While one archive is opened, both ask the same CachedUnlocker, so the costly password
// derivation runs once for the key slots and once for a hidden head, however often either of
// them asks. Keys it keeps stay in guarded memory and are wiped when it goes.

#include "core-crypto/error.hpp"
#include "core-crypto/hidden.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/slot.hpp"
#include "core-crypto/suite.hpp"
#include "core-crypto/unlock.hpp"
#include "core-ops/event.hpp"
#include "sys/result.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace core_ops::unlock {

// A separate copy of an opened hidden slot, with its own guarded key.
[[nodiscard]] sys::Result<core_crypto::HiddenOpen, core_crypto::CryptoError> clone_hidden(
    const core_crypto::HiddenOpen& opened);

// The watch of an unlocking inside an operation: the front end hears which slot is tried, the
// operation's cancel token stops the derivation at once, and a slot may take the memory the
// machine had available when the operation began.
class OpUnlockWatch final : public core_crypto::UnlockWatch {
 public:
  // `sink` may be none; `memory` 0 means not known.
  OpUnlockWatch(CancelToken cancel, EventSink* sink, std::uint64_t memory)
      : cancel_(std::move(cancel)), sink_(sink), memory_(memory) {}
  void trying(std::size_t slot, std::size_t count) const override;
  [[nodiscard]] bool cancelled() const override { return cancel_.is_cancelled(); }
  [[nodiscard]] std::optional<std::uint64_t> memory_available() const override;

 private:
  CancelToken cancel_;
  EventSink* sink_;
  std::uint64_t memory_;
};

class CachedUnlocker final : public core_crypto::Unlocker {
 public:
  // Borrows the suite and the password, which must outlive it. `derivations`, when given, counts
  // every password derivation (a slot unlock or a hidden-head search) that this
  // unlocker runs; answers from its cache are not counted. `watch`, when given, watches the slot
  // unlocking (core-crypto/apart.hpp) and must outlive it too.
  CachedUnlocker(const core_crypto::Suite& suite, const core_crypto::Password& password,
                 std::atomic<std::uint64_t>* derivations = nullptr, const core_crypto::UnlockWatch* watch = nullptr)
      : suite_(&suite), password_(&password), derivations_(derivations), watch_(watch) {}
  CachedUnlocker(const CachedUnlocker&) = delete;
  CachedUnlocker& operator=(const CachedUnlocker&) = delete;

  // A fresh copy of the cached key, or the key of the slots, which is then cached. A failure is
  // returned and nothing is cached.
  [[nodiscard]] sys::Result<core_crypto::Fmk, core_crypto::CryptoError> unlock(
      std::span<const core_crypto::KeySlot> slots, const core_crypto::SlotHeader& header) const override;
  // The same for the slot found in a hidden head.
  [[nodiscard]] sys::Result<core_crypto::HiddenOpen, core_crypto::CryptoError> unlock_hidden(
      std::span<const std::uint8_t> head) const override;

 private:
  void count() const {
    if (derivations_ != nullptr) derivations_->fetch_add(1, std::memory_order_relaxed);
  }

  const core_crypto::Suite* suite_;
  const core_crypto::Password* password_;
  std::atomic<std::uint64_t>* derivations_;
  const core_crypto::UnlockWatch* watch_;
  mutable std::mutex fmk_mutex_;
  mutable std::optional<core_crypto::Fmk> fmk_;  // guarded by fmk_mutex_
  mutable std::mutex hidden_mutex_;
  mutable std::optional<core_crypto::HiddenOpen> hidden_;  // guarded by hidden_mutex_
};

// The unlocker of a request without a password: an encrypted archive fails as a wrong password,
// a possibly hidden one as a wrong password or a newer version.
class NoPassword final : public core_crypto::Unlocker {
 public:
  [[nodiscard]] sys::Result<core_crypto::Fmk, core_crypto::CryptoError> unlock(
      std::span<const core_crypto::KeySlot> slots, const core_crypto::SlotHeader& header) const override;
  [[nodiscard]] sys::Result<core_crypto::HiddenOpen, core_crypto::CryptoError> unlock_hidden(
      std::span<const std::uint8_t> head) const override;
};

}  // namespace core_ops::unlock

namespace core_ops {
using unlock::CachedUnlocker;
using unlock::NoPassword;
using unlock::OpUnlockWatch;
}  // namespace core_ops
