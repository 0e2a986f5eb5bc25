#pragma once

// Names on disk and in the archive. A name read from disk (bytes, maybe not UTF-8, maybe
// decomposed) is stored composed, with the form it had; coming out it is composed again, or
// decomposed on request. One component can also be mapped so that a file system with Windows
// naming rules accepts it, each change reported as a NameIssue. Everything here is pure.

#include "core-fs/path.hpp"
#include "core-fs/settings.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core_fs {

struct NameRules {
  std::string control_replace;
  std::string reserved_suffix;
  std::map<char32_t, std::string> forbidden_replace;
  std::map<char32_t, std::string> trailing_replace;
  std::set<std::string> reserved_names;  // upper case, as the settings write them
  std::uint32_t name_max_bytes = 0;
  std::uint32_t depth_max = 0;

  [[nodiscard]] static NameRules from_settings(const FsSettings& settings);

  // True when the part before the first "." names a device, ignoring case and trailing spaces.
  [[nodiscard]] bool is_reserved(std::string_view name) const;
};

struct NameIssue {
  struct Forbidden {
    char32_t character = 0;
    friend bool operator==(const Forbidden&, const Forbidden&) = default;
  };
  // The colon would open an alternate data stream on Windows, so it is reported on its own.
  struct Colon {
    friend bool operator==(const Colon&, const Colon&) = default;
  };
  struct Control {
    char32_t character = 0;
    friend bool operator==(const Control&, const Control&) = default;
  };
  struct Trailing {
    friend bool operator==(const Trailing&, const Trailing&) = default;
  };
  struct Reserved {
    std::string stem;  // the name before its first "."
    friend bool operator==(const Reserved&, const Reserved&) = default;
  };

  std::variant<Forbidden, Colon, Control, Trailing, Reserved> value;
  friend bool operator==(const NameIssue&, const NameIssue&) = default;
};

struct MappedName {
  std::string name;
  std::vector<NameIssue> issues;
  friend bool operator==(const MappedName&, const MappedName&) = default;
};

// Recorded with each archive entry as one byte.
enum class NameForm : std::uint8_t { Nfc = 0, Nfd = 1, Other = 2 };

struct StoredName {
  std::string name;                // UTF-8 in normalization form C
  std::optional<std::string> raw;  // the disk bytes, only when they were not UTF-8
  NameForm form = NameForm::Nfc;
  friend bool operator==(const StoredName&, const StoredName&) = default;
};

namespace names {

// Maps one component for a Windows-rule file system. With `keep` the component comes back as it
// is once it passes the component check; with `strict` any needed change is a refusal instead.
[[nodiscard]] sys::Result<MappedName, PathReject> map_component(std::string_view component,
                                                                const NameRules& rules, bool keep,
                                                                bool strict);

[[nodiscard]] StoredName archive_name(std::string_view disk_bytes);

// `restore_nfd` is the value of [names].restore_nfd.
[[nodiscard]] std::string disk_name(std::string_view stored, NameForm recorded, bool restore_nfd);

[[nodiscard]] NameForm name_form(std::string_view text);

// The form byte read back from an archive; bytes this version does not know mean Other.
[[nodiscard]] NameForm form_from_byte(std::uint8_t byte);

}  // namespace names
}  // namespace core_fs
