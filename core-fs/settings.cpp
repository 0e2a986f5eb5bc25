#include "core-fs/settings.hpp"

#include "registry/defaults/creation.hpp"
#include "registry/registry.hpp"

namespace core_fs {

FormatsSettings FormatsSettings::from_defaults(const registry::defaults::Formats& formats) {
  const auto ids = formats.compound_exts();
  return FormatsSettings{{ids.begin(), ids.end()}};
}

FsSettings FsSettings::from_registry(const registry::Registry& registry) {
  const auto& d = registry.defaults();
  FsSettings s;
  s.limits = {d.limits.name_max_bytes, d.limits.depth_max};
  s.names.rename_pattern = d.names.rename_pattern;
  s.names.rename_max = d.names.rename_max;
  for (const auto& range : d.names.hidden_chars) {
    s.names.hidden_chars.push_back({static_cast<char32_t>(range.first), static_cast<char32_t>(range.last)});
  }
  s.types.risky_extensions = d.types.risky.extensions;
  s.types.decoy_extensions = d.types.decoy.extensions;
  const auto& windows = d.platform.windows;
  s.platform_windows = {windows.reserved_names, windows.reserved_suffix, windows.forbidden_replace,
                        windows.control_replace, windows.trailing_replace};
  s.formats = FormatsSettings::from_defaults(d.formats);
  return s;
}

}  // namespace core_fs
