#pragma once

// What the registry asks of the operating system, behind one small interface so tests can
// hand in a machine of their own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "sys/result.hpp"

namespace registry {

struct Memory {
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes
};

class Machine {
 public:
  virtual ~Machine() = default;

  // The running executable's path; none when the system cannot tell.
  [[nodiscard]] virtual std::optional<std::filesystem::path> executable() const = 0;
  // Processors this process may run on; none when the system cannot tell.
  [[nodiscard]] virtual std::optional<std::uint64_t> cores() const = 0;
  // Total and available memory; none when either reading fails.
  [[nodiscard]] virtual std::optional<Memory> memory() const = 0;
  // Bytes an unprivileged user may still write on the file system of `folder`.
  [[nodiscard]] virtual sys::Result<std::uint64_t, std::error_code> free_bytes(
      const std::filesystem::path& folder) const = 0;
  // The type name of the file system that holds `folder`, as the system writes it.
  [[nodiscard]] virtual sys::Result<std::string, std::error_code> fs_type_name(
      const std::filesystem::path& folder) const = 0;
  // Seconds east of UTC at `t` (seconds since the epoch); none when the conversion fails.
  [[nodiscard]] virtual std::optional<std::int64_t> utc_offset(std::int64_t t) const = 0;
};

// This system's answers: /proc/self/exe, the CPU affinity mask, MemTotal and MemAvailable
// of /proc/meminfo, statvfs, /proc/self/mountinfo and localtime_r.
class LinuxMachine final : public Machine {
 public:
  [[nodiscard]] std::optional<std::filesystem::path> executable() const override;
  [[nodiscard]] std::optional<std::uint64_t> cores() const override;
  [[nodiscard]] std::optional<Memory> memory() const override;
  [[nodiscard]] sys::Result<std::uint64_t, std::error_code> free_bytes(
      const std::filesystem::path& folder) const override;
  [[nodiscard]] sys::Result<std::string, std::error_code> fs_type_name(
      const std::filesystem::path& folder) const override;
  [[nodiscard]] std::optional<std::int64_t> utc_offset(std::int64_t t) const override;
};

// The file-system type of `folder` from a mountinfo text: the mount whose device is the
// folder's (the last such line, which is the one on top), else the mount with the longest
// mount point that holds the folder. Empty when no line fits.
[[nodiscard]] std::string fs_type_from_mountinfo(std::string_view mountinfo, std::uint64_t device_major,
                                                 std::uint64_t device_minor,
                                                 const std::filesystem::path& folder);

// MemTotal and MemAvailable of a /proc/meminfo text, in bytes; none when either is missing.
[[nodiscard]] std::optional<Memory> memory_from_meminfo(std::string_view meminfo);

}  // namespace registry
