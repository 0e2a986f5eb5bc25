#pragma once

// The recovery records the volume writer appends to each closing volume. Sizing and the checks
// of the percentage and the keyed mode are the record writer's; this adds where the area is
// built: in memory while it fits the memory budget, else in a scratch file beside the archive
// that is copied out in pieces no larger than the budget and removed in every case.

#include "core-format/recovery.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "core-recovery/record_writer.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace core_ops::recovery {

class RsRecovery final : public core_format::recovery::RecoveryWriter {
 public:
  // The configuration from the registry; a percentage outside its presets is refused.
  [[nodiscard]] static sys::Result<std::unique_ptr<RsRecovery>, core_recovery::RecError> create(
      const registry::Registry& registry, std::uint8_t pct, bool keyed, std::filesystem::path dir, std::string name,
      RecProgress progress);
  // The same over a configuration already built (tests set a small memory budget here).
  [[nodiscard]] static sys::Result<std::unique_ptr<RsRecovery>, core_recovery::RecError> create(
      std::shared_ptr<const core_recovery::RecConfig> config, std::uint8_t pct, bool keyed, std::filesystem::path dir,
      std::string name, RecProgress progress, int pid);

  // 0 when no area is planned, or the plan fails.
  [[nodiscard]] std::uint64_t recovery_len(std::uint64_t covered) const override;
  [[nodiscard]] std::uint64_t running_peak(std::uint64_t covered) const override;
  // Appends exactly `recovery_len(covered.len())` bytes; nothing when that is 0.
  core_format::IoResult<void> write(const core_format::ReadAt& covered,
                                    const core_format::recovery::Protection* protection,
                                    core_format::recovery::ByteWriter& out) override;

  // The scratch file's path: "." + name + "." + pid + ".rec" in the folder.
  [[nodiscard]] std::filesystem::path scratch_path() const;

 private:
  RsRecovery(std::shared_ptr<const core_recovery::RecConfig> config, std::unique_ptr<core_recovery::RecordWriter> sizes,
             std::uint8_t pct, bool keyed, std::filesystem::path dir, std::string name, RecProgress progress, int pid);

  std::shared_ptr<const core_recovery::RecConfig> config_;
  std::unique_ptr<core_recovery::RecordWriter> sizes_;
  std::uint8_t pct_;
  bool keyed_;
  std::filesystem::path dir_;
  std::string name_;
  std::shared_ptr<const RecProgress> progress_;
  int pid_;
};

}  // namespace core_ops::recovery
