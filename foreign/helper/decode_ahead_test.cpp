/*
 * Checks DecodeAhead on gzip data made in memory: the whole stream under several bounds, a stream
 * cut in half, and a consumer that leaves after one block. Each test packs sample_text() with
 * gzipped(), opens the result through StreamReader and pulls blocks with next(). The packed bytes
 * and the StreamReader are declared before the DecodeAhead, so they are destroyed after its thread
 * has been joined.
 */
#include "foreign/helper/decode_ahead.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foreign::helper::decode_ahead_test {
namespace {

// About 2 MB of text that differs line by line, so the decoder hands out many blocks.
std::string sample_text() {
  std::string text;
  // The product peaks at 79999 * 7919 = 633512081, which fits a 32-bit int. As 100003 is prime and
  // larger than 80000, no number comes twice.
  for (int i = 0; i < 80000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of the sample\n";
  return text;
}

// `plain` as a gzip stream with no archive format around it.
std::vector<std::uint8_t> gzipped(const std::string& plain) {
  // The memory writer cannot grow this buffer, so it gets 64 KiB beyond the plain size.
  std::vector<std::uint8_t> out(plain.size() + (1 << 16));
  std::size_t used = 0;
  archive* w = archive_write_new();
  archive_write_add_filter_gzip(w);
  archive_write_set_format_raw(w);
  archive_write_set_bytes_in_last_block(w, 1);
  EXPECT_EQ(archive_write_open_memory(w, out.data(), out.size(), &used), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  // The raw format accepts only a regular file as its entry.
  archive_entry_set_filetype(entry, AE_IFREG);
  EXPECT_EQ(archive_write_header(w, entry), ARCHIVE_OK);
  EXPECT_EQ(archive_write_data(w, plain.data(), plain.size()), static_cast<la_ssize_t>(plain.size()));
  archive_entry_free(entry);
  archive_write_free(w);
  // Freeing the writer also closes it, which flushes the rest of the gzip stream and updates
  // `used`; cutting the buffer earlier would lose the tail.
  out.resize(used);
  return out;
}

// A reader of the stream alone over `bytes`, its one entry's header read.
class StreamReader {
 public:
  // libarchive reads straight from the vector's memory, so `bytes` must outlive this object. A
  // failed open is kept in ok_ because gtest's ASSERT macros cannot be used in a constructor.
  explicit StreamReader(const std::vector<std::uint8_t>& bytes) : a_(archive_read_new()) {
    archive_read_support_filter_all(a_);
    archive_read_support_format_raw(a_);
    archive_entry* entry = nullptr;
    ok_ = archive_read_open_memory(a_, bytes.data(), bytes.size()) == ARCHIVE_OK &&
          archive_read_next_header(a_, &entry) == ARCHIVE_OK;
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() { archive_read_free(a_); }
  [[nodiscard]] archive* get() const { return a_; }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  archive* a_;
  bool ok_ = false;
};

TEST(DecodeAhead, HandsOutTheWholeStreamInOrderWhateverItMayHold) {
  const std::string plain = sample_text();
  const auto packed = gzipped(plain);
  // 1: each block waits until the one before was taken; the others hold several.
  for (const std::size_t bytes_max : {std::size_t{1}, std::size_t{64} << 10, std::size_t{8} << 20}) {
    SCOPED_TRACE(bytes_max);
    const StreamReader stream(packed);
    ASSERT_TRUE(stream.ok());
    auto ahead = DecodeAhead::start(stream.get(), bytes_max);
    ASSERT_TRUE(ahead);
    std::string decoded;
    DecodeAhead::Block block;
    DecodeAhead::Got got{};
    while ((got = ahead->next(block)) == DecodeAhead::Got::Block) {
      // Each offset must equal the bytes gathered so far, which rules out gaps, repeats and
      // swapped blocks.
      ASSERT_EQ(block.offset, static_cast<std::int64_t>(decoded.size()));
      decoded.append(block.bytes.begin(), block.bytes.end());
    }
    EXPECT_EQ(got, DecodeAhead::Got::End);
    EXPECT_EQ(decoded, plain);
    // The end can be asked for again: over_ stays set and the queue stays empty, so the call
    // returns without waiting.
    EXPECT_EQ(ahead->next(block), DecodeAhead::Got::End);
  }
}

TEST(DecodeAhead, ACutStreamFailsWithTheDecodersErrorAfterWhatItDecoded) {
  const std::string plain = sample_text();
  auto packed = gzipped(plain);
  // Half the packed bytes leave the compressed data unfinished and without its gzip trailer.
  packed.resize(packed.size() / 2);
  const StreamReader stream(packed);
  ASSERT_TRUE(stream.ok());
  auto ahead = DecodeAhead::start(stream.get(), std::size_t{1} << 20);
  ASSERT_TRUE(ahead);
  std::string decoded;
  DecodeAhead::Block block;
  DecodeAhead::Got got{};
  while ((got = ahead->next(block)) == DecodeAhead::Got::Block) decoded.append(block.bytes.begin(), block.bytes.end());
  EXPECT_EQ(got, DecodeAhead::Got::Failed);
  EXPECT_FALSE(ahead->error_text().empty());
  EXPECT_LT(decoded.size(), plain.size());
  EXPECT_EQ(decoded, plain.substr(0, decoded.size()));
}

TEST(DecodeAhead, AReaderThatStopsEarlyStopsTheThread) {
  const auto packed = gzipped(sample_text());
  const StreamReader stream(packed);
  ASSERT_TRUE(stream.ok());
  // With a bound of 1, taking the first block lets the second one in, and the third then has to
  // wait.
  auto ahead = DecodeAhead::start(stream.get(), 1);
  ASSERT_TRUE(ahead);
  DecodeAhead::Block block;
  ASSERT_EQ(ahead->next(block), DecodeAhead::Got::Block);
  // The thread waits for room that never comes: going must not wait for it.
  ahead.reset();
}

}  // namespace
}  // namespace foreign::helper::decode_ahead_test
