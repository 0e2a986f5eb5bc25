/*
 * Resolves the user's share folder and the tools' time limit from the registry, and turns an
 * `Error` into its message.
 */
#include "app/integration/integration.hpp"

#include <algorithm>

#include "registry/dirs.hpp"

namespace app::integration {

std::optional<std::filesystem::path> share_folder(const registry::Registry& registry,
                                                  const registry::EnvLookup& env) {
  return registry::dirs::resolve(registry.defaults().platform.linux.share_base, env);
}

std::chrono::milliseconds tool_wait(const registry::Registry& registry) {
  // A day at most, so the deadline cannot overflow the clock.
  const std::uint64_t secs = std::min<std::uint64_t>(registry.defaults().open_with.macos_wait_secs, 24 * 3600);
  // The cap keeps the value within the signed range: a setting of 100000 gives 86400 seconds,
  // returned as 86400000 milliseconds.
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

std::string Error::display() const {
  switch (kind) {
    case Kind::UnsafeExecutable:
      return "шлях програми не можна записати в запис робочого столу: " + detail;
    case Kind::NotOurs:
      return "файл створено не програмою, його не змінено: " + detail;
    // These details are complete messages already, so they get no prefix.
    case Kind::Io:
    case Kind::Tool:
      break;
  }
  return detail;
}

}  // namespace app::integration
