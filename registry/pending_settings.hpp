#pragma once

// TEMPORARY: the settings that loading, the folder layout and the measurements read from
// sections whose typed records are not in `Defaults` yet. They are read here, from the merged
// settings table, by `read_pending_settings` alone. When `Defaults` carries the real records
// (`UserOnly`, `Volumes`, `Threads`, `Extract`, `Testing`, `FsProfile`, `LinuxPlatform`,
// `Portable`, `Package`), this file goes and the callers read those fields instead; the field
// names below already match them.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace registry::pending {

struct DirBase {
  std::string env;
  std::string sub;  // "/"-separated, may be empty

  friend bool operator==(const DirBase&, const DirBase&) = default;
};

struct FsProfile {
  std::vector<std::string> names;
  bool xattr = false;
  bool ads = false;
  bool hardlinks = false;
  bool symlinks = false;
  std::optional<bool> case_sensitive;
  units::ByteSize max_file_size;  // 0: no practical limit

  friend bool operator==(const FsProfile&, const FsProfile&) = default;
};

struct Portable {
  std::string marker_ext;
  std::string data_dir;
  std::string bundle_ext;
  std::string bundle_exe_dir;
  std::vector<std::string> disabled;
  bool saved_passwords = false;
  std::string passwords_name;

  friend bool operator==(const Portable&, const Portable&) = default;
};

// The three folder lists of the running system's platform table.
struct PlatformDirs {
  std::vector<DirBase> log_base;
  std::vector<DirBase> data_base;
  std::vector<DirBase> config_base;

  friend bool operator==(const PlatformDirs&, const PlatformDirs&) = default;
};

struct Settings {
  std::vector<std::string> volumes_order;
  std::uint64_t threads_max = 0;
  std::uint8_t threads_mem_budget_pct = 0;
  units::ByteSize extract_reserve;
  std::uint64_t testing_cores = 0;
  units::ByteSize testing_ram_total;
  units::ByteSize testing_ram_free;
  std::map<std::string, FsProfile> fs;
  PlatformDirs platform;  // [platform.<platform_key()>]
  Portable portable;
  std::vector<std::string> package_disabled;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The editable list of the [user] value alone: a table with `editable` (other keys ignored)
// or an array whose one element is the list.
record::Result<std::vector<std::string>> read_user_only(const toml::node& user);

// Reads the sections above from the merged settings table.
record::Result<Settings> read_pending_settings(const toml::table& merged);

}  // namespace registry::pending
