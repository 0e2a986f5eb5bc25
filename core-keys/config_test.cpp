#include "core-keys/config.hpp"

#include <gtest/gtest.h>

namespace core_keys {
namespace {

TEST(KeysConfigOf, TakesTheStoreChoicesFromTheSettings) {
  const auto registry = registry::Registry::fixed();
  const auto& d = registry.defaults();
  const KeysConfig config = config_of(registry);

  EXPECT_EQ(config.product_name, registry.format().product.name);
  EXPECT_EQ(config.service, d.keys.service);
  EXPECT_EQ(config.index_name, d.keys.index_name);
  EXPECT_EQ(config.ad, d.keys.ad);
  EXPECT_EQ(config.kdf_profile, d.keys.kdf_profile);
  EXPECT_EQ(config.version, d.keys.version);
  EXPECT_EQ(config.saved_passwords, d.portable.saved_passwords);
  // The fixed registry has the system layout: secrets go to the system's store.
  EXPECT_FALSE(config.portable);
  EXPECT_FALSE(config.passwords_store.has_value());

  ASSERT_EQ(config.kdf_profiles.size(), d.kdf.profiles.size());
  for (const auto& [name, profile] : d.kdf.profiles) {
    SCOPED_TRACE(name);
    const auto& params = config.kdf_profiles.at(name);
    EXPECT_EQ(params.m_kib, profile.m_kib);
    EXPECT_EQ(params.t, profile.t);
    EXPECT_EQ(params.p, profile.p);
  }
  // The store's own key derivation must be among the profiles, or the file store has no costs.
  EXPECT_TRUE(config.kdf_profiles.contains(config.kdf_profile));
  EXPECT_EQ(config.kdf_limits.mem_max_kib, d.limits.kdf_mem_max_kib);
  EXPECT_EQ(config.kdf_limits.t_max, d.limits.kdf_t_max);
}

}  // namespace
}  // namespace core_keys
