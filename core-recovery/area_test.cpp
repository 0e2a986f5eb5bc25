/*
 * Exercises opening and scanning a recovery area with small areas built in memory, damaged byte by
 * byte and then read back. A table row names the bytes to flip and the outcome expected, and works
 * on its own copy of the built file, so rows cannot affect one another. The opening tests call
 * RecArea::open directly; the scan tests go through check_and_repair, those expecting a damage map
 * with repair switched off. Offsets are derived from the layout the build returned, so they follow
 * the area if its parts move.
 */
#include "core-recovery/area.hpp"

#include <gtest/gtest.h>

#include "core-recovery/work_test_support.hpp"

namespace core_recovery {
namespace {

using testing_support::Bytes;
using testing_support::random_bytes;
using testing_support::TestProgress;

// 40000 protected bytes at 20 %: 79 blocks of 512 bytes, K = 10, M = 2, 8 stripes, 16 parity blocks.
constexpr std::size_t kCovered = 40000;

using testing_support::Built;

// The same seed and length go into each build, so two calls with equal settings protect the same
// bytes. Passing keys gives the sealed form of the area.
Built build(const RecConfig& c, const RecKeys* keys = nullptr) {
  return testing_support::build_area(c, kCovered, 11, keys);
}

// Runs the volume check with both repair and rewrite off and keeps only the damage map. Opening
// errors are passed on, so a caller can tell an area that did not open from one that is damaged.
sys::Result<DamageMap, RecError> scan(const RecConfig& c, const Bytes& file, const AreaLoc& loc,
                                      const RecKeys* keys = nullptr) {
  MemFile f;
  testing_support::fill(f, file);
  TestProgress progress;
  auto check = check_and_repair(c, f, loc, kCovered, keys, false, false, progress);
  if (!check) return sys::fail(check.error());
  return check->damage;
}

// XOR with a non-zero value changes the byte whatever it held. Flipping the same offset twice
// would restore it, so a row must not list an offset twice.
void flip(Bytes& file, std::uint64_t at) {
  file[at] ^= 0x5A;
}

TEST(OpenArea, FindsTheAreaFromEitherCopy) {
  const RecConfig c = testing_support::small_config();
  const Built b = build(c);
  const AreaKnown known{kCovered, b.section.len};
  const std::uint64_t copy2 = kCovered + b.section.info.layout.copy2_off;
  struct Row {
    const char* name;
    std::vector<std::uint64_t> flips;
    AreaLoc loc;
    bool opens, copy1_ok, copy2_ok;
  };
  // With a known location, either intact copy is enough, even when the first one is damaged near
  // its start. From the end, the start must come out of copy 2's header, so damage there fails the
  // open although copy 1 is intact. The last two rows leave the bytes alone and shift only the
  // location: one byte short, or one byte early.
  const Row rows[] = {
      {"intact", {}, known, true, true, true},
      {"copy 1 damaged", {kCovered + 10}, known, true, false, true},
      {"copy 1 length damaged", {kCovered + 1}, known, true, false, true},
      {"copy 2 damaged", {copy2 + 10}, known, true, true, false},
      {"both damaged", {kCovered + 10, copy2 + 10}, known, false, false, false},
      {"from the end", {}, AreaEndsAt{b.file.size()}, true, true, true},
      {"from the end, copy 1 damaged", {kCovered + 10}, AreaEndsAt{b.file.size()}, true, false, true},
      {"from the end, copy 2 damaged", {copy2 + 10}, AreaEndsAt{b.file.size()}, false, false, false},
      {"wrong length", {}, AreaKnown{kCovered, b.section.len - 1}, false, false, false},
      {"inside the protected bytes", {}, AreaKnown{kCovered - 1, b.section.len}, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes file = b.file;
    for (auto at : r.flips) flip(file, at);
    MemFile f;
    testing_support::fill(f, file);
    auto area = RecArea::open(c, f, r.loc, kCovered, nullptr);
    ASSERT_EQ(static_cast<bool>(area), r.opens);
    // Each refused row, whether from damage or a wrong location, must give this one message.
    if (!area) {
      EXPECT_EQ(area.error().display(), "обидві копії RecHeader пошкоджені або не відповідають архіву");
      continue;
    }
    EXPECT_EQ(area->start, kCovered);
    EXPECT_EQ(area->copy1_ok, r.copy1_ok);
    EXPECT_EQ(area->copy2_ok, r.copy2_ok);
    // The copies to write back are exactly the ones the build wrote.
    EXPECT_EQ(area->copy1, Bytes(b.file.begin() + kCovered, b.file.begin() + kCovered + 64));
    // The expected bytes come from the undamaged build, not from the flipped file. A row with a
    // damaged copy therefore proves that the area holds that copy as it was before the damage.
    EXPECT_EQ(area->copy2, Bytes(b.file.end() - 64, b.file.end()));
  }
}

TEST(OpenArea, RefusesAnotherCoveredLengthAndKeysFromTheEnd) {
  const RecConfig c = testing_support::small_config();
  const Built b = build(c);
  MemFile f;
  testing_support::fill(f, b.file);
  // The header records the covered length, and a caller's expectation that differs by one byte
  // refuses the area. Passing nullopt on the next line drops that comparison, and the same area
  // opens.
  EXPECT_FALSE(RecArea::open(c, f, AreaKnown{kCovered, b.section.len}, kCovered + 1, nullptr));
  EXPECT_TRUE(RecArea::open(c, f, AreaKnown{kCovered, b.section.len}, std::nullopt, nullptr));
  const testing_support::KeyedFixture keyed;
  // The file here holds a plain area that opens from its end without keys, so the refusal comes
  // from combining keys with an end-only location.
  auto refused = RecArea::open(c, f, AreaEndsAt{b.file.size()}, std::nullopt, &keyed.keys);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "прихований режим: відновлення потребує ключів");
}

TEST(OpenArea, KeyedCopiesOpenOnlyWithTheirKey) {
  const RecConfig c = testing_support::small_config();
  const testing_support::KeyedFixture keyed;
  const Built b = build(c, &keyed.keys);
  const AreaKnown known{kCovered, b.section.len};
  Bytes file = b.file;
  flip(file, kCovered + 30);  // copy 1 no longer opens
  MemFile f;
  testing_support::fill(f, file);
  auto area = RecArea::open(c, f, known, kCovered, &keyed.keys);
  ASSERT_TRUE(area);
  EXPECT_FALSE(area->copy1_ok);
  EXPECT_TRUE(area->copy2_ok);
  // A sealed copy takes 124 bytes in this configuration against 64 for a plain one. Copy 2 was not
  // damaged, so it must come back byte for byte as stored.
  EXPECT_EQ(area->copy2, Bytes(b.file.end() - 124, b.file.end()));
  // Copy 1 is sealed afresh: it opens to the same plaintext as the stored copy 2.
  EXPECT_EQ(*keyed.suite.open_recovery_header(keyed.rk, area->copy1),
            *keyed.suite.open_recovery_header(keyed.rk, area->copy2));

  const testing_support::KeyedFixture other(70);
  // Copy 2 is still intact in this file, so the wrong key alone causes this refusal. Without keys,
  // the sealed bytes must not pass for a plain header either.
  EXPECT_FALSE(RecArea::open(c, f, known, kCovered, &other.keys));
  EXPECT_FALSE(RecArea::open(c, f, known, kCovered, nullptr));
}

TEST(ScanArea, ReportsDamagedBlocksAndLostRanges) {
  const RecConfig c = testing_support::small_config();
  const Built b = build(c);
  const AreaLayout& l = b.section.info.layout;
  const std::uint64_t hashes = kCovered + l.hashes_off;
  const std::uint64_t parity = kCovered + l.parity_off;
  struct Row {
    const char* name;
    std::vector<std::uint64_t> flips;
    std::vector<std::uint64_t> data, parity;
    std::vector<std::uint64_t> unrecoverable;
    std::vector<ByteSpan> lost;
    std::uint64_t damaged_stripes;
  };
  // With 8 stripes, data block i and parity block i both belong to stripe i mod 8. Parity blocks 3
  // and 11 thus share stripe 3 with data blocks 3 and 11. In the merged row, blocks 62, 70 and 78
  // all fall in stripe 6, one more than M can restore. Block 78 starts at 39936, so its lost range
  // is only 64 bytes long.
  const Row rows[] = {
      {"intact", {}, {}, {}, {}, {}, 0},
      // Stripe 3 holds blocks 3, 11, 19, …; two damaged blocks are within M = 2.
      {"M in a stripe", {3 * 512 + 7, 11 * 512}, {3, 11}, {}, {}, {}, 1},
      {"data and parity", {3 * 512, parity + 3 * 512 + 100}, {3}, {3}, {}, {}, 1},
      // A third damaged block makes the stripe unrecoverable: its data blocks are lost.
      {"M + 1 in a stripe",
       {3 * 512, 11 * 512, parity + 11 * 512},
       {3, 11},
       {11},
       {3},
       {{3 * 512, 4 * 512}, {11 * 512, 12 * 512}},
       1},
      // Blocks 4 and 5 are neighbours in stripes 4 and 5: one merged range. Block 78 ends at
      // covered_len.
      {"merged and last",
       {4 * 512, 12 * 512, 20 * 512, 5 * 512, 13 * 512, 21 * 512, 78 * 512 + 5, 70 * 512, 62 * 512},
       {4, 5, 12, 13, 20, 21, 62, 70, 78},
       {},
       {4, 5, 6},
       {{4 * 512, 6 * 512}, {12 * 512, 14 * 512}, {20 * 512, 22 * 512}, {62 * 512, 63 * 512},
        {70 * 512, 71 * 512}, {78 * 512, kCovered}},
       3},
      // A damaged hash entry condemns its block although the block is intact.
      {"hash entry", {hashes + 9 * 16 + 3}, {9}, {}, {}, {}, 1},
  };
  // Several workers hash runs of blocks side by side; their findings must come out as one
  // worker's would, in block order.
  for (const Row& r : rows) {
    for (const std::uint64_t threads : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << r.name << ", " << threads << " threads");
      Bytes file = b.file;
      for (auto at : r.flips) flip(file, at);
      auto map = scan(testing_support::small_config(threads), file, AreaKnown{kCovered, b.section.len});
      ASSERT_TRUE(map) << map.error().display();
      EXPECT_EQ(map->damaged_data, r.data);
      EXPECT_EQ(map->damaged_parity, r.parity);
      EXPECT_EQ(map->unrecoverable_stripes, r.unrecoverable);
      EXPECT_EQ(map->lost, r.lost);
      EXPECT_EQ(map->damaged_stripes, r.damaged_stripes);
      std::uint64_t lost_bytes = 0;
      for (const auto& range : r.lost) lost_bytes += range.end - range.start;
      // The total must count real bytes, not whole blocks: the merged row gives three ranges of
      // 1024, two of 512 and one of 64, which is 4160.
      EXPECT_EQ(map->unrecoverable_bytes(), lost_bytes);
      EXPECT_EQ(map->read_failures, 0u);
    }
  }
}

TEST(ScanArea, UnreadableBlocksAreDamageNotErrors) {
  const Built b = build(testing_support::small_config());
  testing_support::FlakyFile f(b.file);
  // A single unreadable byte condemns its whole block: 600 lies in block 1, which spans 512 to
  // 1024.
  f.fail_reads(600, 601);  // data block 1
  const std::uint64_t hashes = kCovered + b.section.info.layout.hashes_off;
  f.fail_reads(hashes + 40 * 16, hashes + 40 * 16 + 1);  // the hash entry of block 40
  f.fail_reads(kCovered + b.section.info.layout.parity_off + 5 * 512, kCovered + b.section.info.layout.parity_off + 5 * 512 + 1);
  // One file serves both rounds, which works because a check without repair leaves it unchanged.
  for (const std::uint64_t threads : {1u, 8u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TestProgress progress;
    auto check = check_and_repair(testing_support::small_config(threads), f, AreaKnown{kCovered, b.section.len},
                                  kCovered, nullptr, false, false, progress);
    ASSERT_TRUE(check) << check.error().display();
    EXPECT_EQ(check->damage.damaged_data, (std::vector<std::uint64_t>{1, 40}));
    EXPECT_EQ(check->damage.damaged_parity, (std::vector<std::uint64_t>{5}));
    // Data block 1 and parity block 5 count as read failures. Block 40 itself is readable and only
    // its hash entry is not, so it is reported as damaged without adding to this number.
    EXPECT_EQ(check->damage.read_failures, 2u);
    EXPECT_FALSE(check->repair);
    // Progress counts whole blocks, including unreadable ones and the short last one: 95 blocks of
    // 512 bytes make 48640.
    EXPECT_EQ(progress.done(ProgressPhase::Scan), (79u + 16u) * 512u);
  }
}

// Cancelling must end the call with its own error, even with repair and rewrite requested, and not
// with a partial damage map.
TEST(ScanArea, CancelledBetweenBatches) {
  const RecConfig c = testing_support::small_config();
  const Built b = build(c);
  MemFile f;
  testing_support::fill(f, b.file);
  TestProgress progress(0);
  auto check = check_and_repair(c, f, AreaKnown{kCovered, b.section.len}, kCovered, nullptr, true, true, progress);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().display(), "операцію скасовано");
}

}  // namespace
}  // namespace core_recovery
