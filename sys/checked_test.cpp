/*
 * Pins the checked helpers at the edges of their ranges, mostly in pairs: the last value that fits
 * and the first that does not.
 */
#include "sys/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using std::uint64_t;
constexpr uint64_t kMax = UINT64_MAX;

TEST(Checked, AddRefusesWrapAndSaturates) {
  EXPECT_EQ(sys::checked::add<uint64_t>(kMax - 1, 1), kMax);
  EXPECT_EQ(sys::checked::add<uint64_t>(kMax, 1), std::nullopt);
  EXPECT_EQ(sys::checked::saturating_add<uint64_t>(kMax, 5), kMax);
}

TEST(Checked, SubRefusesUnderflowAndSaturatesAtZero) {
  // Equal operands give a real 0, which must stay distinct from a refusal.
  EXPECT_EQ(sys::checked::sub<uint64_t>(3, 3), 0u);
  EXPECT_EQ(sys::checked::sub<uint64_t>(3, 4), std::nullopt);
  EXPECT_EQ(sys::checked::saturating_sub<uint64_t>(3, 4), 0u);
}

TEST(Checked, MulRefusesOverflow) {
  // 2^32 * 2^31 is 2^63 and fits; one more doubling gives 2^64, which would wrap to 0.
  EXPECT_EQ(sys::checked::mul<uint64_t>(uint64_t{1} << 32, uint64_t{1} << 31), uint64_t{1} << 63);
  EXPECT_EQ(sys::checked::mul<uint64_t>(uint64_t{1} << 32, uint64_t{1} << 32), std::nullopt);
  EXPECT_EQ(sys::checked::saturating_mul<uint64_t>(kMax, 2), kMax);
}

TEST(Checked, NarrowKeepsOnlyRepresentableValues) {
  EXPECT_EQ(sys::checked::narrow<std::uint32_t>(uint64_t{0xFFFFFFFF}), 0xFFFFFFFFu);
  EXPECT_EQ(sys::checked::narrow<std::uint32_t>(uint64_t{1} << 32), std::nullopt);
  // A plain cast would turn -1 into 255, and `kMax` below into -1.
  EXPECT_EQ(sys::checked::narrow<std::uint8_t>(-1), std::nullopt);
  EXPECT_EQ(sys::checked::narrow<std::int64_t>(kMax), std::nullopt);
}

}  // namespace
