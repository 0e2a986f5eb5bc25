/*
 * Checks that decoding a folder a segment at a time on threads gives the same bytes and errors as
 * the sequential decoder. The fixture has 7zz write an archive of random words, parses it with
 * Reader, and keeps its one folder and the place of its packed stream. The tests then decode that
 * folder under different DecodeThreads and compare the result with the original text or with a
 * sequential run. The archive is read from archive_ in memory, so a byte changed there shows in
 * the next decode.
 */
#include "foreign/sevenzip/lzma2_parallel.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "foreign/sevenzip/lzma2_segments.hpp"
#include "foreign/sevenzip/reader.hpp"
#include "foreign/sevenzip/test_support.hpp"

namespace foreign::sevenzip {
namespace {

using testing::Bytes;

// The callback holds a reference to `bytes`, so the vector must outlive it. The bound is checked
// by subtraction, because `offset + out.size()` could wrap for a huge offset.
ReadAt archive_source(const Bytes& bytes) {
  return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  };
}

// Words drawn at random: compressible, but not so much that a block is a handful of chunks.
std::string word_text(std::size_t size) {
  // A fixed seed gives the same text on each run, so the cuts and sizes do not vary with the
  // generator.
  std::mt19937 rng(7);
  std::vector<std::string> words;
  for (int i = 0; i < 500; ++i) {
    std::string w;
    // Two to eight letters, each from a to j.
    for (auto n = 2 + rng() % 7; n > 0; --n) w += static_cast<char>('a' + rng() % 10);
    words.push_back(w);
  }
  std::string text;
  while (text.size() < size) text += words[rng() % words.size()] + ' ';
  // The loop stops up to a word past the wanted size, so the tail is cut off.
  text.resize(size);
  return text;
}

// One file in one LZMA2 folder, written by 7zz on two threads in blocks of 256 KiB: each block
// starts a segment.
class ParallelLzma2 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_7zz()) GTEST_SKIP() << "7zz (package 7zip) is not installed";
    text_ = word_text(1'200'000);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before 7zz reads it.
    std::ofstream(temp_ / "a.txt", std::ios::binary) << text_;
    // 1,200,000 bytes in blocks of 262,144 make four full blocks and a shorter fifth, enough for
    // the tests that ask for at least four segments.
    const auto made = testing::sevenzip("a -t7z -bd -mmt=2 -m0=LZMA2:d=64k:c=256k " +
                                        sys::testing::shell_quote((temp_ / "a.7z").string()) + " " +
                                        sys::testing::shell_quote((temp_ / "a.txt").string()));
    ASSERT_TRUE(made.ok) << made.output;
    std::ifstream in(temp_ / "a.7z", std::ios::binary);
    archive_ = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto reader = Reader::open(archive_source(archive_), archive_.size());
    ASSERT_TRUE(reader) << reader.error().detail;
    ASSERT_EQ(reader->archive().folders.size(), 1U);
    folder_ = reader->archive().folders[0];
    ASSERT_EQ(folder_.coders.size(), 1U);
    ASSERT_EQ(folder_.coders[0].id, method::kLzma2);
    // pack_pos counts from the end of the 32-byte start header, while a PackedStream's offset
    // counts from the start of the file.
    stream_ = PackedStream{32 + reader->archive().pack_pos, reader->archive().pack_sizes[0]};
  }

  // A least size of 1 keeps short segments from being joined. A refused walk becomes an empty
  // list, which the size assertions in the tests report as a failure.
  [[nodiscard]] std::vector<Lzma2Segment> segments() const {
    return lzma2_segments(archive_source(archive_), stream_, folder_.unpack_size(), 1, 1000).value_or(std::vector<Lzma2Segment>{});
  }

  // What the folder decodes to, read in pieces of `piece` bytes, and the error that ended it.
  struct Decoded {
    std::string bytes;
    std::optional<ReadError> error;
  };
  // Opens a new decoder on each call, so runs share no state. The bytes decoded before an error
  // are kept beside it, which lets a test look at both.
  Decoded decode(const DecodeThreads& threads, std::size_t piece = 10000) const {
    Decoded result;
    auto decoder = FolderDecoder::open(folder_, std::span<const PackedStream>(&stream_, 1), archive_source(archive_), threads);
    if (!decoder) {
      result.error = decoder.error();
      return result;
    }
    std::string buffer(piece, '\0');
    for (;;) {
      auto got = (*decoder)->read(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
      if (!got) {
        result.error = got.error();
        return result;
      }
      if (*got == 0) return result;
      // A read may give fewer bytes than the buffer holds, so only the first `*got` are taken.
      result.bytes.append(buffer, 0, *got);
    }
  }

  static DecodeThreads threads(unsigned count, std::uint64_t memory = std::uint64_t{1} << 30) {
    // Steps of one page: the bytes of every segment go back while it is decoded and handed on.
    return DecodeThreads{.threads = count, .memory = memory, .segment_min = 1, .release_step = 4096};
  }

  sys::testing::TempDir temp_;
  std::string text_;
  Bytes archive_;
  Folder folder_;
  PackedStream stream_;
};

TEST_F(ParallelLzma2, SegmentsOnSeveralThreadsDecodeAsTheSequentialDecoder) {
  ASSERT_GE(segments().size(), 4U) << "the fixture should have a segment per block";
  const Decoded sequential = decode(DecodeThreads{});
  ASSERT_FALSE(sequential.error) << sequential.error->detail;
  ASSERT_EQ(sequential.bytes, text_);
  // Pieces that straddle the segments' ends, and memory for two segments or for all of them.
  const std::uint64_t two = 2 * lzma2_segment_memory(256 << 10, 256 << 10, 64 << 10);
  // Pieces of 777 bytes do not divide a block: 337 of them make 261,849 bytes, so the next one
  // reaches over the cut at 262,144. Pieces of 1 MiB are longer than a whole segment.
  for (const auto& [count, memory, piece] : std::vector<std::tuple<unsigned, std::uint64_t, std::size_t>>{
           {4, std::uint64_t{1} << 30, 10000}, {2, two, 777}, {8, std::uint64_t{1} << 30, 1 << 20}}) {
    const Decoded parallel = decode(threads(count, memory), piece);
    EXPECT_FALSE(parallel.error) << parallel.error->detail;
    EXPECT_TRUE(parallel.bytes == text_) << count << " threads, " << memory << " bytes, pieces of " << piece;
  }
}

TEST_F(ParallelLzma2, DamagedChunkInALaterSegmentFailsAsInTheSequentialDecoder) {
  const auto found = segments();
  ASSERT_GE(found.size(), 4U);
  // A byte in the middle of the third segment's LZMA data.
  const Lzma2Segment& third = found[2];
  // XOR with a non-zero value is certain to change the byte. Both decodes below read the same
  // damaged archive_.
  archive_[static_cast<std::size_t>(stream_.offset + third.offset + third.packed / 2)] ^= 0x5A;
  const Decoded sequential = decode(DecodeThreads{});
  ASSERT_TRUE(sequential.error) << "the damage should show";
  const Decoded parallel = decode(threads(4));
  ASSERT_TRUE(parallel.error);
  EXPECT_EQ(parallel.error->kind, ReadError::Kind::damaged);
  EXPECT_EQ(parallel.error->kind, sequential.error->kind);
  EXPECT_EQ(parallel.error->detail, sequential.error->detail);
  // The segments before the damaged one come out whole.
  const std::uint64_t before = found[0].unpacked + found[1].unpacked;
  // Not an exact size, since bytes of the third segment that come before the damage may be handed
  // on too.
  EXPECT_GE(parallel.bytes.size(), before);
  // Whatever came out must be a prefix of the text, wherever the decoder stopped.
  EXPECT_TRUE(text_.compare(0, parallel.bytes.size(), parallel.bytes) == 0);
}

TEST_F(ParallelLzma2, TakesTheSequentialDecoderWhereNoTwoSegmentsFitOrThereIsOneThread) {
  const auto found = segments();
  ASSERT_GE(found.size(), 2U);
  std::uint64_t largest = 0;
  // 64 << 10 is the dictionary size given to 7zz in SetUp. Taking the largest need means twice
  // that amount holds any two neighbouring segments.
  for (const auto& s : found) largest = std::max(largest, lzma2_segment_memory(s.packed, s.unpacked, 64 << 10));
  const auto goes_parallel = [&](const DecodeThreads& t) {
    return open_parallel_lzma2(folder_.coders[0], stream_, folder_.unpack_size(), archive_source(archive_), t).has_value();
  };
  EXPECT_FALSE(goes_parallel(threads(4, largest))) << "memory for one segment";
  EXPECT_FALSE(goes_parallel(threads(1))) << "one thread";
  EXPECT_TRUE(goes_parallel(threads(4, 2 * largest))) << "memory for two segments";
  // The sequential decoder still decodes it.
  const Decoded decoded = decode(threads(4, largest));
  EXPECT_FALSE(decoded.error);
  EXPECT_TRUE(decoded.bytes == text_);
}

TEST_F(ParallelLzma2, ReaderChecksEntriesDecodedOnThreads) {
  auto reader = Reader::open(archive_source(archive_), archive_.size());
  ASSERT_TRUE(reader);
  // Set before select(), because select() opens the folder's decoder and passes it the thread
  // settings of that moment.
  reader->set_threads(threads(4));
  ASSERT_TRUE(reader->select(0));
  std::string bytes;
  std::string buffer(4096, '\0');
  for (;;) {
    auto got = reader->read(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
    // Reader compares the CRC when the entry's last byte arrives, so a wrong byte from a thread
    // would fail here, before the texts are compared.
    ASSERT_TRUE(got) << got.error().detail;
    if (*got == 0) break;
    bytes.append(buffer, 0, *got);
  }
  EXPECT_TRUE(bytes == text_);
}

}  // namespace
}  // namespace foreign::sevenzip
