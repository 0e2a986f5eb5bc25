/*
 * Checks encode and Decoder against known data and against each other. Most tests start in
 * make_code, which draws data shards from a seeded generator and encodes them; expect_restores
 * then hides a chosen set of shards, decodes, and compares the result with the original data.
 * Shards reach the coder through ShardSource callbacks that refer to the caller's vectors, so
 * those vectors must outlive the call. The other tests pin down parity bytes, agreement between
 * kernels, coding in pieces, failures passed up from a source, and the limits on shapes.
 */
#include "core-recovery/rs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

namespace core_recovery::rs {
namespace {

using gf::Simd;

// One encoded stripe: shape.data data shards and shape.parity parity shards, each of shard_len
// bytes. Parity holds only the M real shards, not the padding up to parity_span(M).
struct Code {
  Shape shape;
  std::size_t shard_len;
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<std::vector<std::uint8_t>> parity;
};

std::vector<std::vector<std::uint8_t>> random_shards(std::size_t count, std::size_t len, std::mt19937& rng) {
  std::vector<std::vector<std::uint8_t>> shards(count, std::vector<std::uint8_t>(len));
  for (auto& s : shards) {
    for (auto& b : s) b = static_cast<std::uint8_t>(rng());
  }
  return shards;
}

// The callback keeps a reference to `shards`, so a temporary must not be passed unless the
// callback is used within the same expression. An index out of range throws through at(), and
// `out` must be at least one shard long.
ShardSource from(const std::vector<std::vector<std::uint8_t>>& shards) {
  return [&shards](std::uint32_t i, std::span<std::uint8_t> out) -> sys::Result<void, RecError> {
    std::copy(shards.at(i).begin(), shards.at(i).end(), out.begin());
    return {};
  };
}

std::vector<std::vector<std::uint8_t>> encode_parity(Shape shape, std::size_t len,
                                                     const std::vector<std::vector<std::uint8_t>>& data,
                                                     Simd simd) {
  // Both buffers are sized by m, not M, because encode aborts on anything smaller. For M = 3, m is
  // 4.
  const std::size_t m = parity_span(shape.parity);
  std::vector<std::uint8_t> work(m * len);
  std::vector<std::uint8_t> scratch(m * len);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
  // function returns one.
  EXPECT_TRUE(encode(shape, len, work, scratch, from(data), simd));
  std::vector<std::vector<std::uint8_t>> parity;
  // Only work shards 0 … M − 1 are parity; with M = 3 the fourth shard of the buffer is dropped.
  for (std::size_t j = 0; j < shape.parity; ++j) {
    parity.emplace_back(work.begin() + static_cast<std::ptrdiff_t>(j * len),
                        work.begin() + static_cast<std::ptrdiff_t>((j + 1) * len));
  }
  return parity;
}

Code make_code(Shape shape, std::size_t len, std::uint32_t seed, Simd simd) {
  std::mt19937 rng(seed);
  // Parity starts empty and is filled on the next line, because it is computed from the data
  // shards already stored in `code`.
  Code code{shape, len, random_shards(shape.data, len, rng), {}};
  code.parity = encode_parity(shape, len, code.data, simd);
  return code;
}

// Erases `lost` shards (indices 0 … K−1 data, K … K+M−1 parity), decodes and checks every lost
// data shard came back.
void expect_restores(const Code& code, const std::vector<std::size_t>& lost, Simd simd) {
  const std::uint32_t k = code.shape.data;
  std::vector<bool> data_present(k, true);
  std::vector<bool> parity_present(code.shape.parity, true);
  // Both arms yield a vector<bool> reference, so the assignment writes through to the chosen
  // vector. With K = 5, index 6 clears parity_present[1].
  for (std::size_t s : lost) (s < k ? data_present[s] : parity_present[s - k]) = false;

  // make takes the flags by value, so the local vectors stay intact for the guarded sources and
  // the final loop.
  auto decoder = Decoder::make(data_present, parity_present);
  ASSERT_TRUE(decoder.has_value());
  std::vector<std::uint8_t> work(decoder->work_shards() * code.shard_len);
  // Sources that would hand out a lost shard fail the test instead.
  auto guarded = [](const std::vector<std::vector<std::uint8_t>>& shards, const std::vector<bool>& present) {
    return [&shards, &present](std::uint32_t i, std::span<std::uint8_t> out) -> sys::Result<void, RecError> {
      EXPECT_TRUE(present[i]) << "decoder read lost shard " << i;
      std::copy(shards[i].begin(), shards[i].end(), out.begin());
      return {};
    };
  };
  ASSERT_TRUE(decoder->decode(code.shard_len, work, guarded(code.parity, parity_present),
                              guarded(code.data, data_present), simd));
  for (std::uint32_t i = 0; i < k; ++i) {
    // Present shards are skipped because decode scales them by the locator in `work` and does not
    // undo that; only the missing positions hold usable data afterwards.
    if (data_present[i]) continue;
    const auto got = decoder->restored(work, code.shard_len, i);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), code.data[i].begin(), code.data[i].end()))
        << "data shard " << i << " not restored";
  }
}

class RsRoundTrip : public testing::TestWithParam<std::tuple<Shape, Simd>> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the unavailable kernel is never called.
    if (!gf::simd_available(std::get<1>(GetParam()))) GTEST_SKIP() << "processor lacks AVX2";
  }
};

TEST_P(RsRoundTrip, RestoresRandomErasuresOfUpToMShards) {
  const auto [shape, simd] = GetParam();
  // Large shapes use the smallest shard so the sanitizer build stays quick.
  const std::size_t len = shape.data > 1000 ? 64 : 192;
  // The seed depends on the shape alone, so a failure can be repeated and both kernels get the
  // same data. For {5, 3} it is 158.
  const Code code = make_code(shape, len, shape.data * 31 + shape.parity, simd);
  const std::size_t total = std::size_t{shape.data} + shape.parity;
  std::mt19937 rng(shape.data + shape.parity);
  // Two patterns are the least that still cover both special cases below, p == 0 and p == 1.
  const int patterns = shape.data > 1000 ? 2 : 12;
  for (int p = 0; p < patterns; ++p) {
    std::vector<std::size_t> all(total);
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::shuffle(all.begin(), all.end(), rng);
    // Pattern 0 loses exactly M shards, which leaves just K, the fewest make accepts. The other
    // patterns draw a count from 1 to M.
    const std::size_t lost_count = p == 0 ? shape.parity : 1 + rng() % shape.parity;
    std::vector<std::size_t> lost(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(lost_count));
    if (p == 1) {  // the worst case for the data: as many data shards lost as possible
      lost.clear();
      // For {5, 3} this loses data shards 0, 1 and 2; for {3, 8} it loses all three, so the data
      // comes back from parity alone.
      for (std::size_t i = 0; i < std::min<std::size_t>(shape.parity, shape.data); ++i) lost.push_back(i);
    }
    SCOPED_TRACE(testing::Message() << "pattern " << p << ", " << lost.size() << " lost");
    expect_restores(code, lost, simd);
  }
}

// The shapes include more parity than data ({3, 8}), a last chunk of a single shard ({17, 16},
// where m = 16), and the largest K for M = 1, where K + m is exactly 65536.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RsRoundTrip,
    testing::Combine(testing::Values(Shape{1, 1}, Shape{5, 3}, Shape{33, 3}, Shape{17, 16}, Shape{3, 8},
                                     Shape{100, 29}, Shape{65535, 1}),
                     testing::Values(Simd::Scalar, Simd::Avx2)),
    [](const auto& test_info) {
      // gtest allows only letters, digits and underscores in these names and needs them unique,
      // for example K5_M3_Avx2.
      const Shape s = std::get<0>(test_info.param);
      return "K" + std::to_string(s.data) + "_M" + std::to_string(s.parity) +
             (std::get<1>(test_info.param) == Simd::Scalar ? "_Scalar" : "_Avx2");
    });

// With thousands of shards the decoder transforms a shard in several column slices, the last
// one shorter; every slice must restore its part of the lost shards.
TEST(RsDecoder, RestoresShardsWiderThanOneColumnSlice) {
  for (Simd simd : {Simd::Scalar, Simd::Avx2}) {
    if (!gf::simd_available(simd)) continue;
    SCOPED_TRACE(simd == Simd::Avx2 ? "avx2" : "scalar");
    const Code code = make_code({2000, 50}, 320, 8, simd);
    std::vector<std::size_t> lost;
    // Gives 50 distinct indices, 7, 46, … 1918, all below K = 2000, so exactly M data shards are
    // lost and every parity shard is needed.
    for (std::size_t i = 0; i < 50; ++i) lost.push_back(i * 39 + 7);
    expect_restores(code, lost, simd);
  }
}

// With M = 1, m is 1 too, so encode treats each data shard as a chunk of its own and XORs the
// chunks together. For K = 1 the parity equals the data shard.
TEST(RsEncode, SingleParityIsXorOfDataShards) {
  for (std::uint32_t k : {1u, 2u, 7u, 64u, 300u}) {
    SCOPED_TRACE(k);
    const Code code = make_code({k, 1}, 128, k, Simd::Scalar);
    std::vector<std::uint8_t> expected(128, 0);
    for (const auto& shard : code.data) {
      for (std::size_t b = 0; b < expected.size(); ++b) expected[b] ^= shard[b];
    }
    EXPECT_EQ(code.parity.at(0), expected);
  }
}

TEST(RsEncode, VectorisedParityMatchesScalar) {
  if (!gf::simd_available(Simd::Avx2)) GTEST_SKIP() << "processor lacks AVX2";
  for (Shape shape : {Shape{5, 3}, Shape{40, 12}, Shape{17, 16}}) {
    SCOPED_TRACE(shape.data);
    // The same seed gives both calls the same data, so only the kernel differs. {40, 12} has m =
    // 16 and ends in a partly filled chunk: 16 + 16 + 8.
    EXPECT_EQ(make_code(shape, 256, 9, Simd::Scalar).parity, make_code(shape, 256, 9, Simd::Avx2).parity);
  }
}

// Parity is stored in archives, so its bytes must never change between versions or kernels.
// The digests were taken from the layer-by-layer transform written straight from the field's
// definition, before any reordering for speed.
TEST(RsEncode, ParityBytesAreStable) {
  struct Known {
    Shape shape;
    std::uint64_t fnv1a;
    std::uint8_t first[4];  // bytes 0, 1, 32, 33 of parity shard 0
  };
  const Known known[] = {
      {{5, 3}, 0x38E58A9E179917E5ull, {0x56, 0xC6, 0xC5, 0xEC}},
      {{33, 3}, 0x4CEE3279117661F7ull, {0xFF, 0xBF, 0x90, 0x35}},
      {{17, 16}, 0xDF549A1579246239ull, {0xA9, 0x05, 0x2A, 0xD4}},
      {{100, 29}, 0xF3F9D24C16469BB5ull, {0x65, 0x5B, 0x3E, 0x0B}},
      {{1, 1}, 0xBFE367C04FF6A8C5ull, {0x00, 0x07, 0xE1, 0xE8}},
  };
  const ShardSource pattern = [](std::uint32_t i, std::span<std::uint8_t> out) -> sys::Result<void, RecError> {
    // A formula instead of a generator fixes the input. Shard 0 has 0x00, 0x07, 0xE1 and 0xE8 at
    // bytes 0, 1, 32 and 33 (32 · 7 + 1 = 225), which is also the {1, 1} entry above, since a
    // single data shard is its own parity.
    for (std::size_t b = 0; b < out.size(); ++b) out[b] = static_cast<std::uint8_t>((i * 131 + b * 7 + (b >> 5)) & 0xFF);
    return {};
  };
  for (Simd simd : {Simd::Scalar, Simd::Avx2}) {
    if (!gf::simd_available(simd)) continue;
    for (const Known& k : known) {
      SCOPED_TRACE(testing::Message() << k.shape.data << "," << k.shape.parity << (simd == Simd::Avx2 ? " avx2" : ""));
      constexpr std::size_t kLen = 128;
      const std::size_t m = parity_span(k.shape.parity);
      std::vector<std::uint8_t> work(m * kLen);
      std::vector<std::uint8_t> scratch(m * kLen);
      ASSERT_TRUE(encode(k.shape, kLen, work, scratch, pattern, simd));
      std::uint64_t h = 0xcbf29ce484222325ull;
      // Only the M parity shards are hashed, not the rest of the work buffer: for {5, 3} that is
      // 384 of 512 bytes. The product wraps modulo 2^64.
      for (std::size_t b = 0; b < k.shape.parity * kLen; ++b) h = (h ^ work[b]) * 0x100000001b3ull;
      EXPECT_EQ(h, k.fnv1a);
      EXPECT_EQ((std::vector<std::uint8_t>{work[0], work[1], work[32], work[33]}),
                (std::vector<std::uint8_t>(k.first, k.first + 4)));
    }
  }
}

// Coding works element by element, so coding a block in pieces gives the bytes of coding it whole.
TEST(RsEncode, PiecesGiveTheSameParityAsWholeShards) {
  std::mt19937 rng(5);
  const auto data = random_shards(9, 256, rng);
  const auto whole = encode_parity({9, 4}, 256, data, Simd::Scalar);
  for (std::size_t offset : {0u, 64u, 192u}) {
    std::vector<std::vector<std::uint8_t>> piece;
    for (const auto& d : data) piece.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(offset), d.begin() + static_cast<std::ptrdiff_t>(offset + 64));
    const auto parity = encode_parity({9, 4}, 64, piece, Simd::Scalar);
    for (std::size_t j = 0; j < 4; ++j) {
      // Parity shard j of the piece must equal the 64 bytes at the same offset in parity shard j
      // of the whole.
      EXPECT_TRUE(std::equal(parity[j].begin(), parity[j].end(), whole[j].begin() + static_cast<std::ptrdiff_t>(offset)));
    }
  }
}

TEST(RsEncode, SourceFailureEndsTheCall) {
  std::vector<std::uint8_t> work(4 * 64);
  std::vector<std::uint8_t> scratch(4 * 64);
  const ShardSource failing = [](std::uint32_t i, std::span<std::uint8_t>) -> sys::Result<void, RecError> {
    // With M = 3 the chunks hold four shards, so index 6 fails in the second chunk, while shards
    // are being read into scratch. The offset 6 lets the checks below confirm that the source's
    // own error comes back.
    if (i == 6) return sys::fail(RecError::io_failure("читання даних", 6, IoError::unexpected_eof()));
    return {};
  };
  const auto r = encode({10, 3}, 64, work, scratch, failing, Simd::Scalar);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RecErrorKind::Io);
  EXPECT_EQ(r.error().offset, 6u);
}

TEST(RsShape, LimitIsKPlusNextPowerOfTwoOfM) {
  struct Case {
    Shape shape;
    bool ok;
  };
  // M is rounded up before the sum is checked: {65533, 3} needs 65533 + 4 = 65537 positions and
  // fails, while {65532, 3} needs exactly 65536 and passes.
  const Case cases[] = {{{65535, 1}, true},  {{65535, 2}, false}, {{65534, 2}, true}, {{65533, 3}, false},
                        {{65532, 3}, true},  {{0, 1}, false},     {{1, 0}, false},    {{1, 65535}, false},
                        {{32768, 32768}, true}, {{32769, 32768}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shape.data << "," << c.shape.parity);
    EXPECT_EQ(shape_supported(c.shape), c.ok);
    // With every shard present the count check cannot reject anything, so make's answer depends on
    // the shape alone.
    EXPECT_EQ(Decoder::make(std::vector<bool>(c.shape.data, true), std::vector<bool>(c.shape.parity, true)).has_value(),
              c.ok);
  }
}

TEST(RsDecoder, NeedsAtLeastKPresentShards) {
  // K is 5 with three data shards present, so two parity shards reach K and one does not.
  std::vector<bool> data{false, false, true, true, true};
  EXPECT_TRUE(Decoder::make(data, {true, true, false}).has_value());   // exactly K present
  EXPECT_FALSE(Decoder::make(data, {true, false, false}).has_value());  // K − 1
}

TEST(RsDecoder, WithEveryDataShardPresentReadsNoParity) {
  const Code code = make_code({6, 2}, 64, 3, Simd::Scalar);
  // Six present data shards already satisfy K = 6. Both parity shards are marked absent, and
  // decode zeroes absent positions instead of calling their source.
  auto decoder = Decoder::make(std::vector<bool>(6, true), {false, false});
  ASSERT_TRUE(decoder.has_value());
  std::vector<std::uint8_t> work(decoder->work_shards() * 64);
  const ShardSource no_parity = [](std::uint32_t, std::span<std::uint8_t>) -> sys::Result<void, RecError> {
    ADD_FAILURE() << "parity read although nothing is missing";
    return {};
  };
  EXPECT_TRUE(decoder->decode(64, work, no_parity, from(code.data), Simd::Scalar));
}

}  // namespace
}  // namespace core_recovery::rs
