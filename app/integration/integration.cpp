#include "app/integration/integration.hpp"

#include "registry/dirs.hpp"

namespace app::integration {

std::optional<std::filesystem::path> share_folder(const registry::Registry& registry,
                                                  const registry::EnvLookup& env) {
  return registry::dirs::resolve(registry.defaults().platform.linux.share_base, env);
}

std::string Error::display() const {
  switch (kind) {
    case Kind::UnsafeExecutable:
      return "шлях програми не можна записати в запис робочого столу: " + detail;
    case Kind::NotOurs:
      return "файл створено не програмою, його не змінено: " + detail;
    case Kind::Io:
    case Kind::Tool:
      break;
  }
  return detail;
}

}  // namespace app::integration
