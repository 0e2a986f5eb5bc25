#pragma once
// Making the application the default for archives on a freedesktop desktop: registration, then
// "xdg-mime default" for every type, then "xdg-mime query default" to see which types took it.

#include <string>
#include <vector>

#include "app/integration/integration.hpp"

namespace app::integration {

// A type that does not answer our entry, and why.
struct TypeFailure {
  std::string type;
  std::string text;  // the tool's failure, or "типова програма — «other.desktop»" / "типової програми немає"

  friend bool operator==(const TypeFailure&, const TypeFailure&) = default;
};

// Registers the application (`register_app`), then makes "kestrix-app.desktop" the default for
// the own type and every type of `[open_with].types`, one xdg-mime run per type, each killed
// after `[open_with].macos_wait_secs`, and asks xdg-mime for each type's default afterwards.
// The types that do not answer our entry, in the order of `media_types`; empty when all did.
// When registration fails, every type is named with its failure.
[[nodiscard]] std::vector<TypeFailure> set_default_app(const Desktop& desktop);

}  // namespace app::integration
