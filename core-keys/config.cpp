/*
 * Assembles the KeysConfig from the registry's typed defaults, its format description and its
 * folder layout.
 */
#include "core-keys/config.hpp"

namespace core_keys {

KeysConfig config_of(const registry::Registry& registry) {
  const auto& d = registry.defaults();
  KeysConfig config;
  config.product_name = registry.format().product.name;
  config.service = d.keys.service;
  config.index_name = d.keys.index_name;
  config.ad = d.keys.ad;
  config.kdf_profile = d.keys.kdf_profile;
  config.version = d.keys.version;
  config.saved_passwords = d.portable.saved_passwords;
  // Portable mode follows the live layout, not a value in the defaults.
  config.portable = registry.live().layout.is_portable();
  config.passwords_store = registry.passwords_store();
  config.config_dir = registry.dir(registry::DirKind::Config, "");
  // KdfParams is filled by position: memory in KiB, then t, then p.
  for (const auto& [name, profile] : d.kdf.profiles)
    config.kdf_profiles.emplace(name, core_crypto::vault::KdfParams{profile.m_kib, profile.t, profile.p});
  config.kdf_limits = core_crypto::vault::KdfLimits{d.limits.kdf_mem_max_kib, d.limits.kdf_t_max};
  return config;
}

}  // namespace core_keys
