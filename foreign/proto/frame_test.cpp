// The frame layer over real streams: the layout of what write_frame sends, and frames up to the
// limit carried through a pipe by the buffered streams both programs use.

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <thread>

#include "foreign/proto/frame.hpp"
#include "foreign/proto/test_support.hpp"

namespace foreign::proto {
namespace {

using namespace testing;

constexpr std::uint64_t kFrameMax = 1048576;

TEST(ProtoFrame, WritesIdAndLengthVarintsBeforeTheValueWithoutFlushing) {
  auto memory = std::make_unique<sys::MemoryWriter>();
  // The BufferedWriter takes over the memory writer, so this plain pointer is valid just as long
  // as `out` exists.
  const auto* sink = memory.get();
  sys::BufferedWriter out(std::move(memory));
  const ByteVec value(200, 0x11);
  ASSERT_TRUE(write_frame(out, 0x80, value));
  EXPECT_TRUE(sink->bytes().empty());
  ASSERT_TRUE(out.flush());
  ASSERT_EQ(sink->bytes().size(), 204U);
  // Id 0x80 needs two varint bytes, 80 01, and length 200 is C8 01; with the 200 value bytes that
  // makes 204.
  EXPECT_EQ(to_hex(ByteVec(sink->bytes().begin(), sink->bytes().begin() + 4)), "80 01 C8 01");
}

TEST(ProtoFrame, FramesUpToTheLimitCrossAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  sys::BufferedReader reader(std::make_unique<sys::FdReader>(sys::UniqueFd(fds[0])));
  // Includes an empty value, the sizes around 8192 and the limit itself; the 7 after it shows that
  // the stream is still in step.
  const std::vector<std::size_t> sizes = {0, 1, 8191, 8192, 8193, 300000, kFrameMax, 7};
  // 31 is odd, so the bytes repeat only every 256 places and a shifted value shows; the seed tells
  // frames apart.
  auto pattern = [](std::size_t size, std::size_t seed) {
    ByteVec bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return bytes;
  };
  // The writer owns the pipe's write end, so the reader sees the end of input once this thread is
  // done.
  std::thread producer([&] {
    sys::BufferedWriter out(std::make_unique<sys::FdWriter>(sys::UniqueFd(fds[1])));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (!write_frame(out, 0x06 + i, pattern(sizes[i], i))) return;
    }
    (void)out.flush();
  });
  // Read everything before judging, so the writing thread never waits on a full pipe.
  std::vector<Frame> frames;
  // Kept for later, because an ASSERT inside the loop would return while the thread is still
  // joinable, and its destructor would end the program.
  std::optional<ProtoError> failure;
  for (;;) {
    auto frame = read_frame(reader, kFrameMax);
    if (!frame) {
      failure = frame.error();
      ByteVec rest(65536);
      // Drains the rest unparsed, or join() could wait for a producer stuck on a full pipe.
      while (reader.read(rest).value_or(0) > 0) {
      }
      break;
    }
    if (!*frame) break;
    frames.push_back(std::move(**frame));
  }
  producer.join();
  ASSERT_FALSE(failure.has_value()) << failure->display();
  ASSERT_EQ(frames.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].id, 0x06 + i);
    EXPECT_TRUE(frames[i].value == pattern(sizes[i], i));
  }
}

TEST(ProtoFrame, ReusedStorageHoldsExactlyEachFramesValue) {
  auto memory = std::make_unique<sys::MemoryWriter>();
  const auto* sink = memory.get();
  // 4096 and 4097 lie on either side of kFrameStorageFrom, and short values follow long ones.
  const std::vector<std::size_t> sizes = {300000, 7, 5000, 4096, 4097, kFrameMax, 300000, 1};
  auto pattern = [](std::size_t size, std::size_t seed) {
    ByteVec bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
  };
  sys::BufferedWriter out(std::move(memory));
  for (std::size_t i = 0; i < sizes.size(); ++i) ASSERT_TRUE(write_frame(out, 0x06, pattern(sizes[i], i)));
  ASSERT_TRUE(out.flush());
  const ByteVec stream(sink->bytes().begin(), sink->bytes().end());
  sys::MemoryReader reader(stream);
  // Stale bytes of an earlier, longer value must never show through a shorter one.
  ByteVec storage(2 * kFrameMax, 0xEE);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    // Starts at twice the limit or more, so no value here forces the storage to grow.
    const auto before = storage.capacity();
    auto frame = read_frame(reader, kFrameMax, storage);
    ASSERT_TRUE(frame && *frame);
    EXPECT_TRUE((*frame)->value == pattern(sizes[i], i));
    if (sizes[i] > 4096) {
      // An unchanged capacity shows that the allocation moved into the frame and was not replaced.
      EXPECT_EQ((*frame)->value.capacity(), before);
      EXPECT_TRUE(storage.empty());
      storage = std::move((*frame)->value);  // handed back, as a reader done with it does
    } else {
      EXPECT_EQ(storage.capacity(), before);  // a small value leaves the storage alone
    }
  }
  auto end = read_frame(reader, kFrameMax, storage);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(ProtoFrame, ReadFailureIsAChannelError) {
  // Descriptor -1 makes the very first read fail.
  sys::FdReader reader{sys::UniqueFd(-1)};
  auto frame = read_frame(reader, kFrameMax);
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().kind(), ProtoError::Kind::Io);
  // The expected message is taken from the library, since its wording differs between platforms.
  EXPECT_EQ(frame.error().display(), "канал: " + std::make_error_code(std::errc::bad_file_descriptor).message());
}

}  // namespace
}  // namespace foreign::proto
