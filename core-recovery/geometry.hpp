#pragma once

// How the protected bytes are cut into blocks and stripes, which shapes are acceptable, and
// where each part of a recovery area lies. All arithmetic is exact; overflow is reported.

#include <cstdint>
#include <optional>

#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "sys/result.hpp"

namespace core_recovery {

// Byte offsets relative to the first byte of the area:
// header copy 1 | hash table | parity blocks | header copy 2, with nothing in between.
struct AreaLayout {
  std::uint64_t copy_len = 0;
  std::uint64_t hashes_off = 0;
  std::uint64_t hashes_len = 0;
  std::uint64_t parity_off = 0;
  std::uint64_t parity_len = 0;
  std::uint64_t copy2_off = 0;
  std::uint64_t total_len = 0;

  friend bool operator==(const AreaLayout&, const AreaLayout&) = default;
};

struct Geometry {
  std::uint64_t data_blocks = 0;    // D = ceil(covered_len / block_size)
  std::uint64_t covered_len = 0;    // L: protects bytes [0, L)
  std::uint32_t block_size = 0;
  std::uint32_t stripe_data = 0;    // K: most data blocks in one stripe
  std::uint32_t stripe_parity = 0;  // M: parity blocks of every stripe

  // None when there is nothing to protect (covered_len 0 or pct 0).
  static sys::Result<std::optional<Geometry>, RecError> plan(const RecConfig& config, std::uint64_t covered_len,
                                                             std::uint8_t pct);
  // Also applied to every header read back from disk.
  [[nodiscard]] sys::Result<void, RecError> check(const RecConfig& config) const;
  [[nodiscard]] sys::Result<AreaLayout, RecError> layout_with(const RecConfig& config, bool keyed,
                                                              std::uint64_t header_len) const;

  // S: stripe s holds data blocks s, s + S, s + 2S, … below D.
  [[nodiscard]] std::uint64_t stripes() const;

  friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct SectionPlan {
  Geometry geometry;
  std::uint64_t area_len = 0;
};

// What the volume writer needs to know before it writes a volume: the shape of its recovery
// area and how long it will be (none: no area).
sys::Result<std::optional<SectionPlan>, RecError> plan_section(const RecConfig& config, std::uint64_t covered_len,
                                                               std::uint8_t pct, bool keyed);

}  // namespace core_recovery
