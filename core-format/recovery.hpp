#pragma once

// The seam between the container writer and the recovery code: how long a recovery record for
// a run of bytes will be, how it is written, and where a written record lies. The recovery
// code implements the writer; the container code only sizes volumes by it and places records.

#include <cstdint>
#include <span>

#include "core-crypto/secret.hpp"
#include "core-crypto/suite.hpp"
#include "core-format/io.hpp"

namespace core_format::recovery {

// Where a recovery record lies and what it protects.
struct RecoveryArea {
  static constexpr std::uint32_t kInVolume = 1;

  std::uint32_t place = kInVolume;
  std::uint32_t volume = 0;
  std::uint64_t offset = 0;   // where the record begins (for a volume record: the slice length)
  std::uint64_t covered = 0;  // bytes protected, from offset 0 of the same file or stream
  std::uint64_t len = 0;      // the record's length
  bool keyed = false;         // sealed and masked with the archive's keys (hidden mode)

  bool operator==(const RecoveryArea&) const = default;
};

// Keys of a hidden archive's stream record; volume records get none and stay plain.
struct Protection {
  const core_crypto::Suite& suite;
  const core_crypto::Guarded& rk;
  const core_crypto::Guarded& pk;
};

// Where a record's bytes go.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual IoResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  virtual IoResult<void> flush() = 0;
};

class RecoveryWriter {
 public:
  virtual ~RecoveryWriter() = default;

  // The exact length `write` gives for `covered` bytes; 0 means no record. It need not grow
  // with `covered`: a longer run can get larger blocks and so fewer parity blocks.
  [[nodiscard]] virtual std::uint64_t recovery_len(std::uint64_t covered) const = 0;

  // The largest `c + recovery_len(c)` over every c from 0 to `covered`, saturating. A volume
  // whose slice may end anywhere up to `covered` bytes needs at most this much room for slice
  // and record together. A writer whose record never shrinks returns
  // `covered + recovery_len(covered)`.
  [[nodiscard]] virtual std::uint64_t running_peak(std::uint64_t covered) const = 0;

  // Writes the record for all of `covered` to `out`. `protection` is given exactly for a
  // hidden archive's stream record; a writer must fail when it gets keys it does not expect,
  // or lacks keys it needs.
  virtual IoResult<void> write(const ReadAt& covered, const Protection* protection, ByteWriter& out) = 0;
};

}  // namespace core_format::recovery
