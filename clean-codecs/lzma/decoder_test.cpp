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

LzmaDecoder decoder(std::optional<std::uint64_t> size, std::uint32_t dict = 1 << 16) {
  auto d = LzmaDecoder::create(Properties{}, dict, size);
  EXPECT_TRUE(d.has_value());
  return std::move(*d);
}

// Literals spelling out `count` bytes of a pattern with no repeats at short distances.
void literals(TestEncoder& e, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) e.literal(static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF));
}

struct EdgeCase {
  const char* name;
  std::function<Bytes(TestEncoder&)> write;  // answers the packed stream
  std::optional<std::uint64_t> size;         // declared output size
  std::uint32_t dict;
  bool final_input;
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
                   b[0] = 0x01;
                   return b;
                 },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"InitialCodeAllOnes", [](TestEncoder&) { return Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}; },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"DistanceOneFirst",
                 [](TestEncoder& e) {
                   e.match(1, 2);
                   return e.finish();
                 },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"ShortRepFirst",
                 [](TestEncoder& e) {
                   e.short_rep();
                   return e.finish();
                 },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"DictionaryOfOneByteReaches4096",
                 [](TestEncoder& e) {
                   literals(e, 4096);
                   e.match(4096, 273);
                   e.end_marker();
                   return e.finish();
                 },
                 std::nullopt, 1, false, std::nullopt, true, true},
        EdgeCase{"DistanceBeyondTheWindow",
                 [](TestEncoder& e) {
                   literals(e, 5000);
                   e.match(4097, 2);
                   return e.finish();
                 },
                 std::nullopt, 1, false, kData, false, false},
        EdgeCase{"DistanceBeyondWhatWasWritten",
                 [](TestEncoder& e) {
                   literals(e, 100);
                   e.match(101, 2);
                   return e.finish();
                 },
                 std::nullopt, 1 << 16, false, kData, false, false},
        EdgeCase{"KnownSizeLeavesEndMarkerUnread", [](TestEncoder& e) { return with_marker(e, 300); }, 300,
                 1 << 16, false, std::nullopt, true, false},
        EdgeCase{"KnownSizeWithoutEndMarker",
                 [](TestEncoder& e) {
                   literals(e, 300);
                   e.match(3, 40);
                   return e.finish();
                 },
                 340, 1 << 16, false, std::nullopt, true, true},
        EdgeCase{"EndMarkerBeforeKnownSize", [](TestEncoder& e) { return with_marker(e, 300); }, 301, 1 << 16,
                 false, kData, false, false},
        EdgeCase{"MatchPastKnownSize",
                 [](TestEncoder& e) {
                   literals(e, 10);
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

TEST(LzmaProperties, FromByte) {
  EXPECT_EQ(Properties::from_byte(0x5D), (Properties{3, 0, 2}));
  EXPECT_EQ(Properties::from_byte(224), (Properties{8, 4, 4}));
  EXPECT_FALSE(Properties::from_byte(225).has_value());
  EXPECT_EQ(LzmaDecoder::create(Properties{9, 0, 0}, 4096, std::nullopt).error().kind(),
            CodecFailure::Kind::Options);
}

}  // namespace
}  // namespace clean_codecs::lzma
