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
  enum class Kind : std::uint8_t {
    Forbidden,  // a character of the forbidden table other than ":"
    // The colon would open an alternate data stream on Windows, so it is reported on its own.
    Colon,
    Control,   // a control character not in the forbidden table
    Trailing,  // the name ended in characters of the trailing table
    Reserved,  // the name is a reserved device name
  };

  Kind kind = Kind::Forbidden;
  char32_t character = 0;  // Forbidden, Control
  std::string stem;        // Reserved: the name before its first "."

  static NameIssue forbidden(char32_t c) { return {Kind::Forbidden, c, {}}; }
  static NameIssue colon() { return {Kind::Colon, 0, {}}; }
  static NameIssue control(char32_t c) { return {Kind::Control, c, {}}; }
  static NameIssue trailing() { return {Kind::Trailing, 0, {}}; }
  static NameIssue reserved(std::string stem) { return {Kind::Reserved, 0, std::move(stem)}; }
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
