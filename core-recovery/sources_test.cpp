/*
 * Runs rec_config on the fixed registry, once with a suite that builds and once with a failed one.
 * The first case pins the resulting configuration and the header layout that follows from it. The
 * second checks that a suite error comes out as a recovery error.
 */
#include "core-recovery/sources.hpp"

#include <gtest/gtest.h>

#include "core-crypto/hash.hpp"
#include "core-crypto/suite_fixture.hpp"
#include "core-recovery/geometry.hpp"
#include "core-recovery/header.hpp"

namespace core_recovery {
namespace {

TEST(RecSourcesFromRegistry, TheShippedTablesGiveTheShippedShape) {
  const registry::Registry registry = registry::Registry::fixed();
  auto c = rec_config(registry, core_crypto::suite::Suite::create(kx_test::shipped_suite_table()));
  ASSERT_TRUE(c) << c.error().display();
  // The ids are compared as a sequence, so their order in header_tags matters as well as their
  // values.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, name] : c->header_tags) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x7F}));
  EXPECT_EQ(RecHeader::encoded_len(*c), 60u);
  EXPECT_EQ(c->block_align, 64u);
  EXPECT_EQ(c->block_hash_len, 16u);
  EXPECT_EQ(c->rec_block_min, 4096u);
  EXPECT_EQ(c->rec_block_write, 65536u);
  EXPECT_EQ(c->stripe_data, 32768u);
  EXPECT_EQ(c->presets_pct, (std::vector<std::uint8_t>{0, 1, 3, 5, 10, 20}));
  EXPECT_GE(c->threads, 1u);
  // The header check is the plain BLAKE3 prefix.
  const Geometry g{34, 1048576, 31488, 34, 2};
  const auto header = *RecHeader::encode(*c, g);
  // Of the 60 header bytes, 0 to 41 are hashed and the last 16, from 44 on, must equal the start
  // of the digest.
  const auto digest = core_crypto::hash::hash(std::span(header).first(42));
  EXPECT_TRUE(std::equal(header.begin() + 44, header.end(), digest.begin()));
}

TEST(RecSourcesFromRegistry, ASuiteThatFailedToBuildStopsTheConfig) {
  const registry::Registry registry = registry::Registry::fixed();
  // The failure is made by hand, so this path is tested without a real suite error.
  const SuiteResult failed = sys::fail(core_crypto::CryptoError{core_crypto::error::SodiumInit{}});
  auto c = rec_config(registry, failed);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, RecErrorKind::Crypto);
  EXPECT_EQ(c.error().display(), "криптографія: " + core_crypto::CryptoError{core_crypto::error::SodiumInit{}}.display());
}

}  // namespace
}  // namespace core_recovery
