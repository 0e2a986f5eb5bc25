#include "app/update/changelog.hpp"

#include <nlohmann/json.hpp>

#include "registry/units.hpp"

namespace app::changelog {

std::optional<std::pair<std::string, std::vector<std::string>>> notes_member(std::string_view name,
                                                                            const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> notes;
  for (const auto& element : value) {
    if (!element.is_string()) continue;
    const std::string_view text = registry::units::trim(element.get_ref<const std::string&>());
    if (!text.empty()) notes.emplace_back(text);
  }
  if (notes.empty()) return std::nullopt;
  return std::pair{std::string(name), std::move(notes)};
}

}  // namespace app::changelog
