#pragma once

// The settings this component reads, as plain values named after their keys. The typed settings
// record fills them in one place; nothing in core-log reaches into the tables itself.

#include "registry/lang.hpp"
#include "registry/messages.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core_log {

// [log]
struct LogSettings {
  std::uint32_t retention_days = 0;  // 0 keeps every day folder
  bool copy_next_to_archive = false;
  std::string dir_name;
  std::string file_ext;  // without the dot
};

// [history]
struct HistorySettings {
  std::vector<std::string> ops;
  std::uint64_t max = 0;
};

// The log base of the folder layout with `name` joined to it, environment variables resolved
// through the lookup; none when no base resolves.
using LogBase = std::function<std::optional<std::filesystem::path>(std::string_view name,
                                                                   const registry::EnvLookup& env)>;

// What the logs read of the registry: the messages of the interface language, the [log] and
// [history] settings, and the log base of the folder layout.
struct LogConfig {
  registry::Messages messages;
  LogSettings log;
  HistorySettings history;
  LogBase log_base;
};

}  // namespace core_log
