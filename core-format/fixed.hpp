#pragma once

// The fixed-size records of the container, found by position alone: the prologue at the start
// of a normal-mode archive stream, the end record at its end, and the tail that ends every
// volume file. Each starts with its own 8-byte magic and ends in a 4-byte check (a prefix of
// the plain BLAKE3 hash of the bytes before it). Integers are little-endian; reserved bytes are
// written as zeros and never examined, though the check covers them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core-format/error.hpp"
#include "sys/result.hpp"

namespace core_format::fixed {

using Bytes = std::span<const std::uint8_t>;
using Magic = std::array<std::uint8_t, 8>;

// 0x8A, the format tag "KSX", then four bytes of each record's own.
inline constexpr Magic kPrologueMagic = {0x8A, 'K', 'S', 'X', 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr Magic kEndMagic = {0x8A, 'K', 'S', 'X', 0x45, 0x4E, 0x44, 0x0A};
inline constexpr Magic kVolTailMagic = {0x8A, 'K', 'S', 'X', 0x56, 0x4F, 0x4C, 0x0A};
inline constexpr Magic kParityMagic = {0x8A, 'K', 'S', 'X', 0x52, 0x45, 0x56, 0x0A};

inline constexpr std::size_t kPrologueLen = 32;
inline constexpr std::size_t kEndLen = 48;
inline constexpr std::size_t kVolTailLen = 64;
inline constexpr std::size_t kParityHeadLen = 16;
inline constexpr std::size_t kCheckLen = 4;
inline constexpr std::size_t kTrailerNonceLen = 24;
inline constexpr std::size_t kArchiveIdLen = 16;

struct Prologue {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint64_t required_features = 0;
  std::uint32_t header_len = 0;

  [[nodiscard]] std::array<std::uint8_t, kPrologueLen> encode() const;
  // Whether `bytes` start with the prologue magic: a stream without it is no normal-mode
  // archive (it may be a hidden one), which is not damage.
  [[nodiscard]] static bool has_magic(Bytes bytes);
  // Decodes the first 32 bytes: Invalid "немає сигнатури" (or "коротше за Prologue"), or Check.
  static sys::Result<Prologue, FormatError> decode(Bytes bytes);

  bool operator==(const Prologue&) const = default;
};

struct End {
  std::uint32_t trailer_len = 0;
  std::array<std::uint8_t, kTrailerNonceLen> trailer_nonce{};  // zeros without encryption

  [[nodiscard]] std::array<std::uint8_t, kEndLen> encode() const;
  // Decodes the first 48 bytes of `bytes`; longer input is fine.
  static sys::Result<End, FormatError> decode(Bytes bytes);

  bool operator==(const End&) const = default;
};

struct VolTail {
  static constexpr std::uint32_t kLast = 1U << 0;         // the set's last volume
  static constexpr std::uint32_t kHasRecovery = 1U << 1;  // a recovery record precedes the tail

  std::array<std::uint8_t, kArchiveIdLen> archive_id{};
  std::uint32_t volume_index = 0;
  std::uint32_t flags = 0;
  std::uint64_t slice_off = 0;
  std::uint64_t slice_len = 0;
  std::uint64_t recovery_len = 0;

  [[nodiscard]] std::array<std::uint8_t, kVolTailLen> encode() const;
  // Decodes the first 64 bytes of `bytes`; longer input is fine.
  static sys::Result<VolTail, FormatError> decode(Bytes bytes);

  bool operator==(const VolTail&) const = default;
};

// The common frame of a fixed record of `record.size()` bytes: writes the magic and, over all
// bytes before the last four, the check. Used by the parity file's head too.
void seal_record(std::span<std::uint8_t> record, const Magic& magic);
// Tests magic, then check, of the first `size` bytes (which the caller made sure exist).
sys::Result<void, FormatError> open_record(Bytes record, const Magic& magic, Region region);

}  // namespace core_format::fixed
