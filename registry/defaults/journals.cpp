/*
 * Fills the saved-password templates in three passes over one string, so a placeholder brought in
 * by an earlier value is replaced later.
 */
#include "registry/defaults/journals.hpp"

#include "registry/text.hpp"

namespace registry::defaults {

std::string KeysDefaults::fill(std::string_view text, std::string_view name, std::string_view id) const {
  std::string out = text::replace_all(std::string(text), "{name}", name);
  out = text::replace_all(std::move(out), "{id}", id);
  return text::replace_all(std::move(out), "{version}", std::to_string(version));
}

}  // namespace registry::defaults
