/*
 * Copies a system's command line out of the given table; an unlisted system yields an empty list.
 */
#include "registry/defaults/update_apply.hpp"

namespace registry::defaults {

std::vector<std::string> os_cmd(const SystemCommands& commands, std::string_view system) {
  const auto found = commands.find(std::string(system));
  return found == commands.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace registry::defaults
