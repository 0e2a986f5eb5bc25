/*
 * Checks that the recovery interface yields the same bytes and errors as the suite itself, and
 * that streams can be split at 64-byte blocks. Buffers start as zeros, so after the XOR they hold
 * the bare keystream.
 */
#include "core-crypto/recovery_keystream.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core-crypto/suite_fixture.hpp"
#include "core-crypto/test_tools.hpp"

namespace {

using core_crypto::Guarded;
using core_crypto::suite::Suite;
using Bytes = std::vector<std::uint8_t>;

TEST(RecoveryKeystream, IsTheSuitesKeystream) {
  const Suite aes = *Suite::create(kx_test::shipped_suite_table());
  const Guarded key = *Guarded::copy_of(kx_test::pattern_bytes(32, 1));
  core_crypto::aead::Nonce nonce{};
  nonce[0] = 9;
  for (const Suite& suite : {aes, *aes.for_id(1)}) {
    SCOPED_TRACE(suite.active().name);
    const core_crypto::suite::SuiteKeystream stream(suite, key, nonce);
    const core_recovery::Keystream& seam = stream;
    // 130 bytes are two full blocks and 2 bytes of a third, so a partial block is covered too.
    Bytes through_seam(130, 0), direct(130, 0);
    ASSERT_TRUE(seam.xor_stream(3, through_seam));
    ASSERT_TRUE(suite.xor_stream(key, nonce, 3, direct));
    EXPECT_EQ(through_seam, direct);
  }
  // Failures arrive as the cryptography's own error.
  const core_crypto::suite::SuiteKeystream stream(aes, key, nonce);
  // 65 bytes need a second block, whose number would lie past UINT64_MAX.
  Bytes beyond(65, 0);
  auto refused = stream.xor_stream(UINT64_MAX, beyond);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "реєстр не узгоджений з криптографією: лічильник потоку");
}

TEST(RecoveryKeystream, OneProbePerSuiteSplitsAtBlocks) {
  const Suite suite = *Suite::create(kx_test::shipped_suite_table());
  auto probes = core_crypto::suite::keystream_probes(suite);
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0]->name, "xchacha20poly1305_blake3_argon2id");
  EXPECT_EQ(probes[1]->name, "aes256gcm_blake3_argon2id");
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe->name);
    Bytes whole(100, 0), split(100, 0);
    ASSERT_TRUE(probe->xor_stream(5, whole));
    ASSERT_TRUE(probe->xor_stream(5, std::span(split).first(64)));
    // The first 64 bytes used up block 5, so the remaining 36 start at block 6.
    ASSERT_TRUE(probe->xor_stream(6, std::span(split).subspan(64)));
    EXPECT_EQ(split, whole);
    // A stream that wrote nothing would pass the comparison above; this rules it out.
    EXPECT_NE(whole, Bytes(100, 0));
  }
}

}  // namespace
