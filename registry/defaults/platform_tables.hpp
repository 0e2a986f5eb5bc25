#pragma once

// Per-system constants of macOS, Linux and Unix, and the folder-base entry that every
// system's table uses. All four systems' tables are read on every system.

#include "registry/record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace registry::defaults {

// One candidate base folder: the value of `env`, when it is a non-empty absolute path, with
// the "/"-separated pieces of `sub` appended. A list of them is tried in order.
struct DirBase {
  std::string env;
  std::string sub;  // may be empty

  friend bool operator==(const DirBase&, const DirBase&) = default;
};
inline auto record_fields(record::Of<DirBase>) {
  using record::field;
  return record::fields<DirBase>("DirBase", field("env", &DirBase::env), field("sub", &DirBase::sub));
}

// [platform.macos]
struct MacosPlatform {
  std::string quarantine_xattr;
  std::vector<std::string> xattr_prefixes;  // empty: every attribute
  std::vector<DirBase> log_base;
  std::vector<DirBase> data_base;
  std::vector<DirBase> config_base;
  std::vector<std::string> open_with;  // the path to open is added last

  friend bool operator==(const MacosPlatform&, const MacosPlatform&) = default;
};
inline auto record_fields(record::Of<MacosPlatform>) {
  using record::field;
  using M = MacosPlatform;
  return record::fields<M>("MacosPlatform", field("quarantine_xattr", &M::quarantine_xattr),
                           field("xattr_prefixes", &M::xattr_prefixes),
                           field("log_base", &M::log_base), field("data_base", &M::data_base),
                           field("config_base", &M::config_base), field("open_with", &M::open_with));
}

// [platform.linux]
struct LinuxPlatform {
  std::vector<std::string> xattr_prefixes;  // only user.* can be written without privileges
  std::vector<DirBase> log_base;
  std::vector<DirBase> data_base;
  std::vector<DirBase> config_base;
  std::vector<std::string> open_with;
  std::vector<DirBase> share_base;  // the user's shared data: desktop entries, types, file-manager menus
  std::vector<DirBase> runtime_base;  // the user's private runtime folder: the running window's socket

  friend bool operator==(const LinuxPlatform&, const LinuxPlatform&) = default;
};
inline auto record_fields(record::Of<LinuxPlatform>) {
  using record::field;
  using L = LinuxPlatform;
  return record::fields<L>("LinuxPlatform", field("xattr_prefixes", &L::xattr_prefixes),
                           field("log_base", &L::log_base), field("data_base", &L::data_base),
                           field("config_base", &L::config_base), field("open_with", &L::open_with),
                           field("share_base", &L::share_base), field("runtime_base", &L::runtime_base));
}

// [platform.unix]
struct UnixPlatform {
  std::uint32_t mode_mask = 0;  // laid over restored permission bits

  friend bool operator==(const UnixPlatform&, const UnixPlatform&) = default;
};
inline auto record_fields(record::Of<UnixPlatform>) {
  return record::fields<UnixPlatform>("UnixPlatform", record::field("mode_mask", &UnixPlatform::mode_mask));
}

}  // namespace registry::defaults
