/*
 * Tests the streams by content and by the number and size of calls that reach the inner stream. A
 * counting source and a recording sink sit beneath the buffered classes, so that lost block reads
 * or wrongly split writes show up even when the bytes are right. The descriptor tests use real
 * pipes with more data than a pipe holds, which needs a consumer thread running during the writes.
 */
#include "sys/stream.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <numeric>
#include <thread>
#include <vector>

namespace {

std::vector<std::uint8_t> sequence(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 1
  // and byte 8192 is 32, so swapped or repeated blocks are noticed.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A memory source that counts the reads reaching it and fails some of them as interrupted.
class CountingReader final : public sys::ByteReader {
 public:
  explicit CountingReader(std::vector<std::uint8_t> bytes, int interruptions = 0)
      : bytes_(std::move(bytes)), inner_(bytes_), interruptions_(interruptions) {}
  sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // Counted before the interruption check, so failed reads are included.
    ++reads;
    if (interruptions_ > 0) {
      --interruptions_;
      return sys::fail(std::make_error_code(std::errc::interrupted));
    }
    return inner_.read(out);
  }
  int reads = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  // Views bytes_ and so must be declared after it: members are initialised in declaration order.
  sys::MemoryReader inner_;
  int interruptions_;
};

// A sink that keeps every write it receives as one piece.
class RecordingWriter final : public sys::ByteWriter {
 public:
  explicit RecordingWriter(std::vector<std::vector<std::uint8_t>>& writes) : writes_(writes) {}
  sys::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    writes_.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  sys::IoResult<void> flush() override { return {}; }

 private:
  // A reference, because the buffered writer owns and destroys this sink while the test goes on to
  // inspect the list.
  std::vector<std::vector<std::uint8_t>>& writes_;
};

TEST(BufferedReader, ReadsByteByByteWithOneInnerReadPerBlock) {
  // For 4500 bytes at capacity 1000, four full blocks, one of 500 and the read that returns 0 make
  // 6. At 128 KiB the whole input fits in one block, leaving 2.
  const struct {
    std::size_t capacity;
    std::size_t length;
    int reads;  // blocks and the end of input
  } cases[] = {
      {sys::kStreamBufferSize, 3 * sys::kStreamBufferSize + 100, 5},
      {1000, 4500, 6},
      {std::size_t{128} << 10, 3 * sys::kStreamBufferSize + 100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    const auto input = sequence(c.length);
    auto counting = std::make_unique<CountingReader>(input);
    // Kept before ownership moves into the reader; valid for as long as the reader lives.
    auto* inner = counting.get();
    sys::BufferedReader reader(std::move(counting), c.capacity);
    std::vector<std::uint8_t> got;
    std::uint8_t byte = 0;
    for (;;) {
      auto n = reader.read({&byte, 1});
      ASSERT_TRUE(n.has_value());
      if (*n == 0) break;
      got.push_back(byte);
    }
    EXPECT_EQ(got, input);
    EXPECT_EQ(inner->reads, c.reads);
  }
}

TEST(BufferedReader, LargeReadWhileEmptyBypassesTheBuffer) {
  const auto input = sequence(5 * sys::kStreamBufferSize);
  auto counting = std::make_unique<CountingReader>(input);
  auto* inner = counting.get();
  sys::BufferedReader reader(std::move(counting));
  std::vector<std::uint8_t> head(10);
  std::vector<std::uint8_t> rest(input.size() - head.size());
  ASSERT_EQ(sys::read_full(reader, head).value(), head.size());
  // The head took 10 of the 8192 buffered bytes. The first pass here gets the other 8182, and the
  // remaining 32768 exceed the buffer size, so they come in a single direct read. The span is then
  // full, and no read for the end of input follows.
  ASSERT_EQ(sys::read_full(reader, rest).value(), rest.size());
  std::vector<std::uint8_t> got = head;
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, input);
  // One block for the head and the rest of it, then one read for everything after it.
  EXPECT_EQ(inner->reads, 2);
}

TEST(ReadFull, RetriesInterruptedReadsAndStopsAtTheEnd) {
  sys::BufferedReader reader(std::make_unique<CountingReader>(sequence(100), 2));
  // Longer than the input, so read_full has to reach the end: two interrupted reads, one giving
  // 100 bytes and one giving 0.
  std::vector<std::uint8_t> out(150);
  auto got = sys::read_full(reader, out);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 100U);
  out.resize(100);
  EXPECT_EQ(out, sequence(100));
}

TEST(BufferedWriter, HoldsSmallWritesAndKeepsOrderAroundLargeOnes) {
  std::vector<std::vector<std::uint8_t>> writes;
  const auto big = sequence(3 * sys::kStreamBufferSize);
  const std::vector<std::uint8_t> small = {1, 2, 3};
  {
    sys::BufferedWriter writer(std::make_unique<RecordingWriter>(writes));
    ASSERT_TRUE(writer.write_all(small));
    ASSERT_TRUE(writer.write_all(small));
    EXPECT_TRUE(writes.empty());
    // The sink does not override write_both, so the default splits the call into two write_all
    // calls, which is why two entries appear.
    ASSERT_TRUE(writer.write_all(big));
    ASSERT_EQ(writes.size(), 2U);  // the held six bytes first, then the large write unchanged
    EXPECT_EQ(writes[0], (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(writes[1], big);
    ASSERT_TRUE(writer.write_all(small));
    ASSERT_TRUE(writer.flush());
    ASSERT_EQ(writes.size(), 3U);
    ASSERT_TRUE(writer.write_all(small));
  }
  ASSERT_EQ(writes.size(), 4U);  // the destructor sent the last one
  EXPECT_EQ(writes[3], small);
}

TEST(BufferedWriter, FillsBlocksBeforeSending) {
  // Pieces are not split across sends. At 8192, eight pieces make 8000 and the ninth does not fit
  // in the remaining 192; the last 4000 leave with flush(). At 2500, two pieces go out at a time.
  const struct {
    std::size_t capacity;
    std::vector<std::size_t> sizes;  // of the writes that reach the inner writer
  } cases[] = {
      {sys::kStreamBufferSize, {8000, 8000, 4000}},
      {2500, std::vector<std::size_t>(10, 2000)},
      {std::size_t{128} << 10, {20000}},
  };
  const std::vector<std::uint8_t> piece(1000, 0xAB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    // Declared before the writer, whose destructor still uses the sink that refers to it.
    std::vector<std::vector<std::uint8_t>> writes;
    sys::BufferedWriter writer(std::make_unique<RecordingWriter>(writes), c.capacity);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer.write_all(piece));
    ASSERT_TRUE(writer.flush());
    std::vector<std::size_t> sizes;
    for (const auto& write : writes) sizes.push_back(write.size());
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(FdStreams, CarryBytesThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  sys::FdReader reader{sys::UniqueFd(fds[0])};
  auto writer = std::make_unique<sys::FdWriter>(sys::UniqueFd(fds[1]));
  const auto input = sequence(200000);  // more than a pipe holds: the reader must run alongside
  // One byte of spare room makes read_full go on until the end of input, so surplus bytes would
  // change the count.
  std::vector<std::uint8_t> got(input.size() + 1);
  std::size_t received = 0;
  // A read error becomes 0 and fails the count check. `received` is read only after join(), which
  // makes the thread's write visible.
  std::thread consumer([&] { received = sys::read_full(reader, got).value_or(0); });
  ASSERT_TRUE(writer->write_all(input));
  writer.reset();  // closing the write end gives the reader its end of input
  consumer.join();
  ASSERT_EQ(received, input.size());
  got.resize(received);
  EXPECT_EQ(got, input);
}

TEST(FdStreams, HeldBytesAndALargeWriteLeaveTogetherInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  sys::FdReader reader{sys::UniqueFd(fds[0])};
  auto writer = std::make_unique<sys::BufferedWriter>(std::make_unique<sys::FdWriter>(sys::UniqueFd(fds[1])));
  const std::vector<std::uint8_t> head = {9, 8, 7};
  const auto big = sequence(300000);  // more than a pipe holds: the vectored write goes out in parts
  std::vector<std::uint8_t> expected = head;
  expected.insert(expected.end(), big.begin(), big.end());
  expected.insert(expected.end(), head.begin(), head.end());
  std::vector<std::uint8_t> got(expected.size() + 1);
  std::size_t received = 0;
  std::thread consumer([&] { received = sys::read_full(reader, got).value_or(0); });
  ASSERT_TRUE(writer->write_all(head));
  // The three held bytes are not sent on their own: this write is larger than the buffer, so both
  // ranges go to FdWriter::write_both, where partial writes must resume at the right offset.
  ASSERT_TRUE(writer->write_all(big));
  // The buffer is empty again, so these bytes are held until flush() and must arrive last.
  ASSERT_TRUE(writer->write_all(head));
  ASSERT_TRUE(writer->flush());
  writer.reset();
  consumer.join();
  ASSERT_EQ(received, expected.size());
  got.resize(received);
  EXPECT_EQ(got, expected);
}

TEST(FdStreams, ReadErrorsCarryTheSystemError) {
  // Reading from descriptor -1 fails with EBADF, which is not an interruption and so must come
  // back at once as an error, not as an end of input.
  sys::FdReader reader{sys::UniqueFd(-1)};
  std::uint8_t byte = 0;
  auto got = reader.read({&byte, 1});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), std::errc::bad_file_descriptor);
}

}  // namespace
