#pragma once

// Argon2id where the user keeps control of it. One derivation of a key slot may ask up to 4 GiB
// and 32 passes (minutes of work), and an archive may hold 64 slots; the library call cannot be
// interrupted. So a watched derivation runs in a child process of its own: the caller polls its
// watch while it waits, and a cancellation kills the child at once, which gives its memory back
// at once too. The key comes back through one locked page shared with the child, never through
// a pipe or a file, and the page is wiped before it is released.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core-crypto/error.hpp"
#include "core-crypto/secret.hpp"
#include "sys/result.hpp"

namespace core_crypto::slot {

// What an unlocking tells and asks while it works. Called on the unlocking thread only.
class UnlockWatch {
 public:
  virtual ~UnlockWatch() = default;
  // The slot about to be tried, counted from 1, of `count` slots.
  virtual void trying(std::size_t slot, std::size_t count) const = 0;
  // Whether the caller wants the unlocking to stop.
  [[nodiscard]] virtual bool cancelled() const = 0;
  // The bytes of memory a derivation may take without the machine swapping; none when unknown.
  [[nodiscard]] virtual std::optional<std::uint64_t> memory_available() const = 0;
};

// The 32-byte Argon2id key as `argon2id_key` derives it, computed in a child process while
// `watch` is asked every few milliseconds whether to stop. Errors: those of `argon2id_key`,
// `Cancelled` (the child was killed), `KdfFailed` when the child could not be started or ended
// without a key (killed by the system, for one).
sys::Result<Guarded, CryptoError> argon2id_key_apart(const Password& password, std::span<const std::uint8_t> salt,
                                                     std::uint32_t m_kib, std::uint32_t t,
                                                     const UnlockWatch& watch);

}  // namespace core_crypto::slot

namespace core_crypto {
using slot::UnlockWatch;
}  // namespace core_crypto
