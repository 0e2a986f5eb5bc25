/*
 * Checks the sources' range rules at their edges: a read ending exactly at the end, one byte
 * beyond it, and positions near UINT64_MAX whose sum would overflow. Byte values count upwards
 * from a different start in each source, so a wrong offset or a wrong part shows in the result.
 * The joined stream is built once by a fixture that several tests use, while the file test works
 * on a real temporary file.
 */
#include "core-format/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace core_format {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Bytes in memory; counts the reads that reach it.
class MemAt final : public ReadAt {
 public:
  explicit MemAt(ByteVec bytes) : bytes_(std::move(bytes)) {}
  IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override {
    // Counted before the range check, so refused reads count too; the counter is mutable because
    // read_at is const.
    ++reads;
    return bytes_.read_at(position, out);
  }
  [[nodiscard]] std::uint64_t len() const override { return bytes_.len(); }
  mutable int reads = 0;

 private:
  MemoryAt bytes_;
};

ByteVec iota(std::size_t n, std::uint8_t first) {
  ByteVec v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// IoError compares kind, code and text, so equality with this value means exactly the out-of-range
// error, not merely the same kind.
IoError eof() { return IoError::out_of_range(); }

struct ThreeParts {
  std::shared_ptr<MemAt> a = std::make_shared<MemAt>(iota(10, 0));
  std::shared_ptr<MemAt> b = std::make_shared<MemAt>(iota(4, 100));
  std::shared_ptr<MemAt> c = std::make_shared<MemAt>(iota(8, 200));
  Concat joined;
  // The pushes give a total of 10 + 0 + 5 = 15. The middle slice is empty and takes no place, so
  // the third source starts at joined position 10.
  ThreeParts() {
    EXPECT_TRUE(joined.push(a, 0, 10));
    EXPECT_TRUE(joined.push(b, 1, 0));
    EXPECT_TRUE(joined.push(c, 3, 5));  // bytes 203 … 207
  }
};

TEST(Concat, JoinsPartsAndSkipsEmptyOnes) {
  ThreeParts f;
  EXPECT_EQ(f.joined.len(), 15u);
  EXPECT_EQ(f.joined.parts().size(), 2u);
  struct Case { std::uint64_t position; std::size_t n; sys::Result<ByteVec, IoError> expected; };
  // An empty read at 15 is allowed, while one byte there is not. Four bytes from 12 would end at
  // 16, so the whole read is refused, not shortened.
  const std::vector<Case> cases = {
      {8, 4, ByteVec{8, 9, 203, 204}},
      {0, 15, ByteVec{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 203, 204, 205, 206, 207}},
      {10, 5, ByteVec{203, 204, 205, 206, 207}},
      {14, 1, ByteVec{207}},
      {15, 0, ByteVec{}},
      {15, 1, sys::fail(eof())},
      {12, 4, sys::fail(eof())},
      {UINT64_MAX, 2, sys::fail(eof())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "+" << c.n);
    // No expected result contains 0xEE, so a byte that the read left unwritten would be noticed.
    ByteVec out(c.n, 0xEE);
    auto read = f.joined.read_at(c.position, out);
    // Must stop here on a mismatch, because the branches below open both results on the assumption
    // that they agree.
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(out, *c.expected);
    } else {
      EXPECT_EQ(read.error().display(), "читання за межами джерела");
      EXPECT_EQ(read.error().kind(), IoError::Kind::UnexpectedEof);
    }
  }
}

TEST(Concat, EmptyReadTouchesNoSource) {
  ThreeParts f;
  ByteVec none;
  ASSERT_TRUE(f.joined.read_at(5, none));
  // The second source is left out, since its empty slice was never stored.
  EXPECT_EQ(f.a->reads + f.c->reads, 0);
}

TEST(Concat, RefusedPushLeavesItUnchanged) {
  ThreeParts f;
  auto ten = std::make_shared<MemAt>(iota(10, 0));
  struct Case { const char* what; std::uint64_t offset; std::uint64_t len; };
  // The first range would end at 11 in a ten-byte source, and the second has an end that does not
  // fit in 64 bits.
  const std::vector<Case> cases = {
      {"past the source's end", 5, 6},
      {"offset overflows", UINT64_MAX, 2},
      {"length overflows the total", 0, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(f.joined.push(ten, c.offset, c.len));
    EXPECT_EQ(f.joined.len(), 15u);
    EXPECT_EQ(f.joined.parts().size(), 2u);
  }
  EXPECT_EQ(ten.use_count(), 1);  // no refused push keeps a reference
}

TEST(Window, BoundsAndReads) {
  EXPECT_NE(Window::create(std::make_unique<MemAt>(iota(10, 0)), 0, 10), nullptr);
  EXPECT_EQ(Window::create(std::make_unique<MemAt>(iota(10, 0)), 0, 11), nullptr);
  EXPECT_EQ(Window::create(std::make_unique<MemAt>(iota(10, 0)), UINT64_MAX, 2), nullptr);
  auto window = Window::create(std::make_unique<MemAt>(iota(10, 0)), 3, 4);
  ByteVec out(2);
  ASSERT_TRUE(window->read_at(2, out));
  EXPECT_EQ(out, (ByteVec{5, 6}));
  // Two bytes from 3 end at 5, past the window's four, even though the source beneath has more
  // bytes there.
  EXPECT_EQ(window->read_at(3, out).error(), eof());
}

TEST(MemoryAt, ReadsWithinItsBytesAndRefusesBeyond) {
  auto shared = std::make_shared<const ByteVec>(iota(10, 0));
  const MemoryAt memory(shared);
  EXPECT_EQ(memory.len(), 10u);
  ByteVec out(3);
  ASSERT_TRUE(memory.read_at(7, out));
  EXPECT_EQ(out, (ByteVec{7, 8, 9}));
  EXPECT_EQ(memory.read_at(8, out).error(), eof());
  EXPECT_EQ(memory.read_at(UINT64_MAX, out).error(), eof());
  // An empty span at the exact end is a valid read, even though no byte exists at position 10.
  EXPECT_TRUE(memory.read_at(10, std::span<std::uint8_t>()));
  EXPECT_EQ(shared.use_count(), 2);  // shares the bytes rather than copying them
  EXPECT_EQ(MemoryAt(std::shared_ptr<const ByteVec>()).len(), 0u);
}

TEST(ReadVec, LengthLimitComesBeforeTheRange) {
  MemAt ten(iota(10, 0));
  // Both rules are broken here, 100 being above 99 and 50 lying past ten bytes, so the error shows
  // which check ran first.
  EXPECT_EQ(read_vec(ten, 50, 100, 99).error().display(), "довжина понад межу");
  EXPECT_EQ(read_vec(ten, 50, 100, 99).error().kind(), IoError::Kind::InvalidData);
  EXPECT_EQ(read_vec(ten, 5, 6, 99).error(), eof());
  EXPECT_EQ(read_vec(ten, UINT64_MAX, 1, 99).error(), eof());
  // A length equal to the limit is still accepted.
  EXPECT_EQ(read_vec(ten, 8, 2, 2).value(), (ByteVec{8, 9}));
}

TEST(FileAt, KeepsTheLengthItWasMadeWith) {
  // The process id keeps test processes running at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("kx-fileat-" + std::to_string(getpid()));
  // The temporary stream closes at the end of the statement, so the digits are written out before
  // the file is opened for reading.
  std::ofstream(path, std::ios::binary) << "0123456789";
  auto file = FileAt::create(sys::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  ASSERT_TRUE(file);
  std::ofstream(path, std::ios::binary | std::ios::app) << "abc";
  ByteVec out(3);
  ASSERT_TRUE(file->read_at(7, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "789");
  // The file now holds 13 bytes, but a read ending at 11 is still measured against the recorded
  // 10.
  EXPECT_EQ(file->read_at(8, out).error(), eof());
  EXPECT_EQ(file->len(), 10u);
  std::filesystem::remove(path);
  // fstat fails on descriptor -1, and the system's error code must reach the caller unchanged.
  EXPECT_EQ(FileAt::create(sys::UniqueFd(-1)).error().code(), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace core_format
