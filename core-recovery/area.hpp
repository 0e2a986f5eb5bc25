#pragma once

// Opening a recovery area (which header copy to trust, checked against the file), scanning
// every block against its stored hash, and the one call the volume check makes: open, scan
// and, when asked, repair.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core-recovery/build.hpp"
#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "core-recovery/geometry.hpp"
#include "core-recovery/io.hpp"
#include "core-recovery/protect.hpp"
#include "sys/result.hpp"

namespace core_recovery {

// Where an area lies: exactly [start, start + len), or ending at `end` with its start taken from
// its header (plain areas only: a keyed copy 2 cannot be found from the end).
struct AreaKnown {
  std::uint64_t start = 0;
  std::uint64_t len = 0;
};
struct AreaEndsAt {
  std::uint64_t end = 0;
};
using AreaLoc = std::variant<AreaKnown, AreaEndsAt>;

struct ByteSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

struct DamageMap {
  std::vector<std::uint64_t> damaged_data;      // data block numbers, ascending
  std::vector<std::uint64_t> damaged_parity;    // parity block numbers, ascending
  std::vector<std::uint64_t> unrecoverable_stripes;
  std::vector<ByteSpan> lost;                   // protected bytes that cannot be restored
  Geometry geometry;
  std::uint64_t read_failures = 0;
  std::uint64_t damaged_stripes = 0;
  bool copy1_ok = false;
  bool copy2_ok = false;

  [[nodiscard]] std::uint64_t unrecoverable_bytes() const;
};

struct RepairReport {
  std::vector<ByteSpan> lost;
  std::vector<std::uint64_t> failed_stripes;  // abandoned: a block could not be read while repairing
  std::uint64_t damaged_data = 0;
  std::uint64_t restored = 0;   // rewritten with content that differed from the file
  std::uint64_t unchanged = 0;  // restored content equalled what the file held
  std::uint64_t parity_rewritten = 0;
  std::uint64_t hashes_rewritten = 0;
  std::uint64_t unrecoverable = 0;
  std::uint64_t headers_rewritten = 0;
};

struct OpenCheck {
  DamageMap damage;
  std::optional<RepairReport> repair;
  std::uint64_t start = 0;
  std::uint64_t total_len = 0;
};

// An opened area: the trusted header, its layout, and the exact header copies that belong in it.
struct RecArea {
  std::vector<std::uint8_t> copy1;
  std::vector<std::uint8_t> copy2;
  Geometry geometry;
  AreaLayout layout;
  std::uint64_t start = 0;
  ProtectState protect;  // keystream of a keyed area, empty for a plain one
  bool copy1_ok = false;
  bool copy2_ok = false;

  static sys::Result<RecArea, RecError> open(const RecConfig& config, const ReadAt& file, const AreaLoc& location,
                                             std::optional<std::uint64_t> expected_covered, const RecKeys* keys);
  // Unreadable or mismatching blocks are damage, never an error.
  [[nodiscard]] sys::Result<DamageMap, RecError> scan(const RecConfig& config, const ReadAt& file,
                                                      const Progress& progress) const;
  // Restores damaged data blocks from the map; with `rewrite` also parity, hash entries and header
  // copies. The reader is used from several workers at once, the writer only from this thread.
  [[nodiscard]] sys::Result<RepairReport, RecError> repair(const RecConfig& config, const ReadAt& reader,
                                                           const WriteAt& writer, const DamageMap& map, bool rewrite,
                                                           const Progress& progress) const;
};

sys::Result<OpenCheck, RecError> check_and_repair(const RecConfig& config, const ReadWriteAt& file,
                                                  const AreaLoc& location,
                                                  std::optional<std::uint64_t> expected_covered, const RecKeys* keys,
                                                  bool repair, bool rewrite, const Progress& progress);

namespace area {
// Byte ranges of data blocks (sorted, without duplicates), neighbours merged, clamped to
// covered_len.
std::vector<ByteSpan> lost_ranges(const Geometry& geometry, std::vector<std::uint64_t> blocks);
}  // namespace area

}  // namespace core_recovery
