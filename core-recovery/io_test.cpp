/*
 * Tests the three positional readers and writers at their edges: the exact end, one byte beyond
 * it, and offsets whose sum with the size overflows. Memory areas are checked for unchanged
 * content after a refusal, and the growable file also for parallel writers. The descriptor tests
 * use a real temporary file and an invalid descriptor. A final table fixes the text of the
 * recovery errors.
 */
#include "core-recovery/io.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits>
#include <thread>
#include <vector>

#include "core-recovery/error.hpp"

namespace core_recovery {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MemFile, GrowsWithZerosAndRefusesReadsPastTheEnd) {
  MemFile file;
  ASSERT_TRUE(file.write_at(10, Bytes{1, 2, 3}));
  Bytes expected(13, 0);
  expected[10] = 1;
  expected[11] = 2;
  expected[12] = 3;
  EXPECT_EQ(file.contents(), expected);

  Bytes four(4);
  // The file has 13 bytes, so four bytes from offset 10 would end at 14, while three end exactly
  // at 13.
  const auto past_end = file.read_at(10, four);
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().kind, IoErrorKind::UnexpectedEof);
  Bytes three(3);
  ASSERT_TRUE(file.read_at(10, three));
  EXPECT_EQ(three, (Bytes{1, 2, 3}));
  EXPECT_FALSE(file.read_at(std::numeric_limits<std::uint64_t>::max(), three));

  ASSERT_TRUE(file.write_at(20, Bytes{}));  // an empty write past the end still extends
  EXPECT_EQ(file.size(), 20u);
}

TEST(MemFile, OverflowingWriteFailsAndChangesNothing) {
  MemFile file;
  ASSERT_TRUE(file.write_at(0, Bytes{9, 9}));
  // The end would be 2^64 + 1, which does not fit in 64 bits; a wrapped sum of 1 would look as if
  // it lay inside the file.
  const auto r = file.write_at(std::numeric_limits<std::uint64_t>::max() - 1, Bytes{1, 2, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "зсув завеликий");
  EXPECT_EQ(file.contents(), (Bytes{9, 9}));
}

TEST(MemFile, ConcurrentWritersOfDisjointPiecesAllLand) {
  MemFile file;
  {
    // The inner scope matters: jthread joins in its destructor, so all writers have finished
    // before the content is read.
    std::vector<std::jthread> workers;
    for (std::uint8_t w = 0; w < 4; ++w) {
      workers.emplace_back([&file, w] {
        for (std::uint64_t piece = 0; piece < 50; ++piece) {
          // Each worker owns every fourth 16-byte block. Worker 1 at piece 2 writes block 9,
          // offset 144, and the check below finds 9 % 4 = 1 there. Blocks are written in no fixed
          // order, so the file may grow past pieces that are filled in later.
          ASSERT_TRUE(file.write_at((piece * 4 + w) * 16, Bytes(16, w)));
        }
      });
    }
  }
  const Bytes all = file.contents();
  ASSERT_EQ(all.size(), 200u * 16);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], (i / 16) % 4) << i;
}

TEST(AreaBuffer, StartsZeroedAndRefusesWhatLiesPastItsLength) {
  AreaBuffer area(64);
  EXPECT_EQ(Bytes(area.bytes().begin(), area.bytes().end()), Bytes(64, 0));
  ASSERT_TRUE(area.write_at(60, Bytes{1, 2, 3, 4}));
  Bytes four(4);
  ASSERT_TRUE(area.read_at(60, four));
  EXPECT_EQ(four, (Bytes{1, 2, 3, 4}));

  // Each refused write leaves every byte as it was: the buffer never grows.
  const Bytes before(area.bytes().begin(), area.bytes().end());
  // The first range ends one byte too far at 65, the second starts right at the end, and the third
  // overflows the sum. The reads use the four-byte buffer whatever the listed length, and are out
  // of range at each offset too.
  const std::pair<std::uint64_t, std::size_t> refused[] = {
      {61, 4}, {64, 1}, {std::numeric_limits<std::uint64_t>::max() - 1, 3}};
  for (const auto& [offset, len] : refused) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(area.write_at(offset, Bytes(len, 7)));
    const auto past = area.read_at(offset, four);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().kind, IoErrorKind::UnexpectedEof);
  }
  EXPECT_EQ(Bytes(area.bytes().begin(), area.bytes().end()), before);
  EXPECT_TRUE(AreaBuffer(0).bytes().empty());
}

class FileAtTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X characters in place, so the name has to be a writable array. The file
    // is unlinked straight after opening and lives only as long as its descriptor.
    char name[] = "/tmp/kx-recovery-XXXXXX";
    fd_ = ::mkstemp(name);
    ASSERT_GE(fd_, 0);
    ::unlink(name);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, in which case fd_ is still negative.
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_ = -1;
};

TEST_F(FileAtTest, ReadsBackWhatWasWrittenAndFailsAcrossTheEnd) {
  const FileAt file(fd_);
  ASSERT_TRUE(file.write_at(5, Bytes{1, 2, 3, 4}));
  Bytes got(4);
  ASSERT_TRUE(file.read_at(5, got));
  EXPECT_EQ(got, (Bytes{1, 2, 3, 4}));
  Bytes across(6);
  // The file ends at 9 and the read wants bytes 5 to 10. Four bytes arrive first and the next call
  // returns zero, which must become an error, not a short success.
  const auto r = file.read_at(5, across);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(r.error().display(), "failed to fill whole buffer");
}

TEST(FileAt, ReportsTheSystemError) {
  // Descriptor -1 is never open, so the system itself answers with EBADF, and that number must
  // reach the caller unchanged.
  const FileAt closed(-1);
  Bytes buffer(4);
  const auto r = closed.read_at(0, buffer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::Os);
  EXPECT_EQ(r.error().errno_value, EBADF);
  EXPECT_FALSE(closed.write_at(0, buffer));
}

TEST(RecError, DisplaysTheDiagnostics) {
  // The texts are compared in full, including the empty preset list printed as [] and tag 127
  // printed in hexadecimal as 0x7F.
  const std::pair<RecError, const char*> cases[] = {
      {RecError::not_preset(7, {0, 1, 3, 5, 10, 20}), "відсоток відновлення 7 не з пресетів реєстру [0, 1, 3, 5, 10, 20]"},
      {RecError::not_preset(7, {}), "відсоток відновлення 7 не з пресетів реєстру []"},
      {RecError::unknown_critical(127), "RecHeader: невідомий критичний тег 0x7F"},
      {RecError::io_failure("читання даних", 65536, IoError::unexpected_eof("failed to fill whole buffer")),
       "читання даних: зсув 65536: failed to fill whole buffer"},
      {RecError::variant(2), "варіант Reed\u2013Solomon 2 не підтримується"},
      {RecError::parity_short(3, 1), "томи парності: втрачено 3, цілих томів парності 1"},
      {RecError::registry_mismatch("x"), "реєстр не узгоджений з відновленням: x"},
      {RecError::both_copies(), "обидві копії RecHeader пошкоджені або не відповідають архіву"},
      {RecError::hidden_needs_keys(), "прихований режим: відновлення потребує ключів"},
      {RecError::cancelled(), "операцію скасовано"},
      {RecError::worker_panic(), "потік обробки завершився аварійно"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace core_recovery
