/*
 * Checks that settings loaded from the fixed registry carry the expected values. The first test
 * compares them with the settings the other tests use, the second with literals for the origin
 * settings. Both fail when the embedded tables change without the expected values here or in the
 * test support header.
 */
#include "core-fs/origin.hpp"
#include "core-fs/settings.hpp"
#include "core-fs/test_support.hpp"

#include <gtest/gtest.h>

namespace core_fs {
namespace {

// The values written out by hand for the other tests agree with what the typed settings give.
TEST(FsSettingsFromRegistry, CarriesTheEmbeddedTables) {
  const auto registry = registry::Registry::fixed();
  const auto from = FsSettings::from_registry(registry);
  const auto want = testing::default_settings();
  // FsSettings has no equality of its own, so the fields are compared one by one; a new field goes
  // unchecked until it gets a line here.
  EXPECT_EQ(from.limits.name_max_bytes, want.limits.name_max_bytes);
  EXPECT_EQ(from.limits.depth_max, want.limits.depth_max);
  EXPECT_EQ(from.names.rename_pattern, want.names.rename_pattern);
  EXPECT_EQ(from.names.rename_max, want.names.rename_max);
  EXPECT_EQ(from.names.hidden_chars, want.names.hidden_chars);
  EXPECT_EQ(from.types.risky_extensions, want.types.risky_extensions);
  EXPECT_EQ(from.types.decoy_extensions, want.types.decoy_extensions);
  EXPECT_EQ(from.platform_windows.reserved_names, want.platform_windows.reserved_names);
  EXPECT_EQ(from.platform_windows.reserved_suffix, want.platform_windows.reserved_suffix);
  EXPECT_EQ(from.platform_windows.forbidden_replace, want.platform_windows.forbidden_replace);
  EXPECT_EQ(from.platform_windows.control_replace, want.platform_windows.control_replace);
  EXPECT_EQ(from.platform_windows.trailing_replace, want.platform_windows.trailing_replace);
  // Both sides come from the same converter and registry, so this shows that from_registry fills
  // the list, not what the list holds.
  EXPECT_EQ(from.formats.compound_exts, want.formats.compound_exts);
}

TEST(OriginSettingsFromRegistry, CarriesTheEmbeddedTables) {
  const auto settings = OriginSettings::from_registry(registry::Registry::fixed());
  EXPECT_EQ(settings.zone_keys, (ZoneKeys{"Zone.Identifier", "ZoneTransfer", "ZoneId", "ReferrerUrl", "HostUrl"}));
  EXPECT_EQ(settings.risky_extensions, testing::default_settings().types.risky_extensions);
  EXPECT_TRUE(settings.propagate);
  EXPECT_EQ(settings.mode, MotwMode::All);
  EXPECT_EQ(settings.min_zone, 3);
  // The attribute name in the settings and the constant in sys must stay equal.
  EXPECT_EQ(OriginPolicy::from_registry(registry::Registry::fixed()).quarantine_xattr, sys::kOriginXattr);
}

}  // namespace
}  // namespace core_fs
