/*
 * Answers two questions about previews: which entry a value is about, and which kind a name has by
 * its extension in the registry's lists.
 */
#include "app/preview/preview.hpp"

#include "registry/text.hpp"

#include <algorithm>
#include <type_traits>

namespace app::preview {

const std::string* entry_of(const Preview& preview) {
  return std::visit(
      [](const auto& value) -> const std::string* {
        // Any other alternative must have an `entry` member, or this does not compile. The pointer
        // returned refers into `preview` and lives no longer.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, None>) {
          return nullptr;
        } else {
          return &value.entry;
        }
      },
      preview);
}

std::optional<Kind> kind_of(std::string_view name, const registry::Registry& registry) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // For "a." this is an empty string, not an error.
  const std::string extension = registry::text::lower(name.substr(dot + 1));
  const auto& lists = registry.defaults().app.preview;
  const auto listed = [&extension](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), extension) != list.end();
  };
  if (listed(lists.image)) return Kind::Image;
  if (listed(lists.text)) return Kind::Text;
  return std::nullopt;
}

}  // namespace app::preview
