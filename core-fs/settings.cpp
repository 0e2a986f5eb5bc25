/*
 * Copies the registry's typed defaults into the plain value structs of core-fs, with the compound
 * extensions going through a converter that also works alone.
 */
#include "core-fs/settings.hpp"

#include "registry/defaults.hpp"
#include "registry/defaults/creation.hpp"
#include "registry/registry.hpp"

namespace core_fs {

FormatsSettings FormatsSettings::from_defaults(const registry::defaults::Formats& formats) {
  const auto ids = formats.compound_exts();
  // The inner braces are an iterator pair, so the vector takes the extensions in the order they
  // are listed.
  return FormatsSettings{{ids.begin(), ids.end()}};
}

FsSettings FsSettings::from_defaults(const registry::defaults::Defaults& defaults) {
  FsSettings s;
  s.limits = {defaults.limits.name_max_bytes, defaults.limits.depth_max};
  s.names.rename_pattern = defaults.names.rename_pattern;
  s.names.rename_max = defaults.names.rename_max;
  for (const auto& range : defaults.names.hidden_chars)
    s.names.hidden_chars.push_back({static_cast<char32_t>(range.first), static_cast<char32_t>(range.last)});
  s.types.risky_extensions = defaults.types.risky.extensions;
  s.types.decoy_extensions = defaults.types.decoy.extensions;
  const auto& windows = defaults.platform.windows;
  // Filled by position: two members are maps and two are plain strings, so reordering
  // WindowsSettings would still compile and swap their values.
  s.platform_windows = {windows.reserved_names, windows.reserved_suffix, windows.forbidden_replace,
                        windows.control_replace, windows.trailing_replace};
  s.formats = FormatsSettings::from_defaults(defaults.formats);
  return s;
}

FsSettings FsSettings::from_registry(const registry::Registry& registry) { return from_defaults(registry.defaults()); }

}  // namespace core_fs
