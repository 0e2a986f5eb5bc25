// The .lzma decoder: its header, its memory limit and the finish rules around it.

#include "clean-codecs/lzma/alone.hpp"

#include <gtest/gtest.h>

#include "clean-codecs/ffi/mem_limit.hpp"
#include "clean-codecs/lzma/test_encoder.hpp"
#include "clean-codecs/test_support.hpp"

namespace clean_codecs::lzma {
namespace {

using clean_codecs::testing::Bytes;
using testing::TestEncoder;

constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

// Builds the 13 header bytes with the low byte of each integer first: a dictionary of 65536 is
// written as 00 00 01 00.
Bytes header(std::uint8_t props, std::uint32_t dict, std::uint64_t size) {
  Bytes h{props};
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(dict >> (8 * i)));
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  return h;
}

// A .lzma stream of some literals and matches, with or without the end marker.
struct Stream {
  Bytes packed;
  Bytes plain;
};
// 300 literals, a 200-byte match at distance 300 and the final 'z' make 501 plain bytes. The
// properties byte 0x5D is 93 = 3 + 9 * (0 + 5 * 2), so lc 3, lp 0, pb 2.
Stream stream(std::uint64_t declared, bool marker) {
  TestEncoder e;
  for (int i = 0; i < 300; ++i) e.literal(static_cast<std::uint8_t>(i * 13));
  e.match(300, 200);
  e.literal('z');
  if (marker) e.end_marker();
  Stream s{header(0x5D, 1 << 16, declared), {}};
  const Bytes body = e.finish();
  s.packed.insert(s.packed.end(), body.begin(), body.end());
  s.plain = e.plain();
  return s;
}

// The bad value is the very first byte, yet 12 bytes are accepted, because the header is judged
// only when whole.
TEST(AloneDecoder, PropertiesAbove224AreFormatWhenTheHeaderCompletes) {
  const Bytes h = header(225, 1 << 16, kUnknown);
  AloneDecoder d(ffi::kNoMemLimit);
  Bytes out(16);
  auto first = d.decode(InBytes(h).first(12), out, false);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (Step{12, 0, false}));
  auto last = d.decode(InBytes(h).subspan(12), out, false);
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().kind(), CodecFailure::Kind::Format);
}

TEST(AloneDecoder, HeaderCutUnderFinishIsBuf) {
  const Bytes h = header(0x5D, 1 << 16, kUnknown);
  AloneDecoder d(ffi::kNoMemLimit);
  Bytes out(16);
  auto r = d.decode(InBytes(h).first(5), out, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CodecFailure::Kind::Buf);
}

// The first call takes every byte, including those of a symbol it cannot finish, and so has made
// progress. The second has nothing to take and nothing to write, which is the stall that finish
// turns into Buf.
TEST(AloneDecoder, DataCutTakesTheInputThenIsBuf) {
  const Stream s = stream(kUnknown, true);
  const InBytes cut = InBytes(s.packed).first(s.packed.size() - 4);
  AloneDecoder d(ffi::kNoMemLimit);
  Bytes out(4096);
  auto first = d.decode(cut, out, true);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->consumed, cut.size());
  EXPECT_FALSE(first->ended);
  auto second = d.decode({}, OutBytes(out).subspan(first->produced), true);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), CodecFailure::Kind::Buf);
}

// The declared 501 is exactly what stream() encodes, so the count alone ends the stream.
TEST(AloneDecoder, KnownSizeWithoutEndMarkerEndsAtThatSize) {
  const Stream s = stream(501, false);
  AloneDecoder d(ffi::kNoMemLimit);
  Bytes out(4096);
  auto r = d.decode(s.packed, out, true);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, (Step{s.packed.size(), 501, true}));
  EXPECT_TRUE(std::equal(s.plain.begin(), s.plain.end(), out.begin()));
}

TEST(AloneDecoder, NoOutputSpaceStillReadsTheHeader) {
  const Stream s = stream(kUnknown, true);
  AloneDecoder d(ffi::kNoMemLimit);
  auto r = d.decode(s.packed, {}, true);
  ASSERT_TRUE(r.has_value()) << "no output space is not a stall, even under finish";
  // The five bytes after the header prime the range coder. The decoder then looks for an end
  // marker, finds a literal and puts it back, so nothing more is consumed.
  EXPECT_EQ(*r, (Step{AloneDecoder::kHeaderSize + 5, 0, false}));
}

struct LimitCase {
  const char* name;
  std::uint8_t props;
  std::uint32_t dict;
  std::uint64_t limit;
  // Empty when the limit is expected to let the stream through.
  std::optional<std::uint64_t> refused_estimate;
};

class AloneMemLimit : public ::testing::TestWithParam<LimitCase> {};

// Feeds the header alone: an accepted stream takes all 13 bytes, and a refused one must report the
// estimate.
TEST_P(AloneMemLimit, EstimateAgainstLimit) {
  const LimitCase& c = GetParam();
  const Bytes h = header(c.props, c.dict, kUnknown);
  AloneDecoder d(c.limit);
  Bytes out(16);
  auto r = d.decode(h, out, false);
  if (!c.refused_estimate) {
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->consumed, h.size());
    return;
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CodecFailure::mem_limit(*c.refused_estimate));
}

// lc 3 lp 0: 1536 << 3 = 12288 bytes of tables.
constexpr std::uint64_t kSmall = 12288 + 65536 + 36462;
// The limit is inclusive: 114286 bytes pass under a limit of 114286 and fail under 114285.
// Properties byte 224 is lc 8, lp 4, whose tables take 1536 << 12 = 6291456 bytes; with the limit
// set to just that, the window and the fixed parts push the estimate over.
INSTANTIATE_TEST_SUITE_P(
    Table, AloneMemLimit,
    ::testing::Values(LimitCase{"GiBDictionaryUnder512MiB", 0x5D, 1u << 30, 512u << 20,
                                12288 + (std::uint64_t{1} << 30) + 36462},
                      LimitCase{"EstimateEqualToLimit", 0x5D, 65536, kSmall, std::nullopt},
                      LimitCase{"OneByteOverLimit", 0x5D, 65536, kSmall - 1, kSmall},
                      LimitCase{"TinyDictionaryCountsAs4096", 0x5D, 1, 12288 + 4096 + 36462, std::nullopt},
                      LimitCase{"Lc8Lp4Tables", 224, 4096, 1536u << 12, (1536u << 12) + 4096 + 36462}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace clean_codecs::lzma
