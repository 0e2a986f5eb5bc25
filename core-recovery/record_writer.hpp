#pragma once

// The container writer's recovery seam served by recovery areas: each closing volume (or, in
// hidden mode, the stream) gets an area built behind its bytes at a fixed percentage.

#include <cstdint>
#include <memory>

#include "core-format/io.hpp"
#include "core-format/recovery.hpp"
#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "core-recovery/io.hpp"
#include "sys/result.hpp"

namespace core_recovery {

class RecordWriter final : public core_format::recovery::RecoveryWriter {
 public:
  // `keyed`: the records are the sealed and masked ones of a hidden archive's stream, so every
  // write must bring the archive's keys; otherwise no write may. Refuses a percentage that is
  // not one of the presets, so no record is ever dropped for it later. `progress` (may be
  // null) is told of the work and asked for cancellation.
  static sys::Result<std::unique_ptr<RecordWriter>, RecError> create(std::shared_ptr<const RecConfig> config,
                                                                     std::uint8_t pct, bool keyed,
                                                                     std::shared_ptr<const Progress> progress = {});

  [[nodiscard]] std::uint64_t recovery_len(std::uint64_t covered) const override;
  [[nodiscard]] std::uint64_t running_peak(std::uint64_t covered) const override;
  core_format::IoResult<void> write(const core_format::ReadAt& covered,
                                    const core_format::recovery::Protection* protection,
                                    core_format::recovery::ByteWriter& out) override;

 private:
  RecordWriter(std::shared_ptr<const RecConfig> config, std::uint8_t pct, bool keyed,
               std::shared_ptr<const Progress> progress)
      : config_(std::move(config)), pct_(pct), keyed_(keyed), progress_(std::move(progress)) {}

  std::shared_ptr<const RecConfig> config_;
  std::uint8_t pct_;
  bool keyed_;
  std::shared_ptr<const Progress> progress_;
};

}  // namespace core_recovery
