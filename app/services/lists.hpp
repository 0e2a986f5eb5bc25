#pragma once
// Lists of setting ids that the screens offer, filtered as they are shown.

#include "registry/defaults/volumes.hpp"
#include "registry/registry.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::model {

// The ids of [volumes].order whose preset exists and splits (a size other than 0), in order.
[[nodiscard]] std::vector<std::string> split_presets(const registry::defaults::Volumes& volumes);

// Each mode id of [mode].order with its `enabled` value; false for an id [modes] lacks.
[[nodiscard]] std::vector<std::pair<std::string, bool>> mode_switches(const registry::Registry& registry);

// Whether the list holds the text, byte for byte.
[[nodiscard]] bool contains_text(std::span<const std::string> list, std::string_view text);

}  // namespace app::model
