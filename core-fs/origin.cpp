/*
 * Turns registry values into an origin policy and copies an archive's origin attribute onto files
 * unpacked from it. The settings are first gathered as plain values, then joined with the
 * platform's own attribute name. read_origin gives the value to carry, and both marking functions
 * ask marks() before they touch a file, so an unmarked archive or a policy without propagation
 * counts as success. mark_file only opens the path under the root and leaves the writing to
 * mark_open_file.
 */
#include "core-fs/origin.hpp"

#include "registry/registry.hpp"

namespace core_fs {

OriginSettings OriginSettings::from_registry(const registry::Registry& registry) {
  const auto& d = registry.defaults();
  const auto& windows = d.platform.windows;
  OriginSettings settings;
  // Matched to ZoneKeys by position. The fields are all strings, so a swapped pair would still
  // compile.
  settings.zone_keys = {windows.zone_stream, windows.zone_section, windows.zone_key, windows.referrer_key,
                        windows.host_key};
  settings.risky_extensions = d.types.risky.extensions;
  settings.propagate = d.quarantine.propagate;
  // There is no default label: a mode without a case here would keep the initial MotwMode::All.
  switch (d.motw.mode) {
    case registry::defaults::MotwMode::all: settings.mode = MotwMode::All; break;
    case registry::defaults::MotwMode::risky: settings.mode = MotwMode::Risky; break;
    case registry::defaults::MotwMode::off: settings.mode = MotwMode::Off; break;
  }
  settings.min_zone = d.motw.min_zone;
  return settings;
}

OriginPolicy OriginPolicy::from_settings(const OriginSettings& settings) {
  OriginPolicy policy;
  policy.zone_keys = settings.zone_keys;
  policy.quarantine_xattr = std::string(sys::kOriginXattr);
  policy.risky_extensions = settings.risky_extensions;
  policy.propagate = settings.propagate;
  policy.mode = settings.mode;
  policy.min_zone = settings.min_zone;
  return policy;
}

namespace origin {

Origin read_origin(const std::filesystem::path& archive, const OriginPolicy& policy) {
  Origin origin;
  // A path holding NUL would name a different file once handed to the system.
  if (archive.native().find('\0') != std::string::npos) return origin;
  if (auto value = sys::get_xattr(archive, policy.quarantine_xattr)) origin.quarantine = *value;
  return origin;
}

// Presence is what counts, not content: an attribute that exists but is empty is still copied.
bool marks(const Origin& origin, const OriginPolicy& policy) {
  return policy.propagate && origin.quarantine.has_value();
}

sys::Result<void, FsError> mark_open_file(int fd, const std::string& display, const Origin& origin,
                                          const OriginPolicy& policy) {
  if (!marks(origin, policy)) return {};
  // Dereferencing the value relies on marks() having found one above.
  if (auto set = sys::set_xattr(fd, policy.quarantine_xattr, *origin.quarantine); !set)
    return sys::fail(FsError::io(display, "quarantine", set.error()));
  return {};
}

sys::Result<void, FsError> mark_file(const sys::Root& root, const RelPath& rel,
                                     const Origin& origin, const OriginPolicy& policy) {
  if (!marks(origin, policy)) return {};
  const std::string& display = rel.display();
  auto file = root.open_existing(display);
  if (!file) return sys::fail(FsError::io(display, "open", file.error()));
  return mark_open_file(file->get(), display, origin, policy);
}

}  // namespace origin
}  // namespace core_fs
