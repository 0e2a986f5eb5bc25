#pragma once
// This system, but running from another path: a registry measured on it sees the folder layout
// of a program placed there (a portable folder made by a test).

#include <filesystem>
#include <utility>

#include "registry/machine.hpp"

namespace app::update::testing {

class MachineAt final : public registry::Machine {
 public:
  explicit MachineAt(std::filesystem::path exe) : exe_(std::move(exe)) {}
  std::optional<std::filesystem::path> executable() const override { return exe_; }
  std::optional<std::uint64_t> cores() const override { return system_.cores(); }
  std::optional<registry::Memory> memory() const override { return system_.memory(); }
  sys::Result<std::uint64_t, std::error_code> free_bytes(const std::filesystem::path& folder) const override {
    return system_.free_bytes(folder);
  }
  sys::Result<std::string, std::error_code> fs_type_name(const std::filesystem::path& folder) const override {
    return system_.fs_type_name(folder);
  }
  std::optional<std::int64_t> utc_offset(std::int64_t t) const override { return system_.utc_offset(t); }

 private:
  std::filesystem::path exe_;
  registry::LinuxMachine system_;
};

}  // namespace app::update::testing
