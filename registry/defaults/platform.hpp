#pragma once

// Per-system constants of the settings: the record of [platform] and the Windows table, whose
// name rules, origin-mark keys and attribute mask serve the other systems too.

#include "registry/defaults/platform_tables.hpp"
#include "registry/platform.hpp"
#include "registry/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace registry::defaults {

// [platform.windows]: what Windows treats specially. Constants, not settings.
struct WindowsPlatform {
  std::vector<std::string> reserved_names;               // device names
  std::string reserved_suffix;                           // makes a reserved name usable
  std::map<std::string, std::string> forbidden_replace;  // forbidden character → look-alike
  std::string control_replace;                           // for 0x01–0x1F
  std::map<std::string, std::string> trailing_replace;   // trailing dot or space → look-alike
  std::string verbatim_prefix;
  std::string verbatim_unc_prefix;
  std::string unc_prefix;
  std::uint32_t attrs_mask = 0;  // file attributes that count
  std::string zone_stream;       // the download-zone mark
  std::string zone_section;
  std::string zone_key;
  std::string referrer_key;
  std::string host_key;
  std::vector<DirBase> log_base;
  std::vector<DirBase> data_base;
  std::vector<DirBase> config_base;
  std::vector<std::string> open_with;  // the path to open is added last
  std::uint16_t version_lang = 0;      // language of the executable's version block

  friend bool operator==(const WindowsPlatform&, const WindowsPlatform&) = default;
};
inline auto record_fields(record::Of<WindowsPlatform>) {
  using record::field;
  using W = WindowsPlatform;
  return record::fields<W>(
      "WindowsPlatform", field("reserved_names", &W::reserved_names),
      field("reserved_suffix", &W::reserved_suffix),
      field("forbidden_replace", &W::forbidden_replace),
      field("control_replace", &W::control_replace),
      field("trailing_replace", &W::trailing_replace),
      field("verbatim_prefix", &W::verbatim_prefix),
      field("verbatim_unc_prefix", &W::verbatim_unc_prefix), field("unc_prefix", &W::unc_prefix),
      field("attrs_mask", &W::attrs_mask), field("zone_stream", &W::zone_stream),
      field("zone_section", &W::zone_section), field("zone_key", &W::zone_key),
      field("referrer_key", &W::referrer_key), field("host_key", &W::host_key),
      field("log_base", &W::log_base), field("data_base", &W::data_base),
      field("config_base", &W::config_base), field("open_with", &W::open_with),
      field("version_lang", &W::version_lang));
}

// What every system's table holds in its own shape: its folder bases and its opener, and the
// prefixes of the extended attributes it captures (empty: all of them; Windows has none).
struct SystemTable {
  std::span<const std::string> xattr_prefixes;
  std::span<const DirBase> log_base;
  std::span<const DirBase> data_base;
  std::span<const DirBase> config_base;
  std::span<const std::string> open_with;
};

// [platform]: one table of constants per system.
struct Platforms {
  WindowsPlatform windows;
  MacosPlatform macos;
  LinuxPlatform linux;
  UnixPlatform unix;

  // The table of the system named by `key` ("macos", "linux" or "windows"; the running
  // system unless told otherwise); none for any other key.
  [[nodiscard]] std::optional<SystemTable> system(std::string_view key = platform_key()) const;

  friend bool operator==(const Platforms&, const Platforms&) = default;
};
inline auto record_fields(record::Of<Platforms>) {
  using record::field;
  return record::fields<Platforms>("Platforms", field("windows", &Platforms::windows),
                                   field("macos", &Platforms::macos),
                                   field("linux", &Platforms::linux), field("unix", &Platforms::unix));
}

}  // namespace registry::defaults
