#pragma once

// The settings this component reads, as plain values. The typed settings record fills them in
// one place; everything in core-fs takes them from here and never reaches into the tables itself.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace registry {
class Registry;
namespace defaults {
struct Defaults;
struct Formats;
}  // namespace defaults
}  // namespace registry

namespace core_fs {

// An inclusive range of code points, as the hidden-character list gives them.
struct CharRange {
  char32_t first = 0;
  char32_t last = 0;

  [[nodiscard]] constexpr bool contains(char32_t c) const { return first <= c && c <= last; }
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// [limits]
struct LimitsSettings {
  std::uint32_t name_max_bytes = 0;
  std::uint32_t depth_max = 0;
};

// [names] (restore_nfd is handed to names::disk_name by its caller)
struct NamesSettings {
  std::string rename_pattern;
  std::uint32_t rename_max = 0;
  std::vector<CharRange> hidden_chars;
};

// [types.risky].extensions and [types.decoy].extensions, lower case.
struct TypesSettings {
  std::vector<std::string> risky_extensions;
  std::vector<std::string> decoy_extensions;
};

// [platform.windows]: the keys are texts of one character, as the table writes them.
struct WindowsSettings {
  std::vector<std::string> reserved_names;
  std::string reserved_suffix;
  std::map<std::string, std::string> forbidden_replace;
  std::string control_replace;
  std::map<std::string, std::string> trailing_replace;
};

// [formats]: the compound extensions ("tar.gz") a numbered name keeps whole, in the order the
// settings list them.
struct FormatsSettings {
  std::vector<std::string> compound_exts;

  [[nodiscard]] static FormatsSettings from_defaults(const registry::defaults::Formats& formats);
};

struct FsSettings {
  LimitsSettings limits;
  NamesSettings names;
  TypesSettings types;
  WindowsSettings platform_windows;
  FormatsSettings formats;

  [[nodiscard]] static FsSettings from_defaults(const registry::defaults::Defaults& defaults);
  // The values of the registry's typed settings (the windows table is read whatever the
  // running system, as the name mapping for Windows targets needs it everywhere).
  [[nodiscard]] static FsSettings from_registry(const registry::Registry& registry);
};

}  // namespace core_fs
