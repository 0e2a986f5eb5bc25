// Reading of [compress], [kdf], [hidden], [crypto], [padding] and [recovery], and the padded
// length of hidden archives.

#include "registry/defaults/settings_fixture.hpp"
#include "registry/defaults/writing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace registry::defaults::testing {
namespace {

// Besides types and widths, these cases pin which of several faults is reported. Keys are visited
// in byte order, not in the order written: `default_pct` comes before `stripe_data`, `strong`
// before `test`, and `Zeta` before them all because capitals sort below lower-case letters. A
// missing field is noticed only after the present keys were visited, so the unknown `stripes` wins
// over the absent `stripe_data`. The wording of the key list also depends on its length: one name
// stands alone, two are joined with `or`, and three follow `one of`.
INSTANTIATE_TEST_SUITE_P(
    Writing, SettingsFault,
    ::testing::Values(
        Fault{"keep_ratio as a text", {{"compress/keep_ratio", "\"0.97\""}},
              "invalid type: string \"0.97\", expected f64\nin `compress.keep_ratio`\n"},
        Fault{"keep_ratio as a switch", {{"compress/keep_ratio", "true"}},
              "invalid type: boolean `true`, expected f64\nin `compress.keep_ratio`\n"},
        Fault{"profile of two values", {{"kdf/profiles/test", "[1024, 1]"}},
              "invalid length 2, expected struct KdfProfile with 3 elements\nin `kdf.profiles.test`\n"},
        Fault{"profile of four values", {{"kdf/profiles/test", "[1024, 1, 1, 1]"}},
              "invalid length 4, expected fewer elements in array\nin `kdf.profiles.test`\n"},
        Fault{"profile without t", {{"kdf/profiles/test/t", ""}},
              "missing field `t`\nin `kdf.profiles.test`\n"},
        Fault{"memory beyond u32", {{"kdf/profiles/standard/m_kib", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `kdf.profiles.standard.m_kib`\n"},
        Fault{"negative passes", {{"kdf/profiles/strong/t", "-1"}},
              "invalid value: integer `-1`, expected u32\nin `kdf.profiles.strong.t`\n"},
        Fault{"memory as a text", {{"kdf/profiles/test/m_kib", "\"1024\""}},
              "invalid type: string \"1024\", expected u32\nin `kdf.profiles.test.m_kib`\n"},
        Fault{"of two faulty profiles the smaller id",
              {{"kdf/profiles/test/p", "-1"}, {"kdf/profiles/strong/p", "-1"}},
              "invalid value: integer `-1`, expected u32\nin `kdf.profiles.strong.p`\n"},
        Fault{"profiles as an array", {{"kdf/profiles", "[]"}},
              "invalid type: sequence, expected a map\nin `kdf.profiles`\n"},
        Fault{"kdf with an extra key", {{"kdf/default", "\"standard\""}},
              "unknown field `default`, expected `default_profile` or `profiles`\nin `kdf`\n"},
        Fault{"kdf without profiles", {{"kdf/profiles", ""}}, "missing field `profiles`\nin `kdf`\n"},
        Fault{"hidden profile as an integer", {{"hidden/default_profile", "1"}},
              "invalid type: integer `1`, expected a string\nin `hidden.default_profile`\n"},
        Fault{"crypto with a second key", {{"crypto/read_suite", "\"x\""}},
              "unknown field `read_suite`, expected `write_suite`\nin `crypto`\n"},
        Fault{"buckets as a single size", {{"padding/buckets", "\"64 KiB\""}},
              "invalid type: string \"64 KiB\", expected a sequence\nin `padding.buckets`\n"},
        Fault{"bucket in a decimal unit", {{"padding/buckets", R"(["64 KiB", "1 MB"])"}},
              "невідомий розмір «1 MB»\nin `padding.buckets`\n"},
        Fault{"negative bucket", {{"padding/buckets", "[-1]"}},
              "розмір не може бути відʼємним\nin `padding.buckets`\n"},
        Fault{"default_pct beyond u8", {{"recovery/default_pct", "256"}},
              "invalid value: integer `256`, expected u8\nin `recovery.default_pct`\n"},
        Fault{"default_pct as a float", {{"recovery/default_pct", "3.0"}},
              "invalid type: floating point `3.0`, expected u8\nin `recovery.default_pct`\n"},
        Fault{"a preset beyond u8", {{"recovery/presets_pct", "[0, 1, 300]"}},
              "invalid value: integer `300`, expected u8\nin `recovery.presets_pct`\n"},
        Fault{"presets as a table", {{"recovery/presets_pct", "{ a = 1 }"}},
              "invalid type: map, expected a sequence\nin `recovery.presets_pct`\n"},
        Fault{"stripe beyond u32", {{"recovery/stripe_data", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `recovery.stripe_data`\n"},
        Fault{"default_pct is reported before stripe_data",
              {{"recovery/stripe_data", "-1"}, {"recovery/default_pct", "-1"}},
              "invalid value: integer `-1`, expected u8\nin `recovery.default_pct`\n"},
        Fault{"an upper-case key sorts before every lower-case one",
              {{"recovery/default_pct", "-1"}, {"recovery/Zeta", "1"}},
              "unknown field `Zeta`, expected one of `default_pct`, `presets_pct`, `stripe_data`\n"
              "in `recovery`\n"},
        Fault{"an unknown key is reported before a missing one",
              {{"recovery/stripe_data", ""}, {"recovery/stripes", "1"}},
              "unknown field `stripes`, expected one of `default_pct`, `presets_pct`, `stripe_data`\n"
              "in `recovery`\n"},
        Fault{"recovery of two values", {{"recovery", "[3, [0, 3]]"}},
              "invalid length 2, expected struct RecoveryDefaults with 3 elements\nin `recovery`\n"}),
    fault_name);

INSTANTIATE_TEST_SUITE_P(
    Writing, SettingsAccepted,
    ::testing::Values(
        Accepted{"keep_ratio as an integer", {{"compress/keep_ratio", "1"}},
                 [](const Defaults& d) { EXPECT_EQ(d.compress.keep_ratio, 1.0); }},
        Accepted{"profile keys in another order", {{"kdf/profiles/test", "{ p = 1, t = 1, m_kib = 1024 }"}},
                 [](const Defaults& d) { EXPECT_EQ(d.kdf.profiles.at("test"), (KdfProfile{1024, 1, 1})); }},
        Accepted{"profile as an array", {{"kdf/profiles/test", "[1024, 1, 1]"}},
                 [](const Defaults& d) { EXPECT_EQ(d.kdf.profiles.at("test"), (KdfProfile{1024, 1, 1})); }},
        Accepted{"largest memory, refused only by the validation",
                 {{"kdf/profiles/test/m_kib", "4294967295"}},
                 [](const Defaults& d) { EXPECT_EQ(d.kdf.profiles.at("test").m_kib, 4294967295u); }},
        Accepted{"profiles written in another order are held by id",
                 {{"kdf/profiles", "{ test = [1024, 1, 1], standard = [262144, 3, 1], strong = [1048576, 4, 1] }"}},
                 [](const Defaults& d) {
                   // Collects the ids in the order the map yields them, because comparing two maps
                   // would not show that order.
                   std::vector<std::string> ids;
                   for (const auto& [id, profile] : d.kdf.profiles) ids.push_back(id);
                   // The table gives test, standard, strong, but std::map sorts by bytes:
                   // `standard` precedes `strong` because they first differ at the third letter,
                   // where `a` is below `r`.
                   EXPECT_EQ(ids, (std::vector<std::string>{"standard", "strong", "test"}));
                 }},
        Accepted{"a hidden profile name given as a date-time", {{"hidden/default_profile", "1979-05-27T07:32:00Z"}},
                 [](const Defaults& d) { EXPECT_EQ(d.hidden.default_profile, "1979-05-27T07:32:00Z"); }},
        Accepted{"buckets mixing integers and size texts", {{"padding/buckets", R"([65536, "64 KiB", "1_024 KiB"])"}},
                 [](const Defaults& d) {
                   // 65536 and `64 KiB` are the same size and both stay, so reading does not merge
                   // equal buckets. The underscore inside the number is skipped: 1024 × 1024 is
                   // 1048576.
                   EXPECT_EQ(d.padding.buckets,
                             (std::vector<units::ByteSize>{{65536}, {65536}, {1048576}}));
                 }},
        Accepted{"no buckets, refused only by the validation", {{"padding/buckets", "[]"}},
                 [](const Defaults& d) { EXPECT_TRUE(d.padding.buckets.empty()); }},
        Accepted{"percentages the validation refuses", {{"recovery/presets_pct", "[0, 1, 200]"}, {"recovery/default_pct", "255"}},
                 [](const Defaults& d) {
                   // 200 is more than a whole as a percentage but fits a u8, which is the only
                   // bound applied while reading.
                   EXPECT_EQ(d.recovery.presets_pct, (std::vector<std::uint8_t>{0, 1, 200}));
                   // 255 is the largest u8 and is absent from the presets above; reading does not
                   // compare the two fields.
                   EXPECT_EQ(d.recovery.default_pct, 255);
                 }},
        Accepted{"recovery as an array", {{"recovery", "[0, [0], 1]"}},
                 [](const Defaults& d) {
                   // The positions follow record_fields: default_pct is 0, presets_pct is the
                   // nested list with a single 0, and stripe_data is 1.
                   EXPECT_EQ(d.recovery, (RecoveryDefaults{0, {0}, 1}));
                 }}),
    accepted_name);

// The cases stand on both sides of each boundary. 65537 misses the first bucket by one and goes to
// 262144. One byte past 1 GiB leaves the buckets and becomes two steps of 1 GiB, while exactly 3
// GiB is already a multiple and stays. For the largest length the division gives 2^34 - 1 full
// steps with a remainder, hence 2^34 steps of 2^30 bytes; that product is 2^64, one more than
// fits, so it saturates.
TEST(Padding, RaisesToTheBucketOrTheNextMultipleOfTheLast) {
  // The buckets must ascend, because padded_len takes the first that is large enough and uses the
  // last as its step.
  const Padding padding{{{65536}, {262144}, {1073741824}}};
  constexpr std::uint64_t kGiB = 1073741824;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 65536},          {1, 65536},
      {65536, 65536},      {65537, 262144},
      {kGiB, kGiB},        {kGiB + 1, 2 * kGiB},
      {3 * kGiB, 3 * kGiB}, {3 * kGiB + 1, 4 * kGiB},
      {kMax, kMax},  // the next multiple does not fit: held at the largest length
  };
  for (const auto& [length, padded] : cases) {
    // All cases share one expectation, so the trace is what tells which length failed.
    SCOPED_TRACE(length);
    EXPECT_EQ(padding.padded_len(length), padded);
  }
  // Without buckets there is nothing to round to, and the length comes back unchanged.
  EXPECT_EQ(Padding{}.padded_len(12345), 12345u);
}

// Repeats the main boundaries with the buckets of the shipped table, so changing that table's
// smallest, second or last bucket means changing these numbers too.
TEST(Padding, ShippedBuckets) {
  auto read = Defaults::deserialize(embedded_settings());
  // Must stop the test here, since the lines below look inside the result, which holds no settings
  // after a failure.
  ASSERT_TRUE(read.has_value()) << read.error().display();
  // A reference into `read`, which therefore has to stay alive and unmoved until the end of the
  // test.
  const Padding& padding = read->padding;
  constexpr std::uint64_t kGiB = 1073741824;
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 65536}, {65536, 65536}, {65537, 262144}, {kGiB, kGiB}, {kGiB + 1, 2 * kGiB}, {3 * kGiB + 1, 4 * kGiB},
  };
  for (const auto& [length, padded] : cases) {
    SCOPED_TRACE(length);
    EXPECT_EQ(padding.padded_len(length), padded);
  }
}

}  // namespace
}  // namespace registry::defaults::testing
