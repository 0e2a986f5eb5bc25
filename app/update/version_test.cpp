/*
 * Tests parsing, precedence and the update decision, first on fixed examples and then against an
 * independent implementation. The ordering tests compare every pair in both directions, so an
 * order that is not symmetric shows up as well.
 */
#include "app/update/version.hpp"

#include <gtest/gtest.h>

#include "sys/test_support.hpp"

namespace {

using app::update::Version;
using Ids = std::vector<std::string>;

TEST(UpdateVersion, ParsesTheGrammar) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  };
  // Accepted texts come first, with the fields they must give, then the refused ones. The largest
  // 64-bit number stands in the first group and the next one up in the second, which pins the
  // limit from both sides.
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3, {}}},
      {"  1.2.3+build.5 \t", Version{1, 2, 3, {}}},
      {"\u00a01.2.3\u2003", Version{1, 2, 3, {}}},  // Unicode white space
      {"1.2.3-rc.1+x", Version{1, 2, 3, {"rc", "1"}}},
      {"01.002.0003", Version{1, 2, 3, {}}},
      {"1.2.3-a-b.--.0", Version{1, 2, 3, {"a-b", "--", "0"}}},
      {"1.2.3-01", Version{1, 2, 3, {"01"}}},
      {"18446744073709551615.0.0", Version{18446744073709551615ULL, 0, 0, {}}},
      {"1.2.3+", Version{1, 2, 3, {}}},
      {"1.2.3-x+a+b", Version{1, 2, 3, {"x"}}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3-a.", std::nullopt},
      {"1.2.3-a_b", std::nullopt},
      {"1.2.3-ä", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1.2. 3", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},  // 20 digits beyond 64 bits
      {"", std::nullopt},
      {"+build", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Version::parse(c.text), c.version);
  }
}

// The chain is written in ascending order, so the positions of two entries tell the expected
// result. Neighbours differ by one rule each, such as "alpha.1" before "alpha.beta" (number before
// word) and "beta.2" before "beta.11" (by value, not by text).
TEST(UpdateVersion, OrdersByPrecedence) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0-0", "2.0.0"};
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    for (std::size_t j = 0; j < std::size(chain); ++j) {
      SCOPED_TRACE(std::string(chain[i]) + " vs " + chain[j]);
      const auto order = *Version::parse(chain[i]) <=> *Version::parse(chain[j]);
      EXPECT_EQ(order < 0, i < j);
      EXPECT_EQ(order == 0, i == j);
    }
  }
  // Numeric identifiers compare as numbers even with leading zeros: equivalent, yet not equal.
  const auto padded = *Version::parse("1.0.0-rc.01");
  const auto plain = *Version::parse("1.0.0-rc.1");
  EXPECT_TRUE((padded <=> plain) == 0);
  // Equality compares the stored strings, so "01" and "1" differ here although neither precedes
  // the other.
  EXPECT_NE(padded, plain);
  EXPECT_TRUE(*Version::parse("1.0.0-18446744073709551616") > *Version::parse("1.0.0-9"));  // too big: not a number
  EXPECT_TRUE(*Version::parse("1.0.0-a") < *Version::parse("1.0.0-aa"));
  EXPECT_TRUE(*Version::parse("1.0.0-B") < *Version::parse("1.0.0-a"));  // ASCII order
}

// Build metadata does not make a version newer, and a text that does not parse on either side
// gives false, even beside a large version such as 9.9.9.
TEST(UpdateVersion, NewerNeedsBothToParse) {
  EXPECT_TRUE(app::update::newer("0.3.3", "0.3.4"));
  EXPECT_TRUE(app::update::newer("0.3.3-rc.2", "0.3.3"));
  EXPECT_FALSE(app::update::newer("0.3.3", "0.3.3"));
  EXPECT_FALSE(app::update::newer("0.3.3", "0.3.3+build.7"));
  EXPECT_FALSE(app::update::newer("0.3.4", "0.3.3"));
  EXPECT_FALSE(app::update::newer("0.3.3", "99999999999999999999.0.0"));
  EXPECT_FALSE(app::update::newer("garbage", "9.9.9"));
}

// python3-semver orders valid SemVer texts (no leading zeros) as we do.
TEST(UpdateVersion, OrderAgreesWithPythonSemver) {
  if (!sys::testing::command_output("/usr/bin/python3 -c 'import semver' 2>/dev/null")) {
    GTEST_SKIP() << "python3-semver is not installed";
  }
  std::vector<std::string> versions;
  // The pieces mix words, numbers, a hyphen and a capital. Each core gives 1 + 9 * 3 = 28
  // versions, so three cores give 84 versions and 7056 compared pairs.
  const Ids pre_pieces = {"alpha", "beta", "1", "2", "11", "0", "rc", "a-b", "B"};
  for (const char* core : {"1.0.0", "1.0.10", "10.0.0"}) {
    versions.emplace_back(core);
    for (const std::string& first : pre_pieces) {
      versions.push_back(std::string(core) + "-" + first);
      for (const char* second : {"1", "x"}) versions.push_back(std::string(core) + "-" + first + "." + second);
    }
  }
  sys::testing::TempDir dir;
  std::string list;
  for (const std::string& v : versions) list += v + "\n";
  sys::testing::write_text(dir / "versions", list);
  // The script prints one row per version with one sign per column. Its compare gives -1, 0 or 1,
  // and adding 1 picks '<', '=' or '>' from the string.
  sys::testing::write_text(dir / "order.py", R"(import sys, semver
vs = open(sys.argv[1]).read().split()
for a in vs:
    print(''.join('<=>'[semver.compare(a, b) + 1] for b in vs))
)");
  const auto out = sys::testing::command_output("/usr/bin/python3 " + (dir / "order.py").string() + " " +
                                                (dir / "versions").string());
  ASSERT_TRUE(out.has_value());
  std::string ours;
  // Builds the same table in the same order of rows and columns, with a line end after each row as
  // print adds one, so that the two texts can be compared whole.
  for (const std::string& a : versions) {
    for (const std::string& b : versions) {
      const auto order = *Version::parse(a) <=> *Version::parse(b);
      ours += order < 0 ? '<' : order > 0 ? '>' : '=';
    }
    ours += '\n';
  }
  EXPECT_EQ(ours, *out);
}

}  // namespace
