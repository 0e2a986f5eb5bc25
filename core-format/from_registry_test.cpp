/*
 * Compares the settings converted from the fixed registry with the values each component's own
 * tests use. If the two drift apart, those tests would be running with other limits than the
 * registry supplies, and this test shows which field differs. It goes through the container, codec
 * and cipher settings in turn.
 */
#include "core-format/from_registry.hpp"

#include <gtest/gtest.h>

#include "core-codec/test_support.hpp"
#include "core-crypto/suite_fixture.hpp"
#include "core-format/test_support.hpp"

namespace core_format::from_registry {
namespace {

// The shipped settings as the tests of each component spell them out by hand.
TEST(FromRegistry, ShippedSettingsReadAsEachComponentExpects) {
  const auto registry = registry::Registry::fixed();
  const auto spec = spec_settings(registry);
  const auto shipped = testing_support::shipped_settings();
  EXPECT_EQ(spec.limits, shipped.limits);
  EXPECT_EQ(spec.padding_buckets, shipped.padding_buckets);
  EXPECT_EQ(spec.name_width, shipped.name_width);

  const auto codec = codec_settings(registry);
  const auto codec_shipped = core_codec::testing_support::shipped_settings();
  EXPECT_EQ(codec.chunk_log2_min, codec_shipped.chunk_log2_min);
  EXPECT_EQ(codec.chunk_log2_max, codec_shipped.chunk_log2_max);
  EXPECT_DOUBLE_EQ(codec.keep_ratio, codec_shipped.keep_ratio);
  EXPECT_EQ(codec.precompressed.extensions, codec_shipped.precompressed.extensions);
  // Must be an ASSERT: the loop below indexes both lists by the same i and would run past the
  // shorter one.
  ASSERT_EQ(codec.precompressed.magic.size(), codec_shipped.precompressed.magic.size());
  for (std::size_t i = 0; i < codec.precompressed.magic.size(); ++i) {
    EXPECT_EQ(codec.precompressed.magic[i].name, codec_shipped.precompressed.magic[i].name);
    EXPECT_EQ(codec.precompressed.magic[i].bytes, codec_shipped.precompressed.magic[i].bytes);
  }

  const auto suite = suite_settings(registry);
  const auto suite_shipped = kx_test::shipped_suite_settings();
  EXPECT_EQ(suite.write_suite, suite_shipped.write_suite);
  EXPECT_EQ(suite.slots_max, suite_shipped.slots_max);
  EXPECT_EQ(suite.kdf_mem_max_kib, suite_shipped.kdf_mem_max_kib);
  EXPECT_EQ(suite.kdf_t_max, suite_shipped.kdf_t_max);
  // Equal sizes, together with finding each expected name below, mean that the registry has no
  // extra profile.
  ASSERT_EQ(suite.kdf_profiles.size(), suite_shipped.kdf_profiles.size());
  for (const auto& [name, profile] : suite_shipped.kdf_profiles) {
    SCOPED_TRACE(name);
    // at() throws on a missing name, which fails the test instead of quietly adding an empty
    // profile.
    EXPECT_EQ(suite.kdf_profiles.at(name).m_kib, profile.m_kib);
    EXPECT_EQ(suite.kdf_profiles.at(name).t, profile.t);
  }
}

}  // namespace
}  // namespace core_format::from_registry
