// LZMA2's chunk rules: which control bytes may come when, what the resets demand, the
// properties limit, chunk sizes that disagree with their data, and running out of output space.

#include "clean-codecs/lzma2/decoder.hpp"

#include <gtest/gtest.h>

#include "clean-codecs/lzma/test_encoder.hpp"
#include "clean-codecs/test_support.hpp"

namespace clean_codecs::lzma2 {
namespace {

using clean_codecs::testing::Bytes;
using lzma::testing::TestEncoder;

// A stream under construction, with the output it must decode to.
struct Builder {
  Bytes stream;
  Bytes plain;

  // An LZMA chunk of what `write` encodes; `size_error` misstates its compressed size.
  void lzma(TestEncoder& e, std::uint8_t control, std::optional<std::uint8_t> props,
            const std::function<void(TestEncoder&)>& write, int size_error = 0) {
    // Marks where this chunk begins in the encoder's history, so `write` must not reset the
    // dictionary.
    const std::size_t before = e.plain().size();
    write(e);
    const Bytes packed = e.finish();
    const std::size_t unpacked = e.plain().size() - before;
    const std::size_t stated = static_cast<std::size_t>(static_cast<long>(packed.size()) + size_error);
    // Sizes go out less one, high byte first, so `write` must produce at least one byte. The
    // control byte changes nothing in the encoder: a case that needs its model reset must do that
    // itself.
    stream.insert(stream.end(), {static_cast<std::uint8_t>(control | ((unpacked - 1) >> 16)),
                                 static_cast<std::uint8_t>((unpacked - 1) >> 8), static_cast<std::uint8_t>(unpacked - 1),
                                 static_cast<std::uint8_t>((stated - 1) >> 8), static_cast<std::uint8_t>(stated - 1)});
    if (props) stream.push_back(*props);
    stream.insert(stream.end(), packed.begin(), packed.end());
    // Copied now, since a later reset_dictionary() empties e.plain().
    plain.insert(plain.end(), e.plain().begin() + static_cast<std::ptrdiff_t>(before), e.plain().end());
  }

  // Keeps the encoder's history in step with the stream, as later literal contexts and match
  // distances count stored bytes too. Three bytes under control 0x02 get the header 02 00 02.
  void stored(TestEncoder& e, std::uint8_t control, const Bytes& bytes) {
    if (control == 0x01) e.reset_dictionary();
    e.stored(bytes);
    stream.insert(stream.end(), {control, static_cast<std::uint8_t>((bytes.size() - 1) >> 8),
                                 static_cast<std::uint8_t>(bytes.size() - 1)});
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    plain.insert(plain.end(), bytes.begin(), bytes.end());
  }

  void raw(std::initializer_list<std::uint8_t> bytes) { stream.insert(stream.end(), bytes); }
};

// Gives 104 bytes: 43 literals, a match that repeats the whole sentence and runs 17 bytes into its
// own copy, and one more byte from the same distance. It needs no earlier history and leaves the
// encoder in state 11.
void text(TestEncoder& e) {
  for (const char c : std::string_view("the quick brown fox jumps over the lazy dog")) e.literal(static_cast<std::uint8_t>(c));
  e.match(43, 60);
  e.short_rep();
}

struct ChunkCase {
  const char* name;
  lzma::Properties props;  // of the encoder
  std::function<void(Builder&, TestEncoder&)> build;
  bool corrupt;
};

class Lzma2Chunks : public ::testing::TestWithParam<ChunkCase> {};

// Each stream is decoded three times by a fresh decoder: at once, with input one byte at a time,
// which splits headers across calls, and with output one byte at a time, which stalls inside
// chunks.
TEST_P(Lzma2Chunks, Decode) {
  const ChunkCase& c = GetParam();
  TestEncoder e(c.props);
  Builder b;
  c.build(b, e);
  for (const auto& feed : {clean_codecs::testing::Feed{"Whole", 1 << 20, 1 << 20},
                           clean_codecs::testing::Feed{"OneByteIn", 1, 1 << 20},
                           clean_codecs::testing::Feed{"OneByteOut", 1 << 20, 1}}) {
    SCOPED_TRACE(feed.name);
    auto d = std::make_shared<Lzma2Decoder>(*Lzma2Decoder::create(1 << 16));
    const auto decoded = clean_codecs::testing::drive(
        [d](InBytes in, OutBytes out, bool) { return d->decode(in, out); }, b.stream, feed);
    if (c.corrupt) {
      ASSERT_TRUE(decoded.failure.has_value());
      EXPECT_EQ(decoded.failure->kind(), CodecFailure::Kind::Data);
      continue;
    }
    ASSERT_FALSE(decoded.failure) << decoded.failure->display();
    EXPECT_TRUE(decoded.ended);
    EXPECT_EQ(decoded.consumed, b.stream.size());
    EXPECT_EQ(decoded.output, b.plain);
  }
}

// As a property byte this is (2 * 5 + 0) * 9 + 3 = 93 = 0x5D: pb 2, lp 0, lc 3.
constexpr lzma::Properties kDefault{3, 0, 2};

INSTANTIATE_TEST_SUITE_P(
    Table, Lzma2Chunks,
    ::testing::Values(
        ChunkCase{"EndAlone", kDefault, [](Builder& b, TestEncoder&) { b.raw({0x00}); }, false},
        ChunkCase{"StoredWithoutResetFirst", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    // Refused at the control byte, because a first chunk needs control 0x01 or at
                    // least 0xE0.
                    b.stored(e, 0x02, {1, 2, 3});
                    b.raw({0x00});
                  },
                  true},
        ChunkCase{"LzmaWithoutResetFirst", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    b.lzma(e, 0x80, std::nullopt, text);
                    b.raw({0x00});
                  },
                  true},
        ChunkCase{"InvalidControlByte", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    // A proper first chunk meets the dictionary demand, so 0x03 fails for its own
                    // value.
                    b.stored(e, 0x01, {1, 2, 3});
                    b.raw({0x03, 0x00, 0x00, 0x00});
                  },
                  true},
        // The encoder uses lc = lp = pb = 0, what the decoder starts with: only the rule refuses it.
        ChunkCase{"LzmaWithoutAnyProperties", (lzma::Properties{0, 0, 0}),
                  [](Builder& b, TestEncoder& e) {
                    // Resets the dictionary but brings no properties, so need_props_ is what stops
                    // the next chunk.
                    b.stored(e, 0x01, {'a', 'b', 'c'});
                    b.lzma(e, 0x80, std::nullopt, text);
                    b.raw({0x00});
                  },
                  true},
        ChunkCase{"LzmaAfterStoredKeepsEarlierProperties", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    b.lzma(e, 0xE0, 0x5D, text);
                    b.stored(e, 0x01, {'a', 'b', 'c'});
                    // The encoder is still in state 11 with distance 43 as rep0, while the new
                    // history holds 3 bytes: the first literal is coded against a byte before the
                    // start, which reads as 0.
                    b.lzma(e, 0x80, std::nullopt, text);
                    b.stored(e, 0x02, {'d', 'e'});
                    b.lzma(e, 0x80, std::nullopt, text);
                    b.raw({0x00});
                  },
                  false},
        ChunkCase{"StateResetAndNewPropertiesMidStream", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    b.lzma(e, 0xE0, 0x5D, text);
                    // The encoder must drop its model where the 0xA0 chunk does; the first chunk's
                    // properties stay in force, and the 0x80 chunk after it goes on with the
                    // adapted model.
                    e.reset_state();
                    b.lzma(e, 0xA0, std::nullopt, text);
                    b.lzma(e, 0x80, std::nullopt, text);
                    b.raw({0x00});
                  },
                  false},
        ChunkCase{"Properties5DAfterStoredReset", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    b.stored(e, 0x01, {'x', 'y'});
                    b.lzma(e, 0xC0, 0x5D, text);
                    b.raw({0x00});
                  },
                  false},
        ChunkCase{"Properties5ELc4Accepted", (lzma::Properties{4, 0, 2}),
                  [](Builder& b, TestEncoder& e) {
                    // 0x5E is one more than 0x5D, so lc = 4 and lc + lp sits exactly on the limit.
                    b.lzma(e, 0xE0, 0x5E, text);
                    b.raw({0x00});
                  },
                  false},
        ChunkCase{"Lc4Lp1Refused", (lzma::Properties{4, 1, 2}),
                  [](Builder& b, TestEncoder& e) {
                    // 0x67 = 103 = (2 * 5 + 1) * 9 + 4 is a valid LZMA property byte, refused here
                    // because 4 + 1 exceeds 4.
                    b.lzma(e, 0xE0, 0x67, text);
                    b.raw({0x00});
                  },
                  true},
        ChunkCase{"PropertiesAbove224Refused", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    // The highest property byte is (4 * 5 + 4) * 9 + 8 = 224.
                    b.lzma(e, 0xE0, 225, text);
                    b.raw({0x00});
                  },
                  true},
        ChunkCase{"CompressedSizeOneTooLarge", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    b.lzma(e, 0xE0, 0x5D, text, +1);
                    // The overstated chunk takes in the first zero, so the decoder has every byte
                    // it was promised and fails on the mismatch instead of waiting for input.
                    b.raw({0x00, 0x00});
                  },
                  true},
        ChunkCase{"CompressedSizeOneTooSmall", kDefault,
                  [](Builder& b, TestEncoder& e) {
                    b.lzma(e, 0xE0, 0x5D, text, -1);
                    b.raw({0x00});
                  },
                  true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Lzma2Decoder, EndByteEndsForGood) {
  auto d = *Lzma2Decoder::create(4096);
  // 0x01 would be a valid control byte; it must stay unread after the end.
  const Bytes stream{0x00, 0x01};
  Bytes out(8);
  EXPECT_EQ(*d.decode(stream, out), (Step{1, 0, true}));
  EXPECT_EQ(*d.decode(stream, out), (Step{0, 0, true}));
}

TEST(Lzma2Decoder, StoredChunkWithoutOutputSpaceWaits) {
  auto d = *Lzma2Decoder::create(4096);
  const Bytes stream{0x01, 0x00, 0x02, 'a', 'b', 'c', 0x00};
  auto header = d.decode(stream, {});
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, (Step{3, 0, false})) << "control byte and header are read without output space";
  auto stalled = d.decode(InBytes(stream).subspan(3), {});
  ASSERT_TRUE(stalled.has_value());
  EXPECT_EQ(*stalled, (Step{0, 0, false}));
  Bytes out(8);
  auto rest = d.decode(InBytes(stream).subspan(3), out);
  ASSERT_TRUE(rest.has_value());
  // Three data bytes and the end byte: 4 read, 3 written.
  EXPECT_EQ(*rest, (Step{4, 3, true}));
}

TEST(Lzma2Decoder, LzmaChunkHeaderIsReadWithoutOutputSpace) {
  TestEncoder e;
  Builder b;
  b.lzma(e, 0xE0, 0x5D, text);
  auto d = *Lzma2Decoder::create(4096);
  auto r = d.decode(b.stream, {});
  ASSERT_TRUE(r.has_value());
  // One control byte and five header bytes; the compressed data waits for output space.
  EXPECT_EQ(*r, (Step{6, 0, false}));
}

}  // namespace
}  // namespace clean_codecs::lzma2
