/*
 * Builds recovery areas over in-memory files and checks their bytes against values worked out
 * apart from the builder. Tests of finished areas go through build_behind, which stores the data,
 * has append_section write the area right behind it and returns the whole file, so positions in
 * the area count from data.size(). A plain area is checked for layout, hashes and parity, a keyed
 * one against a plain area of the same data. The other tests call append_section directly, because
 * they expect an error or no area at all.
 */
#include "core-recovery/build.hpp"

#include <gtest/gtest.h>

#include <array>

#include "core-crypto/hash.hpp"
#include "core-recovery/area.hpp"
#include "core-recovery/header.hpp"
#include "core-recovery/work_test_support.hpp"

namespace core_recovery {
namespace {

using testing_support::Bytes;
using testing_support::random_bytes;
using testing_support::TestProgress;

RecConfig shipped(std::uint64_t threads = 8) {
  RecConfig c = *RecConfig::create(testing_support::shipped_sources());
  c.threads = threads;
  c.mem_budget = 1 << 20;
  return c;
}

// Builds the area of `data` right behind it; returns the whole file.
Bytes build_behind(const RecConfig& c, const Bytes& data, std::uint8_t pct, const RecKeys* keys = nullptr,
                   std::optional<Section>* section = nullptr) {
  // The data's length serves as both covered_len and offset, so the area starts at the first byte
  // after the data. A failed build is only a non-fatal EXPECT and leaves *section untouched, so
  // callers that pass one assert on it before reading it.
  MemFile file;
  testing_support::fill(file, data);
  TestProgress progress;
  auto built = append_section(c, file, data.size(), pct, keys, data.size(), progress);
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  if (section != nullptr && built) *section = *built;
  return file.contents();
}

// Recomputes a table entry without build::block_hash, so a mistake there can't confirm itself. The
// block must come in full and already zero-filled; index 34 is appended as the byte 34 and seven
// zeros.
Bytes expected_hash(std::span<const std::uint8_t> block, std::uint64_t index) {
  Bytes input(block.begin(), block.end());
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
  const auto digest = core_crypto::hash::hash(input);
  return {digest.begin(), digest.begin() + 16};
}

// Blocks of 31488 bytes split 1 MiB into 33 full ones and a last one with 9472 real bytes: 34 data
// blocks in one stripe, with two parity blocks. The area is 64 + 36·16 + 2·31488 + 64 = 63680
// bytes: header copy, hash table, parity, header copy.
TEST(BuildArea, OneMebibyteAtThreePercent) {
  const RecConfig c = shipped();
  const Bytes data = random_bytes(1 << 20, 1);
  std::optional<Section> section;
  const Bytes file = build_behind(c, data, 3, nullptr, &section);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->offset, data.size());
  EXPECT_EQ(section->len, 63680u);
  EXPECT_EQ(section->info.geometry, (Geometry{34, 1 << 20, 31488, 34, 2}));
  EXPECT_EQ(section->info.stripes, 1u);
  EXPECT_EQ(section->info.parity_blocks, 2u);
  ASSERT_EQ(file.size(), data.size() + 63680);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin()));  // protected bytes untouched

  // The two copies mirror each other: the first is a 4-byte length followed by 60 header bytes,
  // the last is the same 60 bytes followed by the length, so the header can be read from either
  // end.
  const auto area = std::span(file).subspan(data.size());
  const Bytes len_le = {60, 0, 0, 0};
  EXPECT_TRUE(std::equal(len_le.begin(), len_le.end(), area.begin()));
  EXPECT_TRUE(std::equal(len_le.begin(), len_le.end(), area.end() - 4));
  EXPECT_TRUE(std::equal(area.begin() + 4, area.begin() + 64, area.end() - 64));

  // 36 hash entries: every data block (the last one zero-filled) and both parity blocks.
  Bytes block(31488);
  for (std::uint64_t i = 0; i < 36; ++i) {
    SCOPED_TRACE(i);
    std::fill(block.begin(), block.end(), 0);
    if (i < 34) {
      const std::size_t start = i * 31488, end = std::min<std::size_t>(start + 31488, data.size());
      std::copy(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(end),
                block.begin());
    } else {
      // Parity starts at 64 + 576 = 640. Entry 34 is the block there and entry 35 the one at
      // 32128, which ends at 63616, where the last header copy begins.
      const auto parity = area.subspan(64 + 576 + (i - 34) * 31488, 31488);
      std::copy(parity.begin(), parity.end(), block.begin());
    }
    const auto stored = area.subspan(64 + i * 16, 16);
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), expected_hash(block, i));
  }
}

TEST(BuildArea, SingleParityBlockIsTheXorOfTheStripe) {
  // 1 % of five 4 KiB blocks asks for one parity block: the XOR of all five, the last one
  // zero-filled past the protected bytes.
  const RecConfig c = shipped();
  const Bytes data = random_bytes(5 * 4096 - 100, 2);
  std::optional<Section> section;
  const Bytes file = build_behind(c, data, 1, nullptr, &section);
  ASSERT_TRUE(section);
  ASSERT_EQ(section->info.geometry, (Geometry{5, data.size(), 4096, 5, 1}));
  Bytes xored(4096, 0);
  // Byte i belongs at position i % 4096 of its block. The 100 bytes missing from the last block
  // are simply not XORed in, which equals XORing zeros.
  for (std::size_t i = 0; i < data.size(); ++i) xored[i % 4096] ^= data[i];
  const auto parity = std::span(file).subspan(data.size() + section->info.layout.parity_off, 4096);
  EXPECT_EQ(Bytes(parity.begin(), parity.end()), xored);
}

// Threads and budget may change how the work is divided but not one byte of the result, so each
// shape is compared with a one-thread reference. The budgets go from far above the data size down
// to 64 bytes.
TEST(BuildArea, WorkersAndPieceSizesDoNotChangeTheArea) {
  const Bytes data = random_bytes(40000, 3);
  const Bytes reference = build_behind(testing_support::small_config(1), data, 20);
  const std::pair<std::uint64_t, std::uint64_t> shapes[] = {{8, 1 << 30}, {8, 4096}, {3, 700}, {1, 64}};
  for (const auto& [threads, budget] : shapes) {
    SCOPED_TRACE(testing::Message() << threads << " threads, budget " << budget);
    EXPECT_EQ(build_behind(testing_support::small_config(threads, budget), data, 20), reference);
  }
}

TEST(BuildArea, NothingToProtectWritesNothing) {
  const RecConfig c = shipped();
  for (const auto& [len, pct] : {std::pair<std::size_t, std::uint8_t>{0, 3}, {1000, 0}}) {
    MemFile file;
    testing_support::fill(file, Bytes(len, 7));
    TestProgress progress;
    auto built = append_section(c, file, len, pct, nullptr, len, progress);
    ASSERT_TRUE(built);
    EXPECT_FALSE(*built);
    EXPECT_EQ(file.size(), len);
  }
}

TEST(BuildArea, RefusesAnAreaOverTheProtectedBytes) {
  const RecConfig c = shipped();
  MemFile file;
  testing_support::fill(file, Bytes(1000, 7));
  TestProgress progress;
  // Offset 999 is the closest possible overlap with 1000 protected bytes. The refusal has to come
  // before anything is hashed or written, which the size and progress checks below confirm.
  auto built = append_section(c, file, 1000, 3, nullptr, 999, progress);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().display(), "геометрія відновлення: область за зсувом 999 перекриває захищені байти [0, 1000)");
  EXPECT_EQ(file.size(), 1000u);
  EXPECT_EQ(progress.done(ProgressPhase::HashData), 0u);
}

TEST(BuildArea, UnreadableDataNamesItsBlock) {
  const RecConfig c = testing_support::small_config();
  testing_support::FlakyFile file(random_bytes(5000, 4));
  file.fail_reads(2100, 2101);
  TestProgress progress;
  auto built = append_section(c, file, 5000, 20, nullptr, 5000, progress);
  ASSERT_FALSE(built);
  // 512-byte blocks: byte 2100 lies in block 4, which starts at 2048.
  EXPECT_EQ(built.error().display(), "читання даних: зсув 2048: Input/output error (os error 5)");
}

// Wherever a build is cancelled, neither header copy exists afterwards, so the area never
// opens.
TEST(BuildArea, CancelledBuildLeavesNoHeaderCopy) {
  const RecConfig c = testing_support::small_config(4, 4096);
  const Bytes data = random_bytes(40000, 5);
  // Polls: 79 data blocks, then encoding tasks, then 16 parity blocks.
  for (long polls : {0L, 40L, 79L, 85L, 100L}) {
    // 40000 bytes make 79 blocks of 512, so 0 and 40 cancel during data hashing, 79 at the first
    // poll after it, and 85 and 100 later still.
    SCOPED_TRACE(polls);
    MemFile file;
    testing_support::fill(file, data);
    TestProgress progress(polls);
    auto built = append_section(c, file, data.size(), 20, nullptr, data.size(), progress);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, RecErrorKind::Cancelled);
    auto plan = *plan_section(c, data.size(), 20, false);
    auto opened = RecArea::open(c, file, AreaKnown{data.size(), plan->area_len}, std::nullopt, nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, RecErrorKind::BothCopies);
    // Nothing at all where the copies go.
    const Bytes all = file.contents();
    const std::size_t copy2 = data.size() + plan->area_len - 64;
    // A build that stopped early may leave the file too short to reach a copy's place, and that
    // passes too. One byte is enough for the first copy, since a written one would begin with its
    // length, whose low byte isn't zero.
    EXPECT_TRUE(all.size() <= data.size() || all[data.size()] == 0);
    EXPECT_TRUE(all.size() <= copy2 || std::all_of(all.begin() + static_cast<std::ptrdiff_t>(copy2), all.end(),
                                                    [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(BuildArea, KeyedAreaShowsNothingPlain) {
  const RecConfig c = testing_support::small_config(2);
  const testing_support::KeyedFixture keyed;
  const Bytes data = random_bytes(10000, 6);
  std::optional<Section> plain_section, keyed_section;
  const Bytes plain = build_behind(c, data, 10, nullptr, &plain_section);
  const Bytes hidden = build_behind(c, data, 10, &keyed.keys, &keyed_section);
  ASSERT_TRUE(plain_section && keyed_section);
  EXPECT_EQ(keyed_section->info.layout.copy_len, 124u);
  EXPECT_EQ(keyed_section->len, plain_section->len + 2 * 60);
  // Hash table and parity are the plain ones under a keystream: no 16-byte run in common.
  const auto plain_body = std::span(plain).subspan(data.size() + 64, plain_section->len - 128);
  // Two sealed copies take 2·124 = 248 bytes against 2·64 = 128 plain ones. What lies between them
  // has equal length in both files, since a keystream adds no bytes.
  const auto hidden_body = std::span(hidden).subspan(data.size() + 124, keyed_section->len - 248);
  ASSERT_EQ(plain_body.size(), hidden_body.size());
  for (std::size_t i = 0; i + 16 <= plain_body.size(); i += 16) {
    EXPECT_FALSE(std::equal(plain_body.begin() + static_cast<std::ptrdiff_t>(i),
                            plain_body.begin() + static_cast<std::ptrdiff_t>(i + 16),
                            hidden_body.begin() + static_cast<std::ptrdiff_t>(i)))
        << "at " << i;
  }
  // The two sealed copies differ (fresh nonces) and both open to the same plaintext.
  const auto copy1 = std::span(hidden).subspan(data.size(), 124);
  const auto copy2 = std::span(hidden).last(124);
  EXPECT_FALSE(std::equal(copy1.begin(), copy1.end(), copy2.begin()));
  auto open1 = keyed.suite.open_recovery_header(keyed.rk, copy1);
  auto open2 = keyed.suite.open_recovery_header(keyed.rk, copy2);
  ASSERT_TRUE(open1 && open2);
  EXPECT_EQ(*open1, *open2);
  // The plaintext is the 60 bytes of a plain header plus 24 more. Sealing therefore accounts for
  // the other 40 of a copy's 124 bytes.
  EXPECT_EQ(open1->size(), 60u + 24u);
}

}  // namespace
}  // namespace core_recovery
