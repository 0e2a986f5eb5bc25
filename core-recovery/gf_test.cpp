/*
 * Checks the field tables and scalar arithmetic against known values and algebraic rules, then the
 * shard transforms by round trips and by comparing two ways to the same bytes. The GfKernels tests
 * run once per kernel; a separate test sets the AVX2 results beside the scalar ones. Random input
 * comes from fixed seeds, so a failing case comes back on the next run.
 */
#include "core-recovery/gf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace core_recovery::gf {
namespace {

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
// platform. Each draw is cut to its low 8 bits.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct Spot {
  const char* table;
  std::size_t index;
  std::uint16_t value;
};

TEST(GfTables, MatchPublishedSpotValues) {
  const GfTables& t = init_tables();
  // Both exp[0] and exp[65535] are 1, so mul_log can use a sum of 65535 from add_mod without
  // reducing it. For zero, which has no logarithm, log holds 65535.
  const Spot spots[] = {
      {"exp", 1, 0x4690},   {"exp", 2, 0x65D8},   {"log", 2, 21845},  {"log", 3, 43690},
      {"log", 4, 17476},    {"skew", 0, 65535},   {"skew", 2, 21845}, {"skew", 6, 34952},
      {"log_walsh", 1, 8105}, {"log", 0, 65535},  {"exp", 0, 1},      {"exp", 65535, 1},
      {"skew", 65535, 0},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(std::string(s.table) + "[" + std::to_string(s.index) + "]");
    const std::string name = s.table;
    // A name other than the first three selects log_walsh, so a misspelt table name in the list
    // would be looked up there.
    const auto& table = name == "exp" ? t.exp : name == "log" ? t.log : name == "skew" ? t.skew : t.log_walsh;
    EXPECT_EQ(table[s.index], s.value);
  }
}

TEST(GfTables, ExpAndLogAreInverseOnNonZeroElements) {
  const GfTables& t = init_tables();
  std::vector<bool> seen(kOrder, false);
  for (std::uint32_t x = 1; x < kOrder; ++x) {
    const std::uint16_t l = t.log[x];
    // Non-zero elements must stay below 65535, the entry kept for zero. With 65535 elements, 65535
    // possible values and no repeats, every logarithm is used exactly once.
    ASSERT_LT(l, kModulus) << x;
    ASSERT_FALSE(seen[l]) << "logarithm " << l << " taken twice";
    seen[l] = true;
    ASSERT_EQ(t.exp[l], x);
  }
}

TEST(GfArithmetic, MultiplicationIsLinearAndCommutes) {
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    const auto x = static_cast<std::uint16_t>(rng());
    const auto y = static_cast<std::uint16_t>(rng());
    const auto lm = static_cast<std::uint16_t>(rng() % kOrder);
    SCOPED_TRACE(testing::Message() << x << " " << y << " " << lm);
    // Addition in this field is XOR. The nibble tables of the vectorised kernel rest on this
    // property.
    EXPECT_EQ(mul_log(static_cast<std::uint16_t>(x ^ y), lm), mul_log(x, lm) ^ mul_log(y, lm));
    // Zero is left out because log[0] is 65535, which mul_log treats as the logarithm of one:
    // mul_log(x, log[0]) gives x, while the swapped call gives 0.
    if (x != 0 && y != 0) {
      const GfTables& t = init_tables();
      EXPECT_EQ(mul_log(x, t.log[y]), mul_log(y, t.log[x]));
    }
  }
  EXPECT_EQ(mul_log(0, 1234), 0);
  EXPECT_EQ(mul_log(0, 65535), 0);
  EXPECT_EQ(mul_log(0x1234, 0), 0x1234);
  EXPECT_EQ(mul_log(0x1234, 65535), 0x1234);  // 65535 is the logarithm of one, too
}

TEST(GfArithmetic, ModularSumAndDifferenceWrapAt65535) {
  // The carry out of 16 bits is added back in. 65534 + 1 has no carry and stays 65535; 40000 +
  // 40000 is 80000, whose carry makes it 80001, or 14465 in 16 bits.
  EXPECT_EQ(add_mod(65534, 1), 65535);
  EXPECT_EQ(add_mod(65535, 1), 1);
  EXPECT_EQ(add_mod(40000, 40000), 14465);
  EXPECT_EQ(sub_mod(5, 3), 2);
  // 3 - 5 wraps to 0xFFFFFFFE; adding its upper half, 0xFFFF, leaves 0xFFFD in the low 16 bits,
  // which is 65533.
  EXPECT_EQ(sub_mod(3, 5), 65533);
  EXPECT_EQ(sub_mod(0, 0), 0);
}

TEST(GfWalsh, TruncatedZeroLeavesDataAndFullTransformIsItsOwnInverse) {
  std::vector<std::uint16_t> data(kOrder);
  std::mt19937 rng(3);
  // Only the first 3000 values are filled, which is what permits the truncated count of 3000 in
  // the first real transform.
  for (std::size_t i = 0; i < 3000; ++i) data[i] = static_cast<std::uint16_t>(rng() % kModulus);
  const auto original = data;
  const std::span<std::uint16_t, kOrder> view(data.data(), kOrder);

  fwht(view, 0);
  EXPECT_EQ(data, original);

  // 65536 ≡ 1 (mod 65535), so transforming twice gives the input back modulo 65535.
  fwht(view, 3000);
  EXPECT_NE(data, original);
  // The first transform spreads values over the whole array, so the second must be told that all
  // 65536 entries may be non-zero.
  fwht(view, kOrder);
  for (std::size_t i = 0; i < kOrder; ++i) {
    // 0 and 65535 stand for the same value in this arithmetic, so both sides are reduced before
    // they are compared.
    ASSERT_EQ(data[i] % kModulus, original[i] % kModulus) << i;
  }
}

class GfKernels : public testing::TestWithParam<Simd> {
 protected:
  // Skipping in SetUp keeps the test body from running, so no AVX2 instruction is reached on a
  // processor that lacks it.
  void SetUp() override {
    if (!simd_available(GetParam())) GTEST_SKIP() << "processor lacks AVX2";
  }
};

TEST_P(GfKernels, FftUndoesIfftAndTrivialSizesChangeNothing) {
  constexpr std::size_t kLen = 128;
  for (std::size_t size : {1u, 2u, 8u, 64u}) {
    for (std::size_t delta : {0u, 5u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " delta " << delta);
      auto bytes = random_bytes(size * kLen, static_cast<std::uint32_t>(size + delta));
      const auto original = bytes;
      const ShardBuf buf{bytes, kLen};
      ifft(GetParam(), buf, size, 0, delta);
      fft(GetParam(), buf, size, 0, delta);
      EXPECT_EQ(bytes, original);
      ifft(GetParam(), buf, size, size, delta);
      // A transform of one shard has no pair to combine. For larger sizes this check rules out a
      // round trip that passes merely because neither transform did anything.
      if (size > 1) {
        EXPECT_NE(bytes, original);
      }
      fft(GetParam(), buf, size, size, delta);
      EXPECT_EQ(bytes, original);
    }
  }
}

TEST_P(GfKernels, MaskedFftFinishesTheWantedShardsExactly) {
  constexpr std::size_t kLen = 64;
  constexpr std::size_t kSize = 64;
  std::mt19937 rng(17);
  const std::vector<std::vector<std::size_t>> masks = {
      {0}, {63}, {5, 6, 7}, {1, 17, 40, 41, 62}, {32}, {10, 20, 30, 40, 50, 60}};
  // The shards past the truncation point keep their random bytes here, but both runs start from
  // the same copy, so their results can still be compared. Some wanted shards, such as 63 with 45,
  // lie beyond that point.
  for (std::size_t truncated : {kSize, std::size_t{45}, std::size_t{3}}) {
    for (const auto& wanted_list : masks) {
      SCOPED_TRACE(testing::Message() << "truncated " << truncated << ", first wanted " << wanted_list[0]);
      const auto input = random_bytes(kSize * kLen, static_cast<std::uint32_t>(rng()));
      auto full = input;
      auto masked = input;
      std::vector<bool> wanted(kSize, false);
      for (std::size_t w : wanted_list) wanted[w] = true;
      fft(GetParam(), {full, kLen}, kSize, truncated, 9);
      fft(GetParam(), {masked, kLen}, kSize, truncated, 9, OutputMask(wanted));
      // Only wanted shards are compared, since the masked run leaves intermediate values in the
      // others.
      for (std::size_t w : wanted_list) {
        EXPECT_TRUE(std::equal(full.begin() + static_cast<std::ptrdiff_t>(w * kLen),
                               full.begin() + static_cast<std::ptrdiff_t>((w + 1) * kLen),
                               masked.begin() + static_cast<std::ptrdiff_t>(w * kLen)))
            << "shard " << w;
      }
    }
  }
}

// Split into fine runs and coarse sets, the transforms must give the whole ones' bytes: every
// shard after the inverse, every wanted shard after the masked forward, with truncation
// inside a run and wanted shards scattered or bunched.
TEST_P(GfKernels, SplitTransformsGiveTheWholeTransformsBytes) {
  constexpr std::size_t kLen = 128;
  struct Case {
    std::size_t size, truncated, skew_delta;
    std::vector<std::size_t> wanted;
  };
  // The truncation points avoid round numbers of runs: for size 1024 and runs of 32 shards, 600 is
  // 18 whole runs and 24 shards more.
  const Case cases[] = {
      {512, 512, 0, {0, 511}},
      {512, 300, 0, {33, 34, 35, 299}},
      {1024, 600, 7, {64, 65, 100, 130, 257, 599}},
      {256, 129, 0, {128}},
      {4, 3, 0, {1}},
      {2, 1, 0, {1}},  // too small to split: the whole transform
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "size " << k.size << ", truncated " << k.truncated);
    auto input = random_bytes(k.size * kLen, static_cast<std::uint32_t>(k.size + k.truncated));
    // Everything from the truncation point on is cleared, so for size 512 and truncated 300 the
    // last 212 shards really are zero.
    std::fill(input.begin() + static_cast<std::ptrdiff_t>(k.truncated * kLen), input.end(), std::uint8_t{0});
    const Twists twists(k.size, k.truncated, k.skew_delta);
    // Both split transforms share this buffer, so the forward one starts with whatever the inverse
    // left in it and must not depend on its contents.
    std::vector<std::uint8_t> scratch(split_scratch_shards(k.size) * kLen);

    auto whole = input;
    auto split = input;
    ifft(GetParam(), {whole, kLen}, twists);
    ifft_split(GetParam(), {split, kLen}, twists, scratch);
    // The inverse takes no mask, so the whole buffer has to match, including the shards that began
    // as zero.
    EXPECT_EQ(split, whole);

    std::vector<bool> wanted(k.size, false);
    for (std::size_t w : k.wanted) wanted[w] = true;
    const OutputMask mask(wanted);
    fft(GetParam(), {whole, kLen}, twists, mask);
    fft_split(GetParam(), {split, kLen}, twists, mask, scratch);
    for (std::size_t w : k.wanted) {
      EXPECT_TRUE(std::equal(whole.begin() + static_cast<std::ptrdiff_t>(w * kLen),
                             whole.begin() + static_cast<std::ptrdiff_t>((w + 1) * kLen),
                             split.begin() + static_cast<std::ptrdiff_t>(w * kLen)))
          << "shard " << w;
    }
  }
}

// The generator gives each instance a readable suffix, Scalar or Avx2, in place of a parameter
// index.
INSTANTIATE_TEST_SUITE_P(Simd, GfKernels, testing::Values(Simd::Scalar, Simd::Avx2),
                         [](const auto& test_info) { return test_info.param == Simd::Scalar ? "Scalar" : "Avx2"; });

// The scalar kernel is the reference: the vectorised one must give the same bytes everywhere.
TEST(GfAvx2, MatchesScalarKernel) {
  if (!simd_available(Simd::Avx2)) GTEST_SKIP() << "processor lacks AVX2";
  // Logarithms 0 and 65535 both mean multiplying by one, and 65534 is the largest logarithm an
  // element has in the table.
  const std::uint16_t multipliers[] = {0, 1, 2, 255, 256, 4660, 21845, 65534, 65535};
  for (std::uint16_t lm : multipliers) {
    SCOPED_TRACE(lm);
    const auto src = random_bytes(512, lm);
    auto a = random_bytes(512, lm + 1u);
    auto b = a;
    mul_shard(Simd::Scalar, a, lm);
    mul_shard(Simd::Avx2, b, lm);
    EXPECT_EQ(a, b) << "multiply";
    // The multiply-add continues from the products just computed, so a mismatch in the multiply
    // step can show up here as well.
    mul_add(Simd::Scalar, a, src, lm);
    mul_add(Simd::Avx2, b, src, lm);
    EXPECT_EQ(a, b) << "multiply-add";
  }
  for (std::size_t truncated : {1u, 5u, 16u, 32u}) {
    SCOPED_TRACE(truncated);
    // Shards of 192 bytes span three 64-byte groups, so the kernels' loops must advance correctly
    // past the first.
    auto a = random_bytes(32 * 192, static_cast<std::uint32_t>(truncated));
    auto b = a;
    ifft(Simd::Scalar, {a, 192}, 32, truncated, 7);
    ifft(Simd::Avx2, {b, 192}, 32, truncated, 7);
    EXPECT_EQ(a, b) << "ifft";
    // The forward transform uses skew offset 3 after an inverse with 7, so this is no round trip;
    // only agreement between the kernels is tested.
    fft(Simd::Scalar, {a, 192}, 32, truncated, 3);
    fft(Simd::Avx2, {b, 192}, 32, truncated, 3);
    EXPECT_EQ(a, b) << "fft";
  }
}

TEST(GfDerivative, CountOneDoesNothingAndPairsFoldDownward) {
  auto bytes = random_bytes(4 * 64, 11);
  const auto original = bytes;
  const ShardBuf buf{bytes, 64};
  formal_derivative(buf, 1);
  EXPECT_EQ(bytes, original);

  // count 4: shard 0 ^= 1, shard 0 ^= 2 and shard 1 ^= 3 (i = 2, width 2), shard 2 ^= 3.
  formal_derivative(buf, 4);
  // The order of the folds shows in the result: shard 0 takes shards 1 and 2 before shard 3 is
  // folded into either, so o(3) does not appear in it. Shard 3 is only read and stays unchanged.
  for (std::size_t k = 0; k < 64; ++k) {
    const auto o = [&](std::size_t s) { return original[s * 64 + k]; };
    EXPECT_EQ(bytes[k], o(0) ^ o(1) ^ o(2));
    EXPECT_EQ(bytes[64 + k], o(1) ^ o(3));
    EXPECT_EQ(bytes[128 + k], o(2) ^ o(3));
    EXPECT_EQ(bytes[192 + k], o(3));
  }
}

}  // namespace
}  // namespace core_recovery::gf
