/*
 * Checks the walk over LZMA2 chunk headers that finds where a stream can be cut into independent
 * segments. stored() and lzma() append chunks with well-formed headers and filler bodies, and
 * walk_cases() builds streams from them, each with the segment sizes expected or none for a
 * refusal. The parameterised test runs each case on a stream placed inside a larger buffer, and a
 * last test uses a source that fails.
 */
#include "foreign/sevenzip/lzma2_segments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/test_support.hpp"

namespace foreign::sevenzip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Chunk headers with bodies of filler: the walk reads headers only, so LZMA bodies need not decode.
void stored(Bytes& s, bool reset, std::size_t size) {
  s.push_back(reset ? 0x01 : 0x02);
  // The size is stored less one, high byte first: 1000 becomes 999, written 03 E7. `size` must
  // therefore lie between 1 and 65536.
  s.push_back(static_cast<std::uint8_t>((size - 1) >> 8));
  s.push_back(static_cast<std::uint8_t>(size - 1));
  s.insert(s.end(), size, 0x55);
}

void lzma(Bytes& s, std::uint8_t control, std::size_t unpacked, std::size_t packed) {
  // The low five bits of the control byte carry bits 16 to 20 of the unpacked size less one, so
  // `control` must come with them clear. An unpacked size of 5000 gives 4999, or 0x1387: the
  // control byte stays as it is and 13 87 follow.
  s.push_back(static_cast<std::uint8_t>(control | ((unpacked - 1) >> 16)));
  s.push_back(static_cast<std::uint8_t>((unpacked - 1) >> 8));
  s.push_back(static_cast<std::uint8_t>(unpacked - 1));
  s.push_back(static_cast<std::uint8_t>((packed - 1) >> 8));
  s.push_back(static_cast<std::uint8_t>(packed - 1));
  // Only chunks from 0xC0 up have a properties byte. The walk counts six header bytes for those
  // and five for the others, so a mismatch would put it off the next header.
  if (control >= 0xC0) s.push_back(0x5D);
  s.insert(s.end(), packed, 0xAA);
}

ReadAt walk_source(const Bytes& bytes) {
  return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  };
}

struct WalkCase {
  std::string name;
  Bytes stream;
  std::uint64_t unpacked = 0;       // what the folder says the stream decodes to
  std::uint64_t min_unpacked = 1;
  std::size_t max_segments = 100;
  std::optional<std::vector<std::uint64_t>> sizes;  // decoded size of each segment; none: refused
};

// Three blocks as a multi-threaded encoder writes them: each begins with a full reset.
Bytes three_blocks() {
  Bytes s;
  // The first block is two chunks, 5000 + 7000 = 12000 bytes; 0x80 resets nothing, so it starts no
  // segment.
  lzma(s, 0xE0, 5000, 300);
  lzma(s, 0x80, 7000, 400);
  lzma(s, 0xE0, 6000, 200);
  // A stored chunk resets the dictionary but carries no properties. The 0xC0 chunk after it brings
  // them, which confirms the cut.
  stored(s, true, 1000);
  lzma(s, 0xC0, 3000, 100);
  s.push_back(0x00);
  return s;
}

std::vector<WalkCase> walk_cases() {
  std::vector<WalkCase> cases;
  cases.push_back({"cuts at every full reset", three_blocks(), 22000, 1, 100, std::vector<std::uint64_t>{12000, 6000, 4000}});
  // The second reset finds 12000 bytes behind it and cuts; the third finds only 6000, below 10000,
  // so its 4000 bytes join them.
  cases.push_back({"joins segments below the least size", three_blocks(), 22000, 10000, 100,
                   std::vector<std::uint64_t>{12000, 10000}});
  {
    // A dictionary reset whose next LZMA chunk keeps the properties before it is no cut.
    Bytes s;
    lzma(s, 0xE0, 5000, 300);
    stored(s, true, 1000);
    // 0xA0 is below 0xC0 and has no properties of its own, so the cut made at the stored chunk is
    // taken back: 5000 + 1000 + 2000 = 8000.
    lzma(s, 0xA0, 2000, 100);
    s.push_back(0x00);
    cases.push_back({"reset without new properties stays joined", s, 8000, 1, 100, std::vector<std::uint64_t>{8000}});
  }
  {
    Bytes s;
    stored(s, true, 1000);
    stored(s, false, 1000);
    // No LZMA chunk follows to ask for properties, so this cut stands.
    stored(s, true, 500);
    s.push_back(0x00);
    cases.push_back({"stored chunks cut at their resets", s, 2500, 1, 100, std::vector<std::uint64_t>{2000, 500}});
  }
  {
    Bytes s;
    lzma(s, 0xE0, 5000, 300);
    lzma(s, 0xC0, 5000, 300);
    s.push_back(0x00);
    cases.push_back({"no dictionary reset after the first chunk", s, 10000, 1, 100, std::vector<std::uint64_t>{10000}});
  }
  Bytes no_end = three_blocks();
  no_end.pop_back();
  cases.push_back({"no end mark", no_end, 22000, 1, 100, std::nullopt});
  Bytes cut_short = three_blocks();
  // Takes the end mark and 49 of the last chunk's 100 body bytes. That chunk's header is still
  // whole; the walk fails when it looks for the next one past the end.
  cut_short.resize(cut_short.size() - 50);
  cases.push_back({"cut short inside a chunk", cut_short, 22000, 1, 100, std::nullopt});
  cases.push_back({"decodes to less than the folder says", three_blocks(), 22001, 1, 100, std::nullopt});
  // Refused at the last chunk, whose 3000 bytes exceed the 21999 - 19000 = 2999 still allowed,
  // before the end mark is reached.
  cases.push_back({"decodes to more than the folder says", three_blocks(), 21999, 1, 100, std::nullopt});
  cases.push_back({"more segments than allowed", three_blocks(), 22000, 1, 2, std::nullopt});
  {
    Bytes s;
    lzma(s, 0xC0, 5000, 300);
    s.push_back(0x00);
    cases.push_back({"first chunk keeps a dictionary", s, 5000, 1, 100, std::nullopt});
  }
  {
    Bytes s = three_blocks();
    s[0] = 0x03;
    cases.push_back({"control byte no chunk has", s, 22000, 1, 100, std::nullopt});
  }
  // The sizes agree at zero, but a stream without a chunk has no segment to return.
  cases.push_back({"empty stream", Bytes{0x00}, 0, 1, 100, std::nullopt});
  return cases;
}

class Lzma2Segments : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Lzma2Segments, WalkChunkHeaders) {
  const WalkCase& c = GetParam();
  // The stream sits inside a larger file, as in an archive.
  Bytes file(37 + c.stream.size() + 11, 0xEE);
  // The filler around the stream shows up a walk that forgets the stream's offset or reads past
  // its end. Segment offsets count from the stream, so the first must be 0, not 37.
  std::copy(c.stream.begin(), c.stream.end(), file.begin() + 37);
  const auto segments =
      lzma2_segments(walk_source(file), PackedStream{37, c.stream.size()}, c.unpacked, c.min_unpacked, c.max_segments);
  ASSERT_EQ(segments.has_value(), c.sizes.has_value());
  if (!segments) return;
  std::vector<std::uint64_t> sizes;
  std::uint64_t next = 0;
  for (const Lzma2Segment& s : *segments) {
    sizes.push_back(s.unpacked);
    EXPECT_EQ(s.offset, next) << "segments follow each other";
    next = s.offset + s.packed;
  }
  EXPECT_EQ(next, c.stream.size()) << "the last segment ends with the end mark";
  EXPECT_EQ(sizes, *c.sizes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lzma2Segments, ::testing::ValuesIn(walk_cases()),
                         [](const auto& c) { return sys::testing::case_name(c.param.name); });

TEST(Lzma2SegmentsSource, UnreadableStreamIsRefused) {
  const Bytes stream = three_blocks();
  const ReadAt failing = [](std::uint64_t, std::span<std::uint8_t>) { return false; };
  EXPECT_FALSE(lzma2_segments(failing, PackedStream{0, stream.size()}, 22000, 1, 100).has_value());
}

}  // namespace
}  // namespace foreign::sevenzip
