/*
 * Builds small volume files in memory and joins them, covering sets with tails, inconsistent sets,
 * files without tails and a single file whose tail is damaged. The volume helper produces a file
 * whose tail agrees with its contents, so a test breaks one thing at a time by passing a wrong
 * index, offset or flag, or by editing the bytes afterwards.
 */
#include "core-format/gather.hpp"

#include <gtest/gtest.h>

#include "core-format/archive_fixture.hpp"
#include "core-format/test_support.hpp"

namespace core_format::volume {
namespace {

using fixture::ByteVec;
using fixture::sources_of;

// A volume file: its slice, an optional recovery record, and its tail.
ByteVec volume(const ByteVec& slice, std::uint32_t index, std::uint64_t slice_off, bool last,
               std::uint64_t recovery_len = 0, std::uint8_t id = 1) {
  fixed::VolTail tail;
  tail.archive_id.fill(id);
  tail.volume_index = index;
  // The recovery flag follows the length, as join_tailed refuses a tail where the two disagree.
  tail.flags = (last ? fixed::VolTail::kLast : 0U) | (recovery_len != 0 ? fixed::VolTail::kHasRecovery : 0U);
  tail.slice_off = slice_off;
  tail.slice_len = slice.size();
  tail.recovery_len = recovery_len;
  ByteVec file = slice;
  // The filler differs from the slice bytes used here, so recovery data leaking into the stream
  // would be seen.
  file.resize(file.size() + recovery_len, 0xEE);
  const auto bytes = tail.encode();
  file.insert(file.end(), bytes.begin(), bytes.end());
  return file;
}

ByteVec read_all(const Concat& stream) {
  ByteVec out(stream.len());
  EXPECT_TRUE(stream.read_at(0, out));
  return out;
}

const Spec& spec() { return testing_support::shipped_spec(); }

TEST(Gather, JoinsVolumesGivenInAnyOrderAndNotesRecoveryRecords) {
  const ByteVec a(10, 'a'), b(7, 'b'), c(3, 'c');
  // Offsets count slice bytes only: 0, then 10, then 10 + 7 = 17. The 5 recovery bytes of the
  // first volume do not move the second.
  const auto v0 = volume(a, 0, 0, false, 5);
  const auto v1 = volume(b, 1, 10, false);
  const auto v2 = volume(c, 2, 17, true, 2);
  auto parts = gather_stream(sources_of({v2, v0, v1}), spec());
  ASSERT_TRUE(parts) << parts.error().display();
  EXPECT_EQ(read_all(parts->stream), (ByteVec{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'b', 'b', 'b',
                                             'b', 'b', 'b', 'b', 'c', 'c', 'c'}));
  ASSERT_EQ(parts->tails.size(), 3U);
  EXPECT_EQ(parts->tails[2].volume_index, 2U);
  // Volumes 0 and 2 have a recovery record, volume 1 has none. The areas come out in volume order
  // although the files were given as 2, 0, 1.
  EXPECT_EQ(parts->recovery, (std::vector<recovery::RecoveryArea>{{1, 0, 10, 10, 5, false}, {1, 2, 3, 3, 2, false}}));
  EXPECT_TRUE(parts->warnings.empty());
}

TEST(Gather, RefusesInconsistentSets) {
  const ByteVec s(8, 's');
  const auto v0 = volume(s, 0, 0, false);
  const auto v1 = volume(s, 1, 8, false);
  const auto v2 = volume(s, 2, 16, true);
  struct Row {
    std::string name;
    std::vector<ByteVec> files;
    std::string error;
  };
  ByteVec long_tail = v1;
  // Put at the front so that the last 64 bytes still decode as a tail. The file then has 73 bytes
  // where the tail accounts for 8 + 64 = 72.
  long_tail.insert(long_tail.begin(), 0);  // one byte more than the tail accounts for
  // Each row has to get past the checks that run before the one it aims at. In LastTooEarly, for
  // example, indexes and archive id are right, so only the flag on volume 1 can stop it.
  const std::vector<Row> rows = {
      {"NoFiles", {}, "томи не узгоджені: томів немає"},
      {"OtherArchive", {v0, volume(s, 1, 8, false, 0, 2), v2}, "томи не узгоджені: томи різних архівів"},
      {"Gap", {v2, v0}, "немає тому 1"},
      {"Repeat", {v0, v1, v1, v2}, "томи не узгоджені: том 1 повторюється"},
      {"HighestNotLast", {v1, v0}, "немає тому 2"},
      {"LastTooEarly", {v0, volume(s, 1, 8, true), v2}, "томи не узгоджені: том 1 позначено останнім"},
      {"SliceOffGap", {v0, volume(s, 1, 9, false), v2}, "томи не узгоджені: том 1: slice_off не продовжує попередній"},
      {"LengthsDisagree", {v0, long_tail, v2}, "томи не узгоджені: том 1: довжини VolTail не збігаються з файлом"},
      {"OneTailDamaged", {v0, fixture::content(100, 1), v2},
       "томи не узгоджені: VolTail тому №1 у переданому порядку пошкоджено"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parts = gather_stream(sources_of(row.files), spec());
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().display(), row.error);
  }
}

TEST(Gather, FilesWithoutTailsAreJoinedWholeInTheGivenOrder) {
  // One file is shorter than a tail and the other long enough but without one, so both ways of
  // having no tail are covered.
  const ByteVec a(100, 1), b(50, 2);
  auto parts = gather_stream(sources_of({b, a}), spec());
  ASSERT_TRUE(parts);
  ByteVec expected = b;
  expected.insert(expected.end(), a.begin(), a.end());
  EXPECT_EQ(read_all(parts->stream), expected);
  EXPECT_TRUE(parts->warnings.empty());
  EXPECT_TRUE(parts->tails.empty());
}

TEST(Gather, OneNormalFileWithDamagedTailLosesItsLast64Bytes) {
  // Only the magic is real and the rest is filler, which shows that the prologue need not decode
  // for the file to count as a normal one.
  ByteVec file(fixed::kPrologueMagic.begin(), fixed::kPrologueMagic.end());
  file.resize(200, 7);
  auto parts = gather_stream(sources_of({file}), spec());
  ASSERT_TRUE(parts);
  // 200 - 64 = 136.
  EXPECT_EQ(parts->stream.len(), 136U);
  EXPECT_EQ(parts->warnings, std::vector<OpenWarning>{error::open_warning::VolTailIgnored{}});
}

TEST(Gather, TailOfNeedsSixtyFourGoodBytes) {
  const auto file = volume(ByteVec(5, 1), 0, 0, true);
  EXPECT_TRUE(tail_of(MemoryAt(file)));
  // The file has 5 + 64 = 69 bytes; without its first 6 there are 63, one too few for a tail.
  EXPECT_FALSE(tail_of(MemoryAt(ByteVec(file.begin() + 6, file.end()))));
  // The last byte belongs to the check, so the magic still matches and the check is what fails.
  EXPECT_FALSE(tail_of(MemoryAt(testing_support::flipped(file, file.size() - 1, 1))));
}

}  // namespace
}  // namespace core_format::volume
