#include "core-fs/settings.hpp"

#include "registry/defaults/creation.hpp"

namespace core_fs {

FormatsSettings FormatsSettings::from_defaults(const registry::defaults::Formats& formats) {
  const auto ids = formats.compound_exts();
  return FormatsSettings{{ids.begin(), ids.end()}};
}

}  // namespace core_fs
