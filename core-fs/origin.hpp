#pragma once

// Origin marks: a file downloaded from the internet carries a record of where it came from, and
// files unpacked from a marked archive carry the same record, or unpacking would launder the
// download. On Linux the record is the freedesktop attribute "user.xdg.origin.url".

#include "core-fs/error.hpp"
#include "core-fs/path.hpp"
#include "sys/result.hpp"
#include "sys/root.hpp"
#include "sys/xattr.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace registry {
class Registry;
}  // namespace registry

namespace core_fs {

// The names that make up a Windows zone mark (an alternate data stream holding an INI section).
struct ZoneKeys {
  std::string zone_stream;
  std::string zone_section;
  std::string zone_key;
  std::string referrer_key;
  std::string host_key;
  friend bool operator==(const ZoneKeys&, const ZoneKeys&) = default;
};

// [motw].mode: which extracted files get a Windows zone mark.
enum class MotwMode : std::uint8_t { All = 0, Risky = 1, Off = 2 };

// The settings the origin policy is made of, as plain values.
struct OriginSettings {
  ZoneKeys zone_keys;                         // [platform.windows]
  std::vector<std::string> risky_extensions;  // [types.risky].extensions
  bool propagate = false;                     // [quarantine].propagate
  MotwMode mode = MotwMode::All;              // [motw].mode
  std::uint8_t min_zone = 0;                  // [motw].min_zone

  [[nodiscard]] static OriginSettings from_registry(const registry::Registry& registry);
};

// Read-only after it is built; may be shared between threads. The zone keys, mode, minimum zone
// and risky list describe the Windows mark; marking here reads only `propagate` and
// `quarantine_xattr`.
struct OriginPolicy {
  ZoneKeys zone_keys;
  std::string quarantine_xattr;  // the attribute that carries the mark on this platform
  std::vector<std::string> risky_extensions;
  bool propagate = false;
  MotwMode mode = MotwMode::All;
  std::uint8_t min_zone = 0;

  // The attribute name is the platform's own (sys::kOriginXattr), not a setting.
  [[nodiscard]] static OriginPolicy from_settings(const OriginSettings& settings);
  [[nodiscard]] static OriginPolicy from_registry(const registry::Registry& registry) {
    return from_settings(OriginSettings::from_registry(registry));
  }
};

// A Windows zone mark as read from an archive; never present on this platform.
struct ZoneMark {
  std::uint8_t zone_id = 0;
  std::string referrer_url;
  std::string host_url;
  friend bool operator==(const ZoneMark&, const ZoneMark&) = default;
};

// The mark of one archive.
struct Origin {
  std::optional<sys::Bytes> quarantine;  // copied byte for byte, never parsed
  std::optional<ZoneMark> zone;
  friend bool operator==(const Origin&, const Origin&) = default;
};

namespace origin {

// The archive's mark. Never fails: a missing or unreadable attribute gives an absent value.
[[nodiscard]] Origin read_origin(const std::filesystem::path& archive, const OriginPolicy& policy);

// Whether marking with this origin and policy writes anything at all.
[[nodiscard]] bool marks(const Origin& origin, const OriginPolicy& policy);

// Copies the archive's mark onto the file at `rel` inside `root`, replacing any mark it has.
// Extraction marks through meta::apply_meta instead, before the file's mode is restored; this
// form is for a file whose mode stays writable.
[[nodiscard]] sys::Result<void, FsError> mark_file(const sys::Root& root, const RelPath& rel,
                                                   const Origin& origin,
                                                   const OriginPolicy& policy);

// The mark step on a file that is already open; `display` names it in the error.
[[nodiscard]] sys::Result<void, FsError> mark_open_file(int fd, const std::string& display,
                                                        const Origin& origin,
                                                        const OriginPolicy& policy);

}  // namespace origin
}  // namespace core_fs
