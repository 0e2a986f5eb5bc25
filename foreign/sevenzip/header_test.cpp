/*
 * Pins the exact bytes and values the header helpers produce: the variable-length number, the
 * FILETIME conversion and the start header. The first two run through tables of boundary inputs,
 * while the start header is compared in three slices. The tests share no state, so they can run in
 * any order.
 */
#include "foreign/sevenzip/header.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace foreign::sevenzip {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SevenZipHeader, NumbersUseTheShortestForm) {
  struct Case {
    std::uint64_t value;
    Bytes encoded;
  };
  // 0x3FFF still fits 14 bits, so marker 0x80 joins high bits 0x3F as 0xBF; 0x4000 needs another
  // byte. From 2^56 on, the first byte is all marker and holds no value bits.
  const std::vector<Case> cases{
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x80, 0x80}},
      {0x3FFF, {0xBF, 0xFF}},
      {0x4000, {0xC0, 0x00, 0x40}},
      {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
      {0x200000, {0xE0, 0x00, 0x00, 0x20}},
      {0x12345678, {0xF0, 0x78, 0x56, 0x34, 0x12}},
      {(std::uint64_t{1} << 56) - 1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {std::uint64_t{1} << 56, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {std::numeric_limits<std::uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out;
    append_number(out, c.value);
    EXPECT_EQ(out, c.encoded);
  }
}

TEST(SevenZipHeader, TimesBecomeFiletimesHeldAtTheEnds) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::uint64_t filetime;
  };
  // Second -11644473600 is 1601 itself and reaches 0 by subtraction; one second earlier is clamped
  // to 0. The largest input saturates in the multiplication.
  const std::vector<Case> cases{
      {0, 0, 116444736000000000ULL},
      {0, 199, 116444736000000001ULL},  // 100 ns units, rounded down
      {-1, 0, 116444735990000000ULL},
      {-11644473600, 0, 0},
      {-11644473601, 0, 0},
      {std::numeric_limits<std::int64_t>::min(), 0, 0},
      {std::numeric_limits<std::int64_t>::max(), 999999999, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(to_filetime(c.seconds, c.nanoseconds), c.filetime);
  }
}

TEST(SevenZipHeader, StartHeaderHoldsItsOwnCrc) {
  // No two bytes of the three arguments are equal, so a swapped field or byte order changes the
  // tail.
  const StartHeader head = make_start_header(0x0102030405060708ULL, 0x1112131415161718ULL, 0xA1B2C3D4);
  const Bytes expected_tail{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x18, 0x17,
                            0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 8), (Bytes{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 3}));
  EXPECT_EQ(Bytes(head.begin() + 12, head.end()), expected_tail);
  // The stored CRC covers only bytes 12 to 31, not the signature and version before it.
  const std::uint32_t crc = crc32(0, expected_tail);
  EXPECT_EQ(Bytes(head.begin() + 8, head.begin() + 12),
            (Bytes{static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                   static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)}));
}

}  // namespace
}  // namespace foreign::sevenzip
