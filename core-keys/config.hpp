#pragma once

// The saved-passwords store as the loaded settings and this machine's folder layout choose it:
// the one place both front ends build their `KeysConfig` from.

#include "core-keys/keys.hpp"
#include "registry/registry.hpp"

namespace core_keys {

// [keys], [portable], [kdf.profiles] and the Argon2id limits of [limits]; the portable
// passwords file and the configuration folder of the registry's layout.
[[nodiscard]] KeysConfig config_of(const registry::Registry& registry);

}  // namespace core_keys
