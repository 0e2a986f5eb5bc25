/*
 * Pins down the exact text that the helpers produce for lists of names, hexadecimal bytes and
 * sizes. The first two are checked with direct calls; sizes run through a table of cases, each
 * with the catalogue of its own language, since units and decimal separator come from there. The
 * cases sit mostly at the edges where rounding or the choice of unit changes.
 */
#include "core-ops/util.hpp"

#include "core-log/test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace core_ops::util {
namespace {

TEST(Util, FileNamesListsNamesUpToTheLimit) {
  // The lone byte FF is not valid UTF-8 and must come out as U+FFFD, which is EF BF BD.
  const std::vector<std::filesystem::path> paths = {"/a/set.001.kstx", "set.002.kstx", "/b/set.001.kstr",
                                                    "bad\xff.kstx"};
  EXPECT_EQ(file_names(paths), "set.001.kstx, set.002.kstx, set.001.kstr, bad\xEF\xBF\xBD.kstx");
  EXPECT_EQ(file_names(paths, 2), "set.001.kstx, set.002.kstx, …");
  // Exactly as many names as the limit: nothing is left out, so no ellipsis follows.
  EXPECT_EQ(file_names(std::span(paths).first(2), 2), "set.001.kstx, set.002.kstx");
  EXPECT_EQ(file_names({}), "");
}

TEST(Util, HexGivesTwoLowerCaseDigitsPerByte) {
  const std::array<std::uint8_t, 2> bytes = {0x00, 0xAB};
  EXPECT_EQ(hex(bytes), "00ab");
  EXPECT_EQ(hex({}), "");
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  // Byte n starts at character 2n, so offset 18 is byte 09 and offset 506 is byte FD.
  EXPECT_EQ(text.substr(18, 8), "090a0b0c");
  EXPECT_EQ(text.substr(506), "fdfeff");

  std::string appended = "id=";
  hex_into(appended, bytes);
  hex_into(appended, {});
  EXPECT_EQ(appended, "id=00ab");
}

// One row of the size table. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique.
struct Size {
  std::string name;
  std::string language;
  std::uint64_t bytes;
  std::string text;
};

class UtilHuman : public ::testing::TestWithParam<Size> {};

TEST_P(UtilHuman, RendersWithTheUnitsOfTheCatalogue) {
  const core_log::Catalog catalog(core_log::testing::messages(GetParam().language));
  EXPECT_EQ(human(GetParam().bytes, catalog), GetParam().text);
}

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024;

// For 1280 bytes the tenths are (12800 + 512) / 1024 = 13, hence 1.3; for 1075 they are (10750 +
// 512) / 1024 = 10, hence 1.0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, UtilHuman,
    ::testing::Values(
        Size{"en_zero", "en", 0, "0 B"},
        Size{"en_1023", "en", 1023, "1023 B"},
        Size{"en_1024", "en", 1024, "1.0 KB"},
        Size{"en_1536", "en", 1536, "1.5 KB"},
        Size{"en_1075_rounds_down", "en", 1075, "1.0 KB"},
        Size{"en_exact_half_tenth_goes_up", "en", 1280, "1.3 KB"},
        Size{"en_tenths_round_up_to_a_whole", "en", 2047, "2.0 KB"},
        Size{"en_unit_from_unrounded_size", "en", 1048575, "1024.0 KB"},
        Size{"en_one_mib", "en", kMiB, "1.0 MB"},
        Size{"en_below_one_gib", "en", kGiB - 1, "1024.0 MB"},
        Size{"en_gib", "en", 5 * kGiB + kGiB / 4, "5.3 GB"},
        Size{"en_2_pow_40", "en", kTiB, "1.0 TB"},
        Size{"en_largest_needs_128_bits", "en", UINT64_MAX, "16777216.0 TB"},
        Size{"uk_1023", "uk", 1023, "1023 Б"},
        Size{"uk_1024", "uk", 1024, "1,0 КБ"},
        Size{"uk_1536", "uk", 1536, "1,5 КБ"},
        Size{"uk_1075", "uk", 1075, "1,0 КБ"},
        Size{"uk_unit_from_unrounded_size", "uk", 1048575, "1024,0 КБ"},
        Size{"uk_tenths_round_up_to_a_whole", "uk", 3 * kMiB - 1, "3,0 МБ"},
        Size{"uk_2_pow_40", "uk", kTiB, "1,0 ТБ"}),
    [](const ::testing::TestParamInfo<Size>& row) { return row.param.name; });

}  // namespace
}  // namespace core_ops::util
