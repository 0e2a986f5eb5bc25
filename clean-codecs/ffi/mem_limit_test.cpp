// The codec memory limit: the process-wide value and how the helper arrives at it.

#include "clean-codecs/ffi/mem_limit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace clean_codecs::ffi {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The process-wide value is checked in a fresh process: the "threadsafe" death-test style runs
// the statement in a newly started copy of this program, where nothing has set the limit yet
// and whatever the statement sets is gone when it ends.
bool fresh_process_limit_behaves() {
  if (mem_limit() != kNoMemLimit) return false;
  if (!within_mem_limit(kNoMemLimit)) return false;
  if (set_mem_limit(16 * kMiB) != 16 * kMiB || mem_limit() != 16 * kMiB) return false;
  return within_mem_limit(16 * kMiB) && !within_mem_limit(16 * kMiB + 1);
}

TEST(CodecMemLimit, UnsetAdmitsEverythingAndSetBoundsInclusively) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(fresh_process_limit_behaves() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(CodecMemLimit, WithinAllowsEqualAndRefusesOneMore) {
  EXPECT_TRUE(within_mem_limit(16 * kMiB, 16 * kMiB));
  EXPECT_FALSE(within_mem_limit(16 * kMiB + 1, 16 * kMiB));
  EXPECT_TRUE(within_mem_limit(0, 0));
}

struct LimitCase {
  const char* name;
  std::uint64_t mem_max;
  std::uint8_t percent;
  std::optional<std::uint64_t> requested;
  std::optional<std::uint64_t> cap;  // none: the cap does not fit in 64 bits
  std::uint64_t helper_limit;        // only when the cap exists
};

class HelperMemLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HelperMemLimit, CapAndRequestGiveTheLimit) {
  const LimitCase& c = GetParam();
  auto cap = codec_mem_cap(c.mem_max, c.percent);
  ASSERT_EQ(cap, c.cap);
  if (cap) {
    EXPECT_EQ(helper_mem_limit(*cap, c.requested), c.helper_limit);
  }
}

constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint64_t kMax = kNoMemLimit;

// 1 GiB and 50 % are the shipped [foreign] values.
INSTANTIATE_TEST_SUITE_P(
    Table, HelperMemLimit,
    ::testing::Values(
        LimitCase{"DefaultsWithoutRequest", kGiB, 50, std::nullopt, 536870900, 536870900},
        LimitCase{"RequestBelowCapKept", kGiB, 50, 200000000, 536870900, 200000000},
        LimitCase{"RequestEqualToCap", kGiB, 50, 536870900, 536870900, 536870900},
        LimitCase{"RequestAboveCapGivesCap", kGiB, 50, 536870901, 536870900, 536870900},
        LimitCase{"RequestOfNoLimitGivesCap", kGiB, 50, kMax, 536870900, 536870900},
        LimitCase{"DivisionBeforeMultiplication", 199, 100, std::nullopt, 100, 100},
        LimitCase{"WholeAddressSpace", kMax, 100, std::nullopt, kMax / 100 * 100, kMax / 100 * 100},
        LimitCase{"ProductOverflows", kMax, 255, std::nullopt, std::nullopt, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace clean_codecs::ffi
