#pragma once

// The one place that names the system this build runs on. Every per-system lookup of the
// settings (platform tables, command tables, manifest keys) goes through this key, so tests
// can hand another key to the same lookups.

#include <string_view>

namespace registry {

// The key of the running system in the settings' per-system tables.
[[nodiscard]] constexpr std::string_view platform_key() { return "linux"; }

}  // namespace registry
