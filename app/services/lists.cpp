/*
 * Reads ids from the registry's defaults in their configured order and searches such lists for a
 * text. The results are copies, so they do not follow later changes to the settings.
 */
#include "app/services/lists.hpp"

#include <algorithm>

namespace app::model {

std::vector<std::string> split_presets(const registry::defaults::Volumes& volumes) {
  std::vector<std::string> ids;
  for (const auto& id : volumes.order) {
    const auto preset = volumes.presets.find(id);
    // The end test must come first, as an id in the order may have no preset to dereference.
    if (preset != volumes.presets.end() && preset->second.bytes != 0) ids.push_back(id);
  }
  return ids;
}

std::vector<std::pair<std::string, bool>> mode_switches(const registry::Registry& registry) {
  const auto& settings = registry.defaults();
  std::vector<std::pair<std::string, bool>> switches;
  for (const auto& id : settings.mode.order) {
    const auto* mode = settings.find_mode(id);
    // An id without a mode stays in the list as switched off, whereas split_presets drops an id
    // without a preset.
    switches.emplace_back(id, mode != nullptr && mode->enabled);
  }
  return switches;
}

bool contains_text(std::span<const std::string> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace app::model
