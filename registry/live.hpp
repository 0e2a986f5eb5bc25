#pragma once

// What the settings leave to measurement: cores, memory, the folder layout of this run, and
// on demand free space, file-system capabilities and the local UTC offset.

#include "registry/defaults/names.hpp"
#include "registry/dirs.hpp"
#include "registry/machine.hpp"
#include "registry/platform.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace registry {

namespace live {

// A measuring error: the system's code and, where we name the fault ourselves, our text.
struct Error {
  std::error_code code;
  std::string text;  // empty: the code's own text

  [[nodiscard]] std::string display() const { return text.empty() ? code.message() : text; }
};

}  // namespace live

// What the file system under a path can store.
struct FsCaps {
  std::optional<std::uint64_t> max_file_size;  // none: no practical limit, or no profile
  std::string fs_type;                         // as the system names it; "" when unreadable
  std::string profile_id;                      // "" when not even the fallback profile exists
  bool xattr = false;
  bool ads = false;
  bool hardlinks = false;
  bool symlinks = false;
  std::optional<bool> case_sensitive;

  friend bool operator==(const FsCaps&, const FsCaps&) = default;
};

struct Live {
  std::optional<std::int64_t> utc_fixed;  // a fixed record's offset for every time
  dirs::Layout layout;
  std::string os{platform_key()};
  std::uint64_t cores = 1;
  std::uint64_t ram_total = 0;  // 0: the reading failed
  std::uint64_t ram_free = 0;   // 0: the reading failed
  std::map<std::string, defaults::FsProfile> fs_profiles;
  bool packaged = false;  // a system install: the package marker beside the program (registry.cpp)
  std::shared_ptr<const Machine> machine;

  static Live measure(std::shared_ptr<const Machine> machine,
                      std::map<std::string, defaults::FsProfile> profiles, dirs::Layout layout);
  // A machine-independent record for tests; the free-space and file-system questions still
  // go to this system.
  static Live fixed(std::uint64_t cores, std::uint64_t ram_total, std::uint64_t ram_free,
                    std::map<std::string, defaults::FsProfile> profiles);

  [[nodiscard]] std::int64_t utc_offset(std::int64_t t) const;
  [[nodiscard]] FsCaps fs_caps(const std::filesystem::path& path) const;
  [[nodiscard]] sys::Result<std::uint64_t, live::Error> disk_free(const std::filesystem::path& path) const;
};

namespace live {

// The path made absolute without touching the disk, then it or its nearest ancestor that is
// a folder (symbolic links followed).
[[nodiscard]] sys::Result<std::filesystem::path, Error> nearest_dir(const std::filesystem::path& path);

}  // namespace live
}  // namespace registry
