#include <gtest/gtest.h>

#include <random>

#include "core-recovery/area.hpp"
#include "core-recovery/work_test_support.hpp"

namespace core_recovery {
namespace {

using testing_support::Bytes;
using testing_support::random_bytes;
using testing_support::TestProgress;

// 79 blocks of 512 bytes in 8 stripes (K = 10, M = 2), 16 parity blocks.
constexpr std::size_t kRepairCovered = 40000;

using testing_support::Built;

Built repairable_area(const RecConfig& c, const RecKeys* keys = nullptr) {
  return testing_support::build_area(c, kRepairCovered, 21, keys);
}

struct Repaired {
  Bytes file;
  OpenCheck check;
};

Repaired repair(const RecConfig& c, const Built& b, const Bytes& damaged, bool rewrite, const RecKeys* keys = nullptr) {
  MemFile f;
  testing_support::fill(f, damaged);
  TestProgress progress;
  auto check = check_and_repair(c, f, AreaKnown{kRepairCovered, b.section.len}, kRepairCovered, keys, true, rewrite, progress);
  if (!check) throw std::runtime_error(check.error().display());
  return {f.contents(), std::move(*check)};
}

// Where block x (data blocks first, then parity blocks) and its hash entry lie in the file.
struct Places {
  const Built& b;
  std::uint64_t block(std::uint64_t x) const {
    const std::uint64_t d = b.section.info.geometry.data_blocks;
    return x < d ? x * 512 : kRepairCovered + b.section.info.layout.parity_off + (x - d) * 512;
  }
  std::uint64_t hash(std::uint64_t x) const { return kRepairCovered + b.section.info.layout.hashes_off + x * 16; }
  std::uint64_t block_len(std::uint64_t x) const { return x == 78 ? kRepairCovered - 78 * 512 : 512; }
};

// Up to M = 2 damaged blocks in every stripe, at random positions among its data and parity
// blocks, damaged in the block itself or in its hash entry; plain and keyed areas, repaired on
// one or several workers with pieces smaller than a block, with either kernel. The file comes
// back byte for byte.
TEST(RepairArea, UpToMDamagedBlocksPerStripeComeBackByteIdentical) {
  const testing_support::KeyedFixture keyed;
  std::mt19937_64 rng(99);
  for (const gf::Simd simd : {gf::Simd::Avx2, gf::Simd::Scalar}) {
    if (!gf::simd_available(simd)) continue;
    for (const RecKeys* keys : {static_cast<const RecKeys*>(nullptr), &keyed.keys}) {
      for (const auto& [threads, budget] : {std::pair<std::uint64_t, std::uint64_t>{1, 1 << 30}, {8, 5120}}) {
        RecConfig c = testing_support::small_config(threads, budget);
        c.simd = simd;
        const Built b = repairable_area(c, keys);
        const Places at{b};
        const std::uint64_t stripes = 8;
        for (int trial = 0; trial < 2; ++trial) {
          SCOPED_TRACE(testing::Message() << (keys ? "keyed" : "plain") << ", " << threads << " threads, "
                                          << (simd == gf::Simd::Avx2 ? "AVX2" : "scalar") << ", trial " << trial);
          Bytes file = b.file;
          std::uint64_t damaged_blocks = 0;
          for (std::uint64_t s = 0; s < stripes; ++s) {
            const std::uint64_t k_s = (79 - 1 - s) / stripes + 1;
            std::vector<std::uint64_t> members;  // block numbers x of this stripe
            for (std::uint64_t p = 0; p < k_s; ++p) members.push_back(s + p * stripes);
            for (std::uint64_t q = 0; q < 2; ++q) members.push_back(79 + s + q * stripes);
            std::shuffle(members.begin(), members.end(), rng);
            const auto count = rng() % 3;
            for (std::uint64_t i = 0; i < count; ++i) {
              const std::uint64_t x = members[i];
              if (rng() % 4 == 0) {
                file[at.hash(x) + rng() % 16] ^= 0xFF;
              } else {
                file[at.block(x) + rng() % at.block_len(x)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
              }
              ++damaged_blocks;
            }
          }
          // A resealed keyed copy gets a fresh nonce, so only a plain copy comes back identical.
          if (trial == 1 && keys == nullptr) file[kRepairCovered + 20] ^= 1;
          const Repaired r = repair(c, b, file, true, keys);
          EXPECT_EQ(r.check.damage.damaged_data.size() + r.check.damage.damaged_parity.size(), damaged_blocks);
          ASSERT_TRUE(r.check.repair);
          EXPECT_TRUE(r.check.repair->lost.empty());
          EXPECT_EQ(r.check.repair->unrecoverable, 0u);
          EXPECT_TRUE(r.file == b.file) << "repaired file differs";
          // A second look finds nothing to do.
          const Repaired again = repair(c, b, r.file, true, keys);
          EXPECT_FALSE(again.check.repair);
        }
      }
    }
  }
}

TEST(RepairArea, ReportsWhatItDid) {
  const RecConfig c = testing_support::small_config(2, 2048);
  const Built b = repairable_area(c);
  const Places at{b};
  Bytes file = b.file;
  file[at.block(3) + 1] ^= 1;   // restored
  file[at.hash(9) + 1] ^= 1;    // block 9 intact, its hash entry damaged: unchanged
  file[at.block(79 + 5)] ^= 1;  // parity block 5 (stripe 5)
  file[at.block(12)] ^= 1;      // stripe 4: 12, 20, 28 are three: lost
  file[at.block(20)] ^= 1;
  file[at.block(28)] ^= 1;
  file[b.file.size() - 10] ^= 1;  // header copy 2
  const Repaired r = repair(c, b, file, true);
  ASSERT_TRUE(r.check.repair);
  const RepairReport& rep = *r.check.repair;
  EXPECT_EQ(rep.damaged_data, 5u);
  EXPECT_EQ(rep.restored, 1u);
  EXPECT_EQ(rep.unchanged, 1u);
  EXPECT_EQ(rep.parity_rewritten, 1u);
  EXPECT_EQ(rep.hashes_rewritten, 1u);  // only block 9's entry was wrong
  EXPECT_EQ(rep.headers_rewritten, 1u);
  EXPECT_EQ(rep.unrecoverable, 3u);
  EXPECT_TRUE(rep.failed_stripes.empty());
  EXPECT_EQ(rep.lost, (std::vector<ByteSpan>{{12 * 512, 13 * 512}, {20 * 512, 21 * 512}, {28 * 512, 29 * 512}}));
  EXPECT_EQ(rep.lost, r.check.damage.lost);
  // Everything but the lost stripe is as built.
  Bytes expected = b.file;
  for (std::uint64_t x : {12u, 20u, 28u}) expected[at.block(x)] ^= 1;
  EXPECT_TRUE(r.file == expected);
}

TEST(RepairArea, WithoutRewriteOnlyDataIsWritten) {
  const RecConfig c = testing_support::small_config();
  const Built b = repairable_area(c);
  const Places at{b};
  Bytes file = b.file;
  file[at.block(3)] ^= 1;
  file[at.block(79 + 3)] ^= 1;  // parity of the same stripe
  file[at.block(79 + 6)] ^= 1;  // parity only: left alone
  file[at.hash(50)] ^= 1;       // block 50 rewritten unchanged, entry not corrected
  file[kRepairCovered + 5] ^= 1;      // header copy 1 not rewritten
  const Repaired r = repair(c, b, file, false);
  ASSERT_TRUE(r.check.repair);
  EXPECT_EQ(r.check.repair->restored, 1u);
  EXPECT_EQ(r.check.repair->unchanged, 1u);
  EXPECT_EQ(r.check.repair->parity_rewritten, 0u);
  EXPECT_EQ(r.check.repair->hashes_rewritten, 0u);
  EXPECT_EQ(r.check.repair->headers_rewritten, 0u);
  Bytes expected = file;
  expected[at.block(3)] ^= 1;
  EXPECT_TRUE(r.file == expected);
}

TEST(RepairArea, UnreadableBlockDuringRepairAbandonsItsStripe) {
  // One worker with 128-byte pieces: the read failure hits the second piece of stripe 3.
  const RecConfig c = testing_support::small_config(1, 2048);
  const Built b = repairable_area(c);
  const Places at{b};
  Bytes damaged = b.file;
  damaged[at.block(3) + 300] ^= 1;  // stripe 3, repairable
  damaged[at.block(5)] ^= 1;        // stripe 5, repairable
  // The scan must see block 11 intact; the reads fail only afterwards. So scan first, then
  // repair through a file whose block 11 fails from byte 200 on.
  MemFile plain;
  testing_support::fill(plain, damaged);
  TestProgress progress;
  auto area = RecArea::open(c, plain, AreaKnown{kRepairCovered, b.section.len}, kRepairCovered, nullptr);
  ASSERT_TRUE(area);
  auto map = area->scan(c, plain, progress);
  ASSERT_TRUE(map);
  testing_support::FlakyFile flaky(damaged);
  flaky.fail_reads(at.block(11) + 200, at.block(11) + 201);
  auto report = area->repair(c, flaky, flaky, *map, true, progress);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->failed_stripes, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(report->unrecoverable, 1u);
  EXPECT_EQ(report->lost, (std::vector<ByteSpan>{{3 * 512, 4 * 512}}));
  EXPECT_EQ(report->restored, 1u);  // block 5
  const Bytes after = flaky.contents();
  EXPECT_TRUE(std::equal(after.begin() + 5 * 512, after.begin() + 6 * 512, b.file.begin() + 5 * 512));
}

TEST(RepairArea, RefusesAMapOfAnotherArea) {
  const RecConfig c = testing_support::small_config();
  const Built b = repairable_area(c);
  MemFile f;
  testing_support::fill(f, b.file);
  TestProgress progress;
  auto area = RecArea::open(c, f, AreaKnown{kRepairCovered, b.section.len}, kRepairCovered, nullptr);
  ASSERT_TRUE(area);
  DamageMap other;
  other.geometry = area->geometry;
  other.geometry.covered_len -= 1;
  auto refused = area->repair(c, f, f, other, true, progress);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "геометрія відновлення: карта пошкоджень від іншої області");
  DamageMap beyond;
  beyond.geometry = area->geometry;
  beyond.damaged_parity = {16};
  refused = area->repair(c, f, f, beyond, true, progress);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "геометрія відновлення: карта пошкоджень: номер блоку за межами");
}

}  // namespace
}  // namespace core_recovery
