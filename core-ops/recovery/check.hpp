#pragma once

// Checking (and, when asked, repairing) the recovery records of one archive's volume files,
// one state per volume, or one for a hidden archive.

#include "core-crypto/unlock.hpp"
#include "core-format/fixed.hpp"
#include "core-ops/error.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/recovery/state.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace core_ops::recovery {

// The volume tail at the end of an open file; none when the file is shorter than a tail, cannot
// be read, or its last 64 bytes are no tail.
[[nodiscard]] std::optional<core_format::fixed::VolTail> read_vol_tail(int fd);

// The tails that were found, in volume order.
[[nodiscard]] std::vector<std::reference_wrapper<const core_format::fixed::VolTail>> present_tails(
    const std::vector<std::optional<core_format::fixed::VolTail>>& tails);

// Repaired volumes and rebuilt tails are on the device before their state says so.
[[nodiscard]] sys::Result<std::vector<RecoveryState>, OpError> check_volumes(
    const std::vector<std::filesystem::path>& paths, const core_crypto::Unlocker* unlocker,
    const registry::Registry& registry, bool repair, const RecProgress& progress);

}  // namespace core_ops::recovery
