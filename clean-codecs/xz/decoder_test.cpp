/*
 * Tests .xz decoding on hand-written bytes, on streams packed by the xz tool and on streams
 * assembled in memory. The number reader and the check-size table are tested directly. Whole
 * streams go through decode_all, which hands a fresh decoder to the shared driver, or through
 * direct decode calls where a test must choose the space offered at each step. Piece sizes vary so
 * that fields are cut at many different places.
 */
#include "clean-codecs/xz/decoder.hpp"

#include <gtest/gtest.h>

#include "clean-codecs/test_support.hpp"
#include "clean-codecs/xz/test_streams.hpp"

namespace clean_codecs::xz {
namespace {

using testing::Bytes;
using testing::Feed;

constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// Rows with a value expect success and check where pos stops; the others expect a failure kind.
// Bytes that break the encoding are Data, while input that ends before the number does is Options.
TEST(XzReadVli, ValuesAndFailures) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> value;
    CodecFailure::Kind failure = CodecFailure::Kind::Data;
    std::size_t end = 0;
  };
  // Eight bytes with the continuation bit set and a last one without it: nine times seven bits,
  // all ones, give 2^63 - 1.
  const Bytes max{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  const std::vector<Case> cases = {
      {"zero", {0x00}, 0, {}, 1},
      {"one byte", {0x7F, 0x55}, 127, {}, 1},
      {"two bytes", {0x80, 0x01}, 128, {}, 2},
      {"nine bytes", max, (std::uint64_t{1} << 63) - 1, {}, 9},
      {"longer form than needed", {0x80, 0x00}, std::nullopt, CodecFailure::Kind::Data},
      {"tenth byte", Bytes(10, 0xFF), std::nullopt, CodecFailure::Kind::Data},
      {"runs past the end", {0x80, 0x80}, std::nullopt, CodecFailure::Kind::Options},
      {"nothing", {}, std::nullopt, CodecFailure::Kind::Options},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t pos = 0;
    const auto r = read_vli(c.bytes, pos);
    if (c.value) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.value);
      EXPECT_EQ(pos, c.end);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), c.failure);
    }
  }
}

TEST(XzCheckSizes, FollowThePublishedTable) {
  // int{id} makes a failure print the id as a number; a uint8_t would be streamed as a character.
  for (std::uint8_t id = 0; id < 16; ++id) EXPECT_EQ(check_size(id), testing::kPublishedCheckSize[id]) << int{id};
}

testing::Decoded decode_all(const Bytes& packed, Feed feed, bool concatenated = false) {
  XzDecoder d(kNoLimit, concatenated, false);
  return testing::drive([&](InBytes in, OutBytes out, bool last) { return d.decode(in, out, last); }, packed, feed);
}

// Each entry gives the input piece, then the output piece. As 13 and 7 are not multiples of four,
// the cuts drift through the four-byte aligned fields.
const Feed kFeeds[] = {
    {"whole", testing::kWhole, testing::kWhole},
    {"one byte in", 1, testing::kWhole},
    {"one byte out", testing::kWhole, 1},
    {"odd pieces", 13, 7},
};

TEST(XzDecoderStreams, XzOutputDecodesInAnyPiecesWithEachCheck) {
  if (!testing::have_xz()) GTEST_SKIP() << "xz (xz-utils) is not installed";
  // At 150000 bytes per block this gives one block of 150000 and one of 50000.
  const Bytes plain = testing::sample_plain(200000, 3);
  for (const char* check : {"none", "crc32", "crc64", "sha256"}) {
    // Two blocks, so the block-side totals hold more than one record.
    const auto packed = testing::xz_compress(plain, std::string("-6 --block-size=150000 --check=") + check);
    ASSERT_TRUE(packed) << check;
    for (const Feed& feed : kFeeds) {
      SCOPED_TRACE(std::string(check) + ", " + feed.name);
      const auto d = decode_all(*packed, feed);
      ASSERT_FALSE(d.failure) << d.failure->display();
      EXPECT_TRUE(d.ended);
      EXPECT_EQ(d.consumed, packed->size());
      EXPECT_EQ(d.output, plain);
    }
  }
}

TEST(XzDecoderStreams, BuiltStreamsWithEveryCheckIdAndFilterShape) {
  // More than one stored chunk holds: 65536 bytes, then 4464 in a second chunk. The 3-byte and the
  // empty block below end off alignment and need one and three padding bytes.
  const Bytes a = testing::sample_plain(70000, 5);
  const Bytes b = testing::sample_plain(3, 6);
  for (std::uint8_t id = 0; id < 16; ++id) {
    for (const bool sizes : {false, true}) {
      testing::BuiltStream s;
      s.check_id = id;
      s.blocks = {a, b, {}};
      s.declare_sizes = sizes;
      // Odd ids add the delta filter, so both filter chains are met with and without declared
      // sizes.
      s.delta = id % 2 == 1;
      SCOPED_TRACE(::testing::Message() << "check id " << int{id} << (sizes ? " with sizes" : ""));
      const Bytes packed = testing::build(s);
      const auto d = decode_all(packed, {"pieces", 101, 4096});
      ASSERT_FALSE(d.failure) << d.failure->display();
      EXPECT_TRUE(d.ended);
      Bytes expected = a;
      expected.insert(expected.end(), b.begin(), b.end());
      EXPECT_EQ(d.output, expected);
    }
  }
}

TEST(XzDecoderStreams, WithoutOutputSpaceHeadersIndexFooterAndPaddingAreStillRead) {
  const Bytes plain = testing::sample_plain(5000, 9);
  Bytes packed = testing::build(4, {plain});
  // 32 bytes in all: a 12-byte header, an 8-byte index with no records and a 12-byte footer.
  const Bytes empty_stream = testing::build(10, {});
  const std::size_t first_size = packed.size();
  // Stream padding must be a multiple of four bytes.
  packed.insert(packed.end(), 8, 0);
  packed.insert(packed.end(), empty_stream.begin(), empty_stream.end());

  XzDecoder d(kNoLimit, true, false);
  // Stream header and block header go through; the block's data waits for space.
  auto r = d.decode(packed, {}, false);
  ASSERT_TRUE(r.has_value());
  // The block header is 12 bytes too: size byte, four bytes of flags and filter, three of padding,
  // four of CRC.
  EXPECT_GE(r->consumed, 12u + 12u);
  EXPECT_EQ(r->produced, 0u);
  std::size_t pos = r->consumed;
  Bytes out(plain.size());
  r = d.decode(InBytes(packed).subspan(pos), out, false);
  ASSERT_TRUE(r.has_value());
  pos += r->consumed;
  EXPECT_EQ(r->produced, plain.size());
  EXPECT_EQ(out, plain);
  // Everything left is not block data: padding, check, index, footer, stream padding, a whole
  // stream without blocks.
  r = d.decode(InBytes(packed).subspan(pos), {}, true);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(r->ended);
  EXPECT_EQ(pos + r->consumed, packed.size());
  EXPECT_GT(packed.size(), first_size);
}

TEST(XzDecoderStreams, AfterTheEndNothingMoreIsConsumed) {
  Bytes packed = testing::build(1, {testing::sample_plain(100, 2)});
  const std::size_t size = packed.size();
  packed.insert(packed.end(), {'t', 'a', 'i', 'l'});
  XzDecoder d(kNoLimit, false, false);
  // Twice the 100 bytes of data, so it is the end of the stream that stops decoding, not a lack of
  // space.
  Bytes out(200);
  auto r = d.decode(packed, out, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ended);
  EXPECT_EQ(r->consumed, size);
  r = d.decode(InBytes(packed).subspan(size), out, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Step{0, 0, true}));
}

TEST(XzDecoderStreams, BlockSizesThatDisagreeWithTheHeaderAreData) {
  const Bytes plain = testing::sample_plain(1000, 4);
  // Check id 0 stores no check value, so the failure cannot come from a checksum over the data.
  Bytes packed = testing::build(0, {plain}, [](testing::BuiltStream& s) { s.declare_sizes = true; });
  // The block header's flags, compressed size (2 bytes), uncompressed size (2 bytes): lower the
  // declared uncompressed size by one and mend the header's CRC.
  const std::size_t h = 12;
  // The size byte is 3 here: (3 + 1) * 4 = 16 bytes, the CRC included.
  const std::size_t header_size = (std::size_t{packed[h]} + 1) * 4;
  // 1000 is stored as E8 07, so taking one from the low byte gives 999 without a borrow.
  packed[h + 4] = static_cast<std::uint8_t>(packed[h + 4] - 1);
  Bytes header(packed.begin() + h, packed.begin() + static_cast<std::ptrdiff_t>(h + header_size - 4));
  // With a stale CRC the header itself would be wrong, and the test would not reach the size
  // comparison.
  const std::uint32_t crc = crc32(header);
  for (int i = 0; i < 4; ++i) packed[h + header_size - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  const auto d = decode_all(packed, {"whole", testing::kWhole, testing::kWhole});
  ASSERT_TRUE(d.failure);
  EXPECT_EQ(d.failure->kind(), CodecFailure::Kind::Data);
}

}  // namespace
}  // namespace clean_codecs::xz
