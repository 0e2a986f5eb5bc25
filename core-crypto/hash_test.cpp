/*
 * Checks the hasher against the b3sum command-line tool as an independent reference, and against
 * itself for properties that need no tool. The oracle tests write the input to a temporary file,
 * run b3sum on it and compare hex text; they are skipped where the tool is absent. The other tests
 * cover split input, repeated finalizing, separation of contexts and the output length limits.
 */
#include "core-crypto/hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core-crypto/test_tools.hpp"

namespace {

using core_crypto::CryptoError;
using core_crypto::Hasher;
using core_crypto::hash::hash;
using core_crypto::hash::hash_prefix;
using kx_test::hex;

// Sizes around BLAKE3's 64-byte blocks and 1024-byte chunks, and large enough to exercise the
// wide SIMD kernels and the tree of chunk chaining values.
const std::vector<std::size_t> kSizes = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 4097, 31 * 1024 + 7,
                                         65536, 1 << 20 | 3};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class B3sumOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kx_test::have_tool("b3sum")) GTEST_SKIP() << "b3sum not installed (tools/setup installs it)";
  }
  // `options` goes into the command text as it stands, so a caller has to quote a context itself.
  // A failed run is recorded as a test failure and yields an empty string, which then matches no
  // digest.
  std::string b3sum(const std::string& options, const std::vector<std::uint8_t>& data) {
    const std::string path = dir_.write("input", data);
    auto out = kx_test::run("b3sum --no-names " + options + " " + path);
    EXPECT_TRUE(out.has_value()) << "b3sum failed with " << options;
    return trimmed(out.value_or(""));
  }
  kx_test::TempDir dir_;
};

TEST_F(B3sumOracle, PlainHashAndPrefixesMatch) {
  // The sizes run from 0 to 1 << 20 | 3, where the shift binds first and gives 1048579, three
  // bytes past a whole number of chunks.
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const auto data = kx_test::pattern_bytes(size, static_cast<std::uint32_t>(size));
    EXPECT_EQ(hex(hash(data)), b3sum("", data));
    // Each length is below the full 32 bytes, which the line above has already compared.
    for (const std::size_t length : {1u, 4u, 16u, 31u}) {
      std::vector<std::uint8_t> prefix(length);
      ASSERT_TRUE(hash_prefix(data, prefix));
      EXPECT_EQ(hex(prefix), b3sum("-l " + std::to_string(length), data)) << "prefix " << length;
    }
  }
}

TEST_F(B3sumOracle, DeriveKeyMatches) {
  const std::vector<std::string> contexts = {"kestrix 2026 data key", "x", "контекст з юнікодом"};
  for (const std::size_t size : {0u, 32u, 1025u}) {
    const auto material = kx_test::pattern_bytes(size, 7);
    for (const auto& context : contexts) {
      SCOPED_TRACE("context '" + context + "', material " + std::to_string(size));
      auto hasher = Hasher::derive_key(context);
      hasher.update(material);
      EXPECT_EQ(hex(hasher.finalize()), b3sum("--derive-key '" + context + "'", material));
      std::vector<std::uint8_t> prefix(16);
      // The hasher has been finalized once already, so this also shows that a second read in
      // derive-key mode starts from the same state.
      ASSERT_TRUE(hasher.finalize_prefix(prefix));
      EXPECT_EQ(hex(prefix), b3sum("-l 16 --derive-key '" + context + "'", material));
    }
  }
}

TEST(Hasher, StreamingInUnevenPiecesEqualsOneCall) {
  const auto data = kx_test::pattern_bytes(200'000);
  // The pieces fall below, on and beyond the block and chunk sizes. With 65537 the 200000 bytes
  // take four updates, the last of 3389 bytes, which is why the length is clamped with min.
  for (const std::size_t piece : {1u, 7u, 64u, 1000u, 1024u, 65537u}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    Hasher hasher;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      hasher.update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
    }
    EXPECT_EQ(hasher.finalize(), hash(data));
  }
}

TEST(Hasher, FinalizeLeavesTheHasherUsable) {
  const auto data = kx_test::pattern_bytes(3000);
  Hasher hasher;
  // 1000 bytes end inside both a 64-byte block and the first 1024-byte chunk, so the digest is
  // taken while input is still buffered. The later update has to continue from there as if nothing
  // had been read.
  hasher.update(std::span(data).first(1000));
  EXPECT_EQ(hasher.finalize(), hash(std::span(data).first(1000)));
  hasher.update(std::span(data).subspan(1000));
  EXPECT_EQ(hasher.finalize(), hash(data));
}

// The same material must give unrelated outputs under two contexts, and neither mode may coincide
// with the plain hash, or subkeys would not be independent.
TEST(Hasher, DeriveKeyModeDiffersFromPlainAndBetweenContexts) {
  const auto material = kx_test::pattern_bytes(32);
  auto data_key = Hasher::derive_key("data");
  auto meta_key = Hasher::derive_key("meta");
  data_key.update(material);
  meta_key.update(material);
  EXPECT_NE(data_key.finalize(), meta_key.finalize());
  EXPECT_NE(data_key.finalize(), hash(material));
}

TEST(HashPrefix, LengthsUpToTheDigestOnly) {
  const auto data = kx_test::bytes_of("kestrix");
  std::vector<std::uint8_t> full(32);
  ASSERT_TRUE(hash_prefix(data, full));
  EXPECT_EQ(hex(full), hex(hash(data)));

  // A zero-length prefix is a valid request that writes nothing, not an error.
  std::vector<std::uint8_t> empty;
  EXPECT_TRUE(hash_prefix(data, empty));

  // One byte over the limit, filled with a marker value so that any write before the refusal would
  // show.
  std::vector<std::uint8_t> too_long(33, 0xAB);
  auto refused = hash_prefix(data, too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CryptoError(core_crypto::error::Length{"Hn", 33, 32}));
  EXPECT_TRUE(std::all_of(too_long.begin(), too_long.end(), [](auto b) { return b == 0xAB; }))
      << "a refused prefix must leave the buffer untouched";
}

TEST(Hasher, FinalizeIntoWantsExactlyTheDigestLength) {
  Hasher hasher;
  std::vector<std::uint8_t> out(32);
  ASSERT_TRUE(hasher.finalize_into(out));
  // Nothing was absorbed, so the expected value is the hash of empty input.
  EXPECT_EQ(hex(out), hex(hash({})));
  // A 16-byte buffer would be fine for finalize_prefix; finalize_into refuses it, so a key cannot
  // come out shortened unnoticed.
  std::vector<std::uint8_t> short_out(16);
  EXPECT_FALSE(hasher.finalize_into(short_out));
}

}  // namespace
