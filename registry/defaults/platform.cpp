/*
 * Turns a system's key into one common view of its table. The spans borrow the vectors of the
 * Platforms object, so a view must not outlive it or any change to those vectors.
 */
#include "registry/defaults/platform.hpp"

namespace registry::defaults {

std::optional<SystemTable> Platforms::system(std::string_view key) const {
  if (key == "macos")
    return SystemTable{macos.xattr_prefixes, macos.log_base, macos.data_base, macos.config_base,
                       macos.open_with};
  if (key == "linux")
    return SystemTable{linux.xattr_prefixes, linux.log_base, linux.data_base, linux.config_base,
                       linux.open_with};
  // The Windows table has no xattr_prefixes, so the empty span here means none, not every
  // attribute as it does for macOS.
  if (key == "windows")
    return SystemTable{{}, windows.log_base, windows.data_base, windows.config_base, windows.open_with};
  return std::nullopt;
}

}  // namespace registry::defaults
