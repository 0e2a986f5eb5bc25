/*
 * Holds the table-driven checks against known values and a bit-by-bit reference, then verifies
 * that a check split in two equals the check in one go.
 */
#include "clean-codecs/xz/crc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace clean_codecs::xz {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The definition, one bit at a time, to hold the table-driven code against.
template <class T>
T bitwise(std::span<const std::uint8_t> data, T poly) {
  T c = static_cast<T>(~T{0});
  for (const std::uint8_t b : data) {
    c = static_cast<T>(c ^ b);
    for (int i = 0; i < 8; ++i) c = (c & 1) != 0 ? static_cast<T>((c >> 1) ^ poly) : static_cast<T>(c >> 1);
  }
  return static_cast<T>(~c);
}

TEST(XzCrc, PublishedCheckValues) {
  const auto nine = bytes_of("123456789");
  EXPECT_EQ(crc32(nine), 0xCBF43926u);
  EXPECT_EQ(crc64(nine), 0x995DC9BBDF1939FAu);
  EXPECT_EQ(crc32({}), 0u);
  EXPECT_EQ(crc64({}), 0u);
  // The index of an .xz stream starts its check from the indicator byte alone.
  const std::uint8_t zero = 0;
  EXPECT_EQ(crc32(std::span<const std::uint8_t>(&zero, 1)), 0xD202EF8Du);
}

TEST(XzCrc, EveryLengthAndAlignmentMatchesTheBitwiseDefinitionAndContinues) {
  std::vector<std::uint8_t> data(300);
  // The fixed start value gives the same data on each run.
  std::uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  // Nine starts cover every offset within eight bytes, and lengths up to 80 combine zero to ten
  // table steps with tails of zero to seven bytes.
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t len = 0; start + len <= 80; ++len) {
      SCOPED_TRACE(::testing::Message() << "start " << start << " length " << len);
      const std::span<const std::uint8_t> piece(data.data() + start, len);
      ASSERT_EQ(crc32(piece), bitwise<std::uint32_t>(piece, 0xEDB88320u));
      ASSERT_EQ(crc64(piece), bitwise<std::uint64_t>(piece, 0xC96C5795D7870F42u));
    }
  }
  const std::span<const std::uint8_t> all(data);
  // Cuts 0 and 300 leave one part empty, which must pass the running value through unchanged; 7, 8
  // and 9 lie around the edge of one eight-byte step.
  for (const std::size_t cut : {0u, 1u, 7u, 8u, 9u, 150u, 299u, 300u}) {
    EXPECT_EQ(crc32(all.subspan(cut), crc32(all.first(cut))), crc32(all)) << cut;
    EXPECT_EQ(crc64(all.subspan(cut), crc64(all.first(cut))), crc64(all)) << cut;
  }
}

}  // namespace
}  // namespace clean_codecs::xz
