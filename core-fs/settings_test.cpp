#include "core-fs/settings.hpp"

#include <gtest/gtest.h>

#include "core-fs/test_support.hpp"
#include "registry/registry.hpp"

namespace core_fs {
namespace {

// The defaults table read through the typed record gives what the tests assume it holds.
TEST(FsSettings, FromTheDefaultsTable) {
  const FsSettings s = FsSettings::from_defaults(registry::Registry::fixed().defaults());
  const FsSettings want = testing::default_settings();
  EXPECT_EQ(s.limits.name_max_bytes, want.limits.name_max_bytes);
  EXPECT_EQ(s.limits.depth_max, want.limits.depth_max);
  EXPECT_EQ(s.names.rename_pattern, want.names.rename_pattern);
  EXPECT_EQ(s.names.rename_max, want.names.rename_max);
  EXPECT_EQ(s.names.hidden_chars, want.names.hidden_chars);
  EXPECT_EQ(s.types.risky_extensions, want.types.risky_extensions);
  EXPECT_EQ(s.types.decoy_extensions, want.types.decoy_extensions);
  EXPECT_EQ(s.platform_windows.reserved_names, want.platform_windows.reserved_names);
  EXPECT_EQ(s.platform_windows.reserved_suffix, want.platform_windows.reserved_suffix);
  EXPECT_EQ(s.platform_windows.forbidden_replace, want.platform_windows.forbidden_replace);
  EXPECT_EQ(s.platform_windows.control_replace, want.platform_windows.control_replace);
  EXPECT_EQ(s.platform_windows.trailing_replace, want.platform_windows.trailing_replace);
  EXPECT_EQ(s.formats.compound_exts, want.formats.compound_exts);
}

}  // namespace
}  // namespace core_fs
