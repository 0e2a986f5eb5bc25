#pragma once

// The one error type of core_crypto. Every variant carries only what its diagnostic needs and
// never a key, a password or plaintext, so an error can be logged or shown freely.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core_crypto::error {

// Payloads, one per kind. Names of `Length` and `SlotDamaged` are fixed texts of the program
// (string literals), never text built at run time.
struct SodiumInit { bool operator==(const SodiumInit&) const = default; };
struct SecureAlloc { std::uint64_t length; bool operator==(const SecureAlloc&) const = default; };
struct Registry { std::string text; bool operator==(const Registry&) const = default; };
struct Length {
  std::string_view what;
  std::uint64_t got;
  std::uint64_t expected;
  bool operator==(const Length&) const = default;
};
struct WrongPassword { bool operator==(const WrongPassword&) const = default; };
struct HiddenNotFound { bool operator==(const HiddenNotFound&) const = default; };
struct ReservedSlotType { std::uint16_t slot_type; bool operator==(const ReservedSlotType&) const = default; };
struct UnknownSlotType { std::uint16_t slot_type; bool operator==(const UnknownSlotType&) const = default; };
struct NoUsableSlot {
  std::vector<std::uint16_t> slot_types;
  bool operator==(const NoUsableSlot&) const = default;
};
struct Version {
  std::uint16_t archive_major;
  std::uint16_t supported_major;
  bool operator==(const Version&) const = default;
};
struct KdfBounds {
  std::uint32_t m_kib;
  std::uint32_t t;
  std::uint32_t p;
  bool operator==(const KdfBounds&) const = default;
};
struct KdfParallelism {
  std::uint32_t p;
  std::uint32_t supported_p;
  bool operator==(const KdfParallelism&) const = default;
};
struct KdfFailed { bool operator==(const KdfFailed&) const = default; };
struct SlotDamaged { std::string_view what; bool operator==(const SlotDamaged&) const = default; };
struct TooManySlots {
  std::uint64_t count;
  std::uint64_t limit;
  bool operator==(const TooManySlots&) const = default;
};
struct NoSlots { bool operator==(const NoSlots&) const = default; };
struct NoKeyCommit { bool operator==(const NoKeyCommit&) const = default; };
struct AuthFailed { bool operator==(const AuthFailed&) const = default; };
struct HiddenFull { std::uint64_t slot_count; bool operator==(const HiddenFull&) const = default; };
struct UnknownProfile { std::string name; bool operator==(const UnknownProfile&) const = default; };
struct UnsupportedSuite { std::uint16_t suite_id; bool operator==(const UnsupportedSuite&) const = default; };
// The caller asked the unlocking to stop while it was deriving a key.
struct Cancelled { bool operator==(const Cancelled&) const = default; };
// A slot asks more memory for its key derivation than the machine has available.
struct KdfMemory {
  std::uint64_t need;
  std::uint64_t available;
  bool operator==(const KdfMemory&) const = default;
};

// The order of the alternatives is the order of `CryptoError::Kind`.
using Detail = std::variant<SodiumInit, SecureAlloc, Registry, Length, WrongPassword, HiddenNotFound,
                            ReservedSlotType, UnknownSlotType, NoUsableSlot, Version, KdfBounds,
                            KdfParallelism, KdfFailed, SlotDamaged, TooManySlots, NoSlots,
                            NoKeyCommit, AuthFailed, HiddenFull, UnknownProfile, UnsupportedSuite,
                            Cancelled, KdfMemory>;

class CryptoError {
 public:
  enum class Kind : std::uint8_t {
    SodiumInit, SecureAlloc, Registry, Length, WrongPassword, HiddenNotFound, ReservedSlotType,
    UnknownSlotType, NoUsableSlot, Version, KdfBounds, KdfParallelism, KdfFailed, SlotDamaged,
    TooManySlots, NoSlots, NoKeyCommit, AuthFailed, HiddenFull, UnknownProfile, UnsupportedSuite,
    Cancelled, KdfMemory,
  };

  // Implicit on purpose: `return sys::fail(CryptoError{error::AuthFailed{}})` and
  // `sys::fail<CryptoError>(error::Length{...})` both read naturally.
  CryptoError(Detail detail) : detail_(std::move(detail)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(detail_.index()); }
  [[nodiscard]] const Detail& detail() const { return detail_; }

  // The payload of a known kind: `err.as<error::Length>().what`. Throws on a kind mismatch.
  template <class T>
  [[nodiscard]] const T& as() const { return std::get<T>(detail_); }

  // The fixed Ukrainian diagnostic of this error.
  [[nodiscard]] std::string display() const;

  bool operator==(const CryptoError&) const = default;

 private:
  Detail detail_;
};

static_assert(std::variant_size_v<Detail> == static_cast<std::size_t>(CryptoError::Kind::KdfMemory) + 1);

}  // namespace core_crypto::error

namespace core_crypto {
using error::CryptoError;
}
