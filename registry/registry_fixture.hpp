#pragma once

// Test support for the registry's load: the defaults text the load tests start from, and a
// machine whose answers the test chooses.

#include "registry/lang.hpp"
#include "registry/machine.hpp"

#include "embedded/defaults.hpp"

#include <map>
#include <string>

namespace registry::testing {

// The embedded defaults table, as text the tests may edit.
inline std::string defaults_text() { return std::string(embedded::defaults()); }

// An environment of exactly these variables.
inline EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

class FakeMachine final : public Machine {
 public:
  std::optional<std::filesystem::path> exe;
  std::optional<std::uint64_t> core_count = 8;
  std::optional<Memory> mem = Memory{16ULL << 30, 4ULL << 30};
  std::map<std::string, std::string> fs_types;  // folder → type name
  std::uint64_t free = 0;
  std::optional<std::int64_t> offset = 3600;

  std::optional<std::filesystem::path> executable() const override { return exe; }
  std::optional<std::uint64_t> cores() const override { return core_count; }
  std::optional<Memory> memory() const override { return mem; }
  sys::Result<std::uint64_t, std::error_code> free_bytes(const std::filesystem::path&) const override {
    return free;
  }
  sys::Result<std::string, std::error_code> fs_type_name(const std::filesystem::path& folder) const override {
    const auto found = fs_types.find(folder.string());
    if (found == fs_types.end()) return sys::fail(std::make_error_code(std::errc::io_error));
    return found->second;
  }
  std::optional<std::int64_t> utc_offset(std::int64_t) const override { return offset; }
};

}  // namespace registry::testing
