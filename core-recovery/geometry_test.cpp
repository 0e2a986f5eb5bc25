/*
 * Pins the planner, the shape check and the area layout to exact numbers and exact error texts.
 * Planned shapes are followed through to their layout and compared with the section length, so the
 * two routes to the total must agree. Refusals are provoked by hand-built geometries, which can
 * take shapes that the planner would not return. The expected numbers depend on the shared test
 * configuration, so changing its limits or lengths means working them out again.
 */
#include "core-recovery/geometry.hpp"

#include <gtest/gtest.h>

#include "core-recovery/header.hpp"
#include "core-recovery/test_support.hpp"

namespace core_recovery {
namespace {

using testing_support::shipped_config;

TEST(Geometry, ShippedHeaderIsSixtyBytes) {
  // The layout tests build on this length: 60 + 4 gives the plain copy length of 64 they expect.
  EXPECT_EQ(RecHeader::encoded_len(shipped_config()), 60u);
}

struct PlanRow {
  std::uint64_t covered_len;
  std::uint8_t pct;
  std::uint32_t block_size;
  std::uint64_t d;
  std::uint32_t k, m;
  std::uint64_t s, hashes_len, parity_len, total_len;
};

TEST(Geometry, PlansTheReferenceShapes) {
  const RecConfig c = shipped_config();
  // In the first row 1 percent of 100 bytes is raised to the 4096-byte minimum. One data and one
  // parity block need 2 hashes of 16 bytes, and 64 + 32 + 4096 + 64 makes 4256. In the last row 5
  // stripes of 328 parity blocks give 1640, so the table holds 165480 hashes.
  const PlanRow rows[] = {
      {100, 1, 4096, 1, 1, 1, 1, 32, 4096, 4256},
      {1048576, 3, 31488, 34, 34, 2, 1, 576, 62976, 63680},
      // Large volumes use the write block size and the stripe limit.
      {700ull << 20, 3, 65536, 11200, 11200, 336, 1, 184576, 22020096, 22204800},
      {10ull << 30, 1, 65536, 163840, 32768, 328, 5, 2647680, 107479040, 110126848},
  };
  for (const PlanRow& r : rows) {
    SCOPED_TRACE(r.covered_len);
    const auto planned = Geometry::plan(c, r.covered_len, r.pct);
    ASSERT_TRUE(planned) << planned.error().display();
    ASSERT_TRUE(planned->has_value());
    const Geometry& g = **planned;
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(g, (Geometry{r.d, r.covered_len, r.block_size, r.k, r.m}));
    EXPECT_EQ(g.stripes(), r.s);
    const auto layout = g.layout_with(c, false, RecHeader::encoded_len(c));
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, (AreaLayout{64, 64, r.hashes_len, 64 + r.hashes_len, r.parity_len,
                                   64 + r.hashes_len + r.parity_len, r.total_len}));
    const auto section = plan_section(c, r.covered_len, r.pct, false);
    ASSERT_TRUE(section && section->has_value());
    EXPECT_EQ((*section)->area_len, r.total_len);
  }
}

TEST(Geometry, KeyedAreaHasSealedHeaderCopies) {
  const RecConfig c = shipped_config();
  const auto section = plan_section(c, 1048576, 3, true);
  ASSERT_TRUE(section && section->has_value());
  // This is 120 more than the 63680 of the plain area, because each of the two header copies grows
  // by 60 bytes.
  EXPECT_EQ((*section)->area_len, 63800u);
  const auto layout = (*section)->geometry.layout_with(c, true, 60);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->copy_len, 124u);
  // The 34 data and 2 parity blocks need 36 hashes, 576 bytes, after the 124-byte copy.
  EXPECT_EQ(layout->parity_off, 700u);
  EXPECT_EQ(layout->copy2_off, 700u + 62976u);
}

TEST(Geometry, NothingToProtectGivesNoAreaAndOddPercentagesAreRefused) {
  const RecConfig c = shipped_config();
  for (const auto& [len, pct] : {std::pair<std::uint64_t, std::uint8_t>{0, 3}, {1000, 0}}) {
    const auto planned = Geometry::plan(c, len, pct);
    // The call must succeed and yet hold no geometry; a refusal would fail here.
    ASSERT_TRUE(planned);
    EXPECT_FALSE(planned->has_value());
    const auto section = plan_section(c, len, pct, true);
    ASSERT_TRUE(section);
    EXPECT_FALSE(section->has_value());
  }
  const auto refused = Geometry::plan(c, 1000, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "відсоток відновлення 7 не з пресетів реєстру [0, 1, 3, 5, 10, 20]");
  RecConfig no_presets = c;
  no_presets.presets_pct.clear();
  // With no presets even 0 percent is refused, because the list is searched before the shortcut
  // for nothing to protect.
  EXPECT_EQ(Geometry::plan(no_presets, 1000, 0).error().kind, RecErrorKind::NotPreset);
}

struct CheckCase {
  const char* name;
  Geometry g;
  const char* message;  // empty: accepted
};

TEST(Geometry, CheckRefusesShapesBeyondTheLimits) {
  RecConfig c = shipped_config();
  // Lift the stripe limits so the Reed–Solomon limit is reached on its own.
  RecConfig wide = c;
  wide.stripe_data_max = 65535;
  wide.stripe_total_max = 65537;
  // Checks run in a fixed order, so each refused row must pass those before its own. The row with
  // K = 32769 therefore has a correct block count, and the rows with an odd block size fail before
  // the count is compared. In the empty row the counts agree, and the zero length alone causes the
  // refusal.
  const CheckCase cases[] = {
      {"valid", {34, 1048576, 31488, 34, 2}, ""},
      {"block 0", {34, 1048576, 0, 34, 2}, "блок 0 Б поза межами або не кратний вирівнюванню"},
      {"unaligned", {34, 1048576, 31500, 34, 2}, "блок 31500 Б поза межами або не кратний вирівнюванню"},
      {"below min", {1, 100, 2048, 1, 1}, "блок 2048 Б поза межами або не кратний вирівнюванню"},
      {"above max", {1, 100, (16u << 20) + 64, 1, 1}, "блок 16777280 Б поза межами або не кратний вирівнюванню"},
      {"one block too many", {35, 1048576, 31488, 34, 2}, "data_blocks 35 ≠ ceil(1048576 / 31488)"},
      {"empty", {0, 0, 4096, 1, 1}, "data_blocks 0 ≠ ceil(0 / 4096)"},
      {"K 0", {34, 1048576, 31488, 0, 2}, "K = 0, M = 2 поза межами"},
      {"M 0", {34, 1048576, 31488, 34, 0}, "K = 34, M = 0 поза межами"},
      {"K above stripe limit", {40000, 40000ull * 4096, 4096, 32769, 1}, "K = 32769, M = 1 поза межами"},
  };
  for (const CheckCase& k : cases) {
    SCOPED_TRACE(k.name);
    const auto r = k.g.check(c);
    if (std::string(k.message).empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), std::string("геометрія відновлення: ") + k.message);
    }
  }
  // K + M = 65536 is still accepted. One more parity block stays within the lifted limits, so the
  // refusal below can only come from the Reed–Solomon shape test.
  EXPECT_TRUE((Geometry{65535, 65535ull * 4096, 4096, 65535, 1}.check(wide)));
  const auto refused = Geometry{65535, 65535ull * 4096, 4096, 65535, 2}.check(wide);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "геометрія відновлення: K = 65535, M = 2: варіант RS такого не підтримує");
}

TEST(Geometry, LayoutReportsTheFirstOverflow) {
  RecConfig c = shipped_config();
  // With K = M = 1 there are as many stripes as data blocks, so T·M just fits in 64 bits and
  // adding D to it overflows. layout_with() does not call check(), which lets such shapes reach
  // the arithmetic.
  const Geometry huge{~0ull, ~0ull, 65536, 1, 1};
  struct Case {
    std::uint64_t header_len;
    std::uint64_t hash_len;
    const char* quantity;
  };
  const Case cases[] = {
      {~0ull - 2, 16, "заголовок"},
      {60, 16, "кількість хешів"},
  };
  for (const Case& k : cases) {
    // Both rows set 16, and the cases after the loop still rely on that value.
    c.block_hash_len = k.hash_len;
    const auto r = huge.layout_with(c, false, k.header_len);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), std::string("геометрія відновлення: переповнення: ") + k.quantity);
  }
  // 2^40 stripes times 2^30 parity blocks is 2^70, too large at the first product.
  const Geometry many_stripes{1ull << 40, 1ull << 40, 65536, 1, 1u << 30};
  EXPECT_EQ(many_stripes.layout_with(c, false, 60).error().display(), "геометрія відновлення: переповнення: T·M");
  // Here the count of 2^61 hashes fits, but 16 bytes for each makes 2^65.
  const Geometry many_hashes{1ull << 60, 1ull << 60, 65536, 1, 1};
  EXPECT_EQ(many_hashes.layout_with(c, false, 60).error().display(), "геометрія відновлення: переповнення: хеші");
  // The hash table takes only 2^55 bytes, so the first overflow is the parity: 2^50 blocks of 2^16
  // bytes.
  const Geometry big_parity{1ull << 50, 1ull << 50, 65536, 1, 1};
  EXPECT_EQ(big_parity.layout_with(c, false, 60).error().display(), "геометрія відновлення: переповнення: парність");
}

}  // namespace
}  // namespace core_recovery
