#pragma once

// The folders of the logs: the root, one folder per UTC day under it, and the removal of day
// folders older than the retention period.

#include "core-log/settings.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace core_log::dirs {

// Log folders are private to their user: the entry names they hold may come from encrypted
// archives.
inline constexpr mode_t kFolderMode = 0700;
inline constexpr mode_t kFileMode = 0600;

// The folder `[log].dir_name` under the log base; none when no base resolves.
[[nodiscard]] std::optional<std::filesystem::path> log_root(const LogConfig& config,
                                                            const registry::EnvLookup& env);

// Creates `folder` and every missing parent with kFolderMode; folders already there stay as
// they are.
[[nodiscard]] std::error_code create_folders(const std::filesystem::path& folder);

struct Pruned {
  std::vector<std::filesystem::path> removed;
  std::vector<std::string> errors;  // "<path>: <system text>", one per problem
};

// Deletes the day folders under `root` dated more than `retention_days` before `today`. A
// retention of 0 keeps everything; only real folders with exact day names are touched.
[[nodiscard]] Pruned prune(const std::filesystem::path& root, std::uint32_t retention_days,
                           std::int64_t today);

}  // namespace core_log::dirs
