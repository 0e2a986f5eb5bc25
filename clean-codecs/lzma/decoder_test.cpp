// The raw LZMA decoder's own rules, on streams written symbol by symbol: the window size, the
// distance and size checks, the end marker, and what happens when input or output runs out.

#include "clean-codecs/lzma/decoder.hpp"

#include <gtest/gtest.h>

#include "clean-codecs/lzma/test_encoder.hpp"
#include "clean-codecs/test_support.hpp"

namespace clean_codecs::lzma {
namespace {

using clean_codecs::testing::Bytes;
using testing::TestEncoder;

constexpr auto kData = CodecFailure::Kind::Data;

// Uses the default properties, lc 3, lp 0 and pb 2, so a stream only decodes if the encoder wrote
// it with the same three values. No size means the stream must carry an end marker.
LzmaDecoder decoder(std::optional<std::uint64_t> size, std::uint32_t dict = 1 << 16) {
  auto d = LzmaDecoder::create(Properties{}, dict, size);
  EXPECT_TRUE(d.has_value());
  return std::move(*d);
}

// Literals spelling out `count` bytes of a pattern with no repeats at short distances.
void literals(TestEncoder& e, std::size_t count) {
  // As 7 is odd, i * 7 alone runs through all 256 byte values and then repeats; the i / 251 term
  // shifts each later run. At i = 256 the sum is 1792 + 1, which gives 1, where i = 0 gave 0.
  for (std::size_t i = 0; i < count; ++i) e.literal(static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF));
}

struct EdgeCase {
  // Becomes part of the gtest test name, so it may hold only letters, digits and underscores, and
  // must be unique in the table.
  const char* name;
  std::function<Bytes(TestEncoder&)> write;  // answers the packed stream
  std::optional<std::uint64_t> size;         // declared output size
  std::uint32_t dict;
  bool final_input;
  // When set, the test compares the error kind and stops, so ended and all_consumed have no effect
  // in that row.
  std::optional<CodecFailure::Kind> failure;
  bool ended;
  bool all_consumed;  // else some input must stay unread
};

class LzmaEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(LzmaEdges, Decode) {
  const EdgeCase& c = GetParam();
  TestEncoder e;
  const Bytes packed = c.write(e);
  LzmaDecoder d = decoder(c.size, c.dict);
  // Larger than the output of any row (the longest writes about 5000 bytes), so no row stops for
  // lack of output space.
  Bytes out(1 << 16);
  auto r = d.decode(packed, c.final_input, out);
  if (c.failure) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), *c.failure);
    return;
  }
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->ended, c.ended);
  if (c.all_consumed) {
    EXPECT_EQ(r->consumed, packed.size());
  } else {
    EXPECT_LT(r->consumed, packed.size());
  }
  // A declared size of 0 still counts as a size here, because the optional is tested and not its
  // value: the expected output is then 0 bytes, although the encoder wrote 10.
  const std::size_t expected = c.size ? *c.size : e.plain().size();
  ASSERT_EQ(r->produced, expected);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected), e.plain().begin()));
}

Bytes with_marker(TestEncoder& e, std::size_t count) {
  literals(e, count);
  e.end_marker();
  return e.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LzmaEdges,
    ::testing::Values(
        EdgeCase{"EndMarkerEndsUnknownSize", [](TestEncoder& e) { return with_marker(e, 100); }, std::nullopt,
                 1 << 16, false, std::nullopt, true, true},
        EdgeCase{"KnownSizeZeroEndsAtOnce", [](TestEncoder& e) { return with_marker(e, 10); }, 0, 1 << 16, false,
                 std::nullopt, true, false},
        EdgeCase{"FirstByteNotZero",
                 [](TestEncoder& e) {
                   Bytes b = with_marker(e, 10);
                   // The range coder's first byte must be 0 in every LZMA stream, so changing it
                   // alone makes a good stream corrupt.
                   b[0] = 0x01;
                   return b;
                 },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"InitialCodeAllOnes", [](TestEncoder&) { return Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}; },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"DistanceOneFirst",
                 [](TestEncoder& e) {
                   // Nothing has been written yet, so even the shortest distance points before the
                   // start of the output.
                   e.match(1, 2);
                   return e.finish();
                 },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"ShortRepFirst",
                 [](TestEncoder& e) {
                   // The repeated distances start at 0, stored as distance minus one, so this asks
                   // for the byte one back from an empty window.
                   e.short_rep();
                   return e.finish();
                 },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"DictionaryOfOneByteReaches4096",
                 [](TestEncoder& e) {
                   literals(e, 4096);
                   // The requested dictionary of 1 byte is raised to 4096, so after 4096 literals
                   // this distance reaches exactly the first byte, the furthest one still held.
                   e.match(4096, 273);
                   e.end_marker();
                   return e.finish();
                 },
                 std::nullopt, 1, false, std::nullopt, true, true},
        EdgeCase{"DistanceBeyondTheWindow",
                 [](TestEncoder& e) {
                   literals(e, 5000);
                   // With 5000 bytes written, 4097 back is a byte that did exist, so only the
                   // 4096-byte window can make this fail.
                   e.match(4097, 2);
                   return e.finish();
                 },
                 std::nullopt, 1, false, kData, false, false},
        EdgeCase{"DistanceBeyondWhatWasWritten",
                 [](TestEncoder& e) {
                   literals(e, 100);
                   // The reverse of the case above: the 65536-byte window has room for this
                   // distance, but only 100 bytes were written.
                   e.match(101, 2);
                   return e.finish();
                 },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"KnownSizeLeavesEndMarkerUnread", [](TestEncoder& e) { return with_marker(e, 300); }, 300,
                 1 << 16, false, std::nullopt, true, false},
        EdgeCase{"KnownSizeWithoutEndMarker",
                 [](TestEncoder& e) {
                   literals(e, 300);
                   // 300 literals and 40 copied bytes end exactly on the declared 340, inside no
                   // symbol, so no marker is needed.
                   e.match(3, 40);
                   return e.finish();
                 },
                 340, 1 << 16, false, std::nullopt, true, true},
        EdgeCase{"EndMarkerBeforeKnownSize", [](TestEncoder& e) { return with_marker(e, 300); }, 301, 1 << 16,
                 false, kData, false, false},
        EdgeCase{"MatchPastKnownSize",
                 [](TestEncoder& e) {
                   literals(e, 10);
                   // The match would bring the output to 20 bytes against a declared 15. That is
                   // an error; the match is not shortened to fit.
                   e.match(5, 10);
                   return e.finish();
                 },
                 15, 1 << 16, false, kData, false, false},
        EdgeCase{"CutMidSymbolWithFinalInput",
                 [](TestEncoder& e) {
                   Bytes b = with_marker(e, 200);
                   b.resize(b.size() - 3);
                   return b;
                 },
                 std::nullopt, 1 << 16, true, kData, false, false},
        EdgeCase{"CutInsideInitialisationWithFinalInput", [](TestEncoder&) { return Bytes{0, 1, 2}; }, std::nullopt,
                 1 << 16, true, kData, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Without the final flag a cut stream takes all input and produces as far as it decoded; the rest
// follows when the input does.
TEST(LzmaDecoder, CutMidSymbolWaitsForMoreInput) {
  TestEncoder e;
  const Bytes packed = with_marker(e, 200);
  LzmaDecoder d = decoder(std::nullopt);
  Bytes out(1024);
  const std::size_t cut = packed.size() - 3;
  auto first = d.decode(InBytes(packed).first(cut), false, out);
  ASSERT_TRUE(first.has_value());
  // The bytes of the unfinished symbol count as consumed because the decoder keeps them in its
  // staging buffer. The caller must go on from the cut and not pass them again.
  EXPECT_EQ(first->consumed, cut);
  EXPECT_FALSE(first->ended);
  EXPECT_LE(first->produced, 200u);
  auto rest = d.decode(InBytes(packed).subspan(cut), false, OutBytes(out).subspan(first->produced));
  ASSERT_TRUE(rest.has_value());
  EXPECT_TRUE(rest->ended);
  EXPECT_EQ(first->produced + rest->produced, 200u);
  EXPECT_TRUE(std::equal(e.plain().begin(), e.plain().end(), out.begin()));
}

TEST(LzmaDecoder, NoOutputSpaceConsumesNothing) {
  TestEncoder e;
  const Bytes packed = with_marker(e, 50);
  LzmaDecoder d = decoder(std::nullopt);
  auto r = d.decode(packed, false, {});
  ASSERT_TRUE(r.has_value());
  // Only the range coder's first bytes: with the size unknown an end marker could come next.
  EXPECT_EQ(*r, (Step{5, 0, false}));

  LzmaDecoder done = decoder(0);
  auto at_size = done.decode(packed, false, {});
  ASSERT_TRUE(at_size.has_value());
  EXPECT_EQ(*at_size, (Step{0, 0, true})) << "a reached known size still reports the end";
}

// A match longer than the output space continues on the next call, and the decoder stays ended.
TEST(LzmaDecoder, LongMatchContinuesAcrossCallsAndEndIsFinal) {
  TestEncoder e;
  e.literal('x');
  e.literal('y');
  e.match(2, 273);
  e.match(1, 100);
  e.end_marker();
  const Bytes packed = e.finish();
  LzmaDecoder d = decoder(std::nullopt);
  Bytes out;
  // Seven bytes are far fewer than the 273 of the first match, so its remainder has to be carried
  // over dozens of calls. The whole output of 375 bytes takes at least 54.
  std::array<std::uint8_t, 7> space{};
  std::size_t used = 0;
  for (int calls = 0; calls < 1000 && !d.ended(); ++calls) {
    auto r = d.decode(InBytes(packed).subspan(used), false, space);
    ASSERT_TRUE(r.has_value());
    used += r->consumed;
    out.insert(out.end(), space.begin(), space.begin() + static_cast<std::ptrdiff_t>(r->produced));
  }
  EXPECT_EQ(used, packed.size());
  EXPECT_EQ(out, e.plain());
  auto again = d.decode(packed, false, space);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (Step{0, 0, true}));
}

// Matches of every copy shape (a repeated byte, periods shorter than the match, sources apart by
// more than the length, sources across the window's wrap, the whole window back) between random
// literals, in a 4 KiB window that the output wraps several times.
Bytes copy_shapes(TestEncoder& e) {
  // The fixed seed gives the same stream on every run, so a failing cut offset can be reproduced.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so only the upper 16 are used.
    return seed >> 16;
  };
  struct Shape {
    std::uint32_t distance;
    std::uint32_t length;
  };
  constexpr std::array<Shape, 17> kShapes{{{1, 50}, {3, 40}, {5, 30}, {2, 2}, {7, 7}, {9, 60}, {100, 5},
                                           {100, 12}, {16, 16}, {200, 2}, {150, 3}, {250, 200}, {4096, 273},
                                           {4095, 17}, {4000, 150}, {20, 273}, {12, 100}}};
  for (int round = 0; round < 12; ++round) {
    for (const Shape& shape : kShapes) {
      for (std::uint32_t k = next() % 40 + 1; k > 0; --k) e.literal(static_cast<std::uint8_t>(next()));
      // Skips shapes that reach further back than the output so far. In the first round at most
      // 947 bytes precede the 4096 distance, so the shapes near the window size only start in
      // later rounds.
      if (e.plain().size() >= shape.distance) e.match(shape.distance, shape.length);
    }
    e.short_rep();
  }
  e.end_marker();
  return e.finish();
}

// Split anywhere, the staged path takes over from the direct one and back; in small output
// pieces matches are cut and continued.
TEST(LzmaDecoder, CopyShapesDecodeAlikeSplitAtEveryOffsetAndInSmallPieces) {
  TestEncoder e;
  const Bytes packed = copy_shapes(e);
  const Bytes& plain = e.plain();
  ASSERT_GT(plain.size(), 3u * 4096);
  // Both ends are included: at 0 the first call gets no input, and at the full size the second
  // call gets none and must still report the end.
  for (std::size_t cut = 0; cut <= packed.size(); ++cut) {
    SCOPED_TRACE("input cut at " + std::to_string(cut));
    LzmaDecoder d = decoder(std::nullopt, 4096);
    // The spare byte keeps the output from being full when the end marker is reached, so the
    // marker is read as an ordinary symbol.
    Bytes out(plain.size() + 1);
    auto first = d.decode(InBytes(packed).first(cut), false, out);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->consumed, cut);
    auto rest = d.decode(InBytes(packed).subspan(cut), true, OutBytes(out).subspan(first->produced));
    ASSERT_TRUE(rest.has_value()) << rest.error().display();
    EXPECT_TRUE(rest->ended);
    ASSERT_EQ(first->produced + rest->produced, plain.size());
    ASSERT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
  }
  using Size = std::optional<std::uint64_t>;
  for (const Size size : {Size{}, Size{plain.size()}}) {
    // Room 1 cuts every match at each byte, 300 holds the longest match whole, and 5000 exceeds
    // the 4096-byte window, so one call has to wrap it.
    for (const std::size_t room : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{5000}}) {
      SCOPED_TRACE("output room " + std::to_string(room) + (size ? " with the size known" : ""));
      LzmaDecoder d = decoder(size, 4096);
      Bytes out;
      Bytes space(room);
      std::size_t used = 0;
      // The cap turns a decoder that stops advancing into a failure instead of a hang. With room 1
      // each call may yield one byte, and the stream holds at most 23052.
      for (int calls = 0; calls < 100000 && !d.ended(); ++calls) {
        auto r = d.decode(InBytes(packed).subspan(used), true, space);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        used += r->consumed;
        out.insert(out.end(), space.begin(), space.begin() + static_cast<std::ptrdiff_t>(r->produced));
      }
      // The input used is not compared with the packed size, since with a known size the end
      // marker stays unread.
      EXPECT_TRUE(d.ended());
      // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not thousands of
      // bytes.
      EXPECT_TRUE(out == plain) << "decoded " << out.size() << " of " << plain.size();
    }
  }
}

TEST(LzmaProperties, FromByte) {
  // 0x5D is 93, which is (2 × 5 + 0) × 9 + 3.
  EXPECT_EQ(Properties::from_byte(0x5D), (Properties{3, 0, 2}));
  EXPECT_EQ(Properties::from_byte(224), (Properties{8, 4, 4}));
  // 225 is 25 × 9 + 0, and 25 is 5 × 5 + 0, so it would mean pb 5, one above the limit.
  EXPECT_FALSE(Properties::from_byte(225).has_value());
  EXPECT_EQ(LzmaDecoder::create(Properties{9, 0, 0}, 4096, std::nullopt).error().kind(),
            CodecFailure::Kind::Options);
}

}  // namespace
}  // namespace clean_codecs::lzma
