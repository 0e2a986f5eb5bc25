#pragma once

// Hidden-mode slot tables: the head of a hidden archive is a salt and two copies of a table of
// sealed slots, indistinguishable from random bytes without the password. `HiddenTables` fills
// a head when writing; `Suite::open_hidden` finds a password's slot when reading.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core-crypto/error.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/suite_table.hpp"
#include "sys/result.hpp"

namespace core_crypto::suite {
class Suite;
}

namespace core_crypto::hidden {

template <class T>
using Result = sys::Result<T, CryptoError>;

using Nonce = std::array<std::uint8_t, 24>;

// What the writer puts into one slot. `fmk` is a view of the caller's key.
struct HiddenSlot {
  std::span<const std::uint8_t> fmk;
  std::uint64_t required_features = 0;
  std::uint64_t header_off = 0;
  Nonce header_nonce{};
  std::uint64_t trailer_off = 0;
  Nonce trailer_nonce{};
  std::uint64_t recovery_off = 0;
  std::uint64_t recovery_len = 0;
  std::uint32_t header_len = 0;
  std::uint32_t trailer_len = 0;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
};

// What a password's slot yields, and where it was found.
struct HiddenOpen {
  std::string name;  // the profile's
  Fmk fmk;
  std::uint64_t required_features = 0;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint64_t header_off = 0;
  std::uint32_t header_len = 0;
  Nonce header_nonce{};
  std::uint64_t trailer_off = 0;
  std::uint32_t trailer_len = 0;
  Nonce trailer_nonce{};
  std::uint64_t recovery_off = 0;
  std::uint64_t recovery_len = 0;
  std::uint8_t copy = 0;  // 0: first table copy, 1: second
  std::uint64_t head_len = 0;
  std::uint16_t suite_id = 0;
  std::uint16_t index = 0;
  std::uint8_t profile_id = 0;
};

// The two table copies of one profile while a hidden archive is written. Lives no longer than
// the `Suite` that made it (`Suite::hidden_tables`).
class HiddenTables {
 public:
  // Seals `slot` for `password` at a free index chosen at random, once into each copy with
  // fresh nonces; returns the index. `HiddenFull` when every index is taken.
  Result<std::uint16_t> add(const Password& password, const HiddenSlot& slot);
  // The head: the salt, copy 1, copy 2; free entries become random bytes.
  Result<std::vector<std::uint8_t>> finish() &&;

  [[nodiscard]] const HiddenProfile& profile() const { return profile_; }

 private:
  friend class suite::Suite;
  HiddenTables(const suite::Suite& suite, HiddenProfile profile, std::vector<std::uint8_t> salt);

  const suite::Suite* suite_;
  HiddenProfile profile_;
  std::vector<std::uint8_t> salt_;
  std::vector<std::vector<std::uint8_t>> first_;   // an empty entry is a free index
  std::vector<std::vector<std::uint8_t>> second_;
};

}  // namespace core_crypto::hidden

namespace core_crypto {
using hidden::HiddenOpen;
using hidden::HiddenSlot;
using hidden::HiddenTables;
}  // namespace core_crypto
