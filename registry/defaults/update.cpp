/*
 * Looks up a system's manifest key in the os table; an unlisted system gives none.
 */
#include "registry/defaults/update.hpp"

namespace registry::defaults {

std::optional<std::string> Update::os_key(std::string_view system) const {
  const auto found = os.find(std::string(system));
  if (found == os.end()) return std::nullopt;
  return found->second;
}

}  // namespace registry::defaults
