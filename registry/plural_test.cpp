/*
 * Checks the choice of plural category in three ways: against a fixed table of numbers, by turning
 * rule names into rules and back, and against ICU for the interface languages. The ICU tests walk
 * `kLanguages`, which ties a language code to the rule it should follow. They compare each number
 * up to 100000, check that a rule declares exactly the categories it yields, and pin the one known
 * difference, at a million. The tests keep no state between them and can run in any order.
 */
#include "registry/messages.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using registry::messages::Plural;
using Rule = Plural::Rule;

struct FormCase {
  Rule rule;
  std::uint64_t n;
  std::string_view form;
};

class PluralForm : public testing::TestWithParam<FormCase> {};

TEST_P(PluralForm, PicksTheCategory) {
  const FormCase& c = GetParam();
  EXPECT_EQ(Plural(c.rule).form(c.n), c.form) << Plural(c.rule).name() << " " << c.n;
}

// Used for the top of the unsigned range. kMax - 14 is 18446744073709551601, which ends in 01, so
// the Ukrainian rule must answer "one" there, while the ending 15 gives "many".
constexpr std::uint64_t kMax = UINT64_MAX;  // 18446744073709551615: ends in 15

// The rows sit where the rules change their answer. Ukrainian gives "one" for 21 but "many" for 11
// and 111, Polish gives "many" for 21, and Arabic goes from "other" at 102 to "few" at 103 and
// "many" at 111.
INSTANTIATE_TEST_SUITE_P(
    Rules, PluralForm,
    testing::Values(
        FormCase{Rule::Uk, 1, "one"}, FormCase{Rule::Uk, 21, "one"}, FormCase{Rule::Uk, 101, "one"},
        FormCase{Rule::Uk, 2, "few"}, FormCase{Rule::Uk, 3, "few"}, FormCase{Rule::Uk, 4, "few"},
        FormCase{Rule::Uk, 22, "few"}, FormCase{Rule::Uk, 0, "many"}, FormCase{Rule::Uk, 5, "many"},
        FormCase{Rule::Uk, 11, "many"}, FormCase{Rule::Uk, 12, "many"}, FormCase{Rule::Uk, 14, "many"},
        FormCase{Rule::Uk, 111, "many"}, FormCase{Rule::Uk, 112, "many"},
        FormCase{Rule::Uk, kMax, "many"}, FormCase{Rule::Uk, kMax - 14, "one"},
        FormCase{Rule::Pl, 1, "one"}, FormCase{Rule::Pl, 21, "many"}, FormCase{Rule::Pl, 0, "many"},
        FormCase{Rule::Pl, 22, "few"}, FormCase{Rule::Pl, 12, "many"}, FormCase{Rule::Pl, 101, "many"},
        FormCase{Rule::Ar, 0, "zero"}, FormCase{Rule::Ar, 1, "one"}, FormCase{Rule::Ar, 2, "two"},
        FormCase{Rule::Ar, 100, "other"}, FormCase{Rule::Ar, 101, "other"},
        FormCase{Rule::Ar, 102, "other"}, FormCase{Rule::Ar, 103, "few"}, FormCase{Rule::Ar, 111, "many"},
        FormCase{Rule::Ar, kMax, "many"},
        FormCase{Rule::ZeroOne, 0, "one"}, FormCase{Rule::ZeroOne, 1, "one"},
        FormCase{Rule::ZeroOne, 2, "other"}, FormCase{Rule::One, 0, "other"},
        FormCase{Rule::One, 1, "one"}, FormCase{Rule::One, 11, "other"},
        FormCase{Rule::Other, 1, "other"}, FormCase{Rule::Other, 0, "other"}),
    [](const testing::TestParamInfo<FormCase>& row) {
      // Rule, number and form together tell the rows apart. GoogleTest refuses two tests of one
      // name in a suite, so the same row must not be entered twice.
      const std::string rule(Plural(row.param.rule).name());
      return sys::testing::case_name(rule + "_" + std::to_string(row.param.n) + "_" +
                                     std::string(row.param.form));
    });

TEST(PluralNames, RoundTripAndRefuseOthers) {
  for (std::string_view name : {"uk", "pl", "one", "zero_one", "other", "ar"}) {
    SCOPED_TRACE(name);
    const auto plural = Plural::from_name(name);
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(plural.has_value());
    EXPECT_EQ(plural->name(), name);
  }
  // Matching is exact: another letter case, a hyphen for the underscore, a trailing space and the
  // empty name are all refused, and so is "few", which is a category and not a rule.
  for (std::string_view bad : {"few", "UK", "", "zero-one", "ar "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Plural::from_name(bad), std::nullopt);
  }
}

// The interface languages and the rule each catalogue names.
struct Language {
  const char* code;
  Rule rule;
};
constexpr Language kLanguages[] = {
    {"en", Rule::One},     {"uk", Rule::Uk},      {"es", Rule::One},   {"pt", Rule::ZeroOne},
    {"fr", Rule::ZeroOne}, {"de", Rule::One},     {"it", Rule::One},   {"pl", Rule::Pl},
    {"tr", Rule::One},     {"ar", Rule::Ar},      {"hi", Rule::ZeroOne}, {"zh", Rule::Other},
    {"ja", Rule::Other},   {"ko", Rule::Other},   {"id", Rule::Other},
};

// Returns null when ICU reports a failure, so callers check before use. The status has to start as
// `U_ZERO_ERROR`, since ICU functions do nothing when handed a status that already holds a
// failure.
std::unique_ptr<icu::PluralRules> icu_rules(const char* code) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(code), status));
  if (U_FAILURE(status)) return nullptr;
  return rules;
}

std::string icu_form(const icu::PluralRules& rules, std::int32_t n) {
  std::string form;
  rules.select(n).toUTF8String(form);
  return form;
}

TEST(PluralAgainstIcu, AgreesForEveryLanguageUpToAHundredThousand) {
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.code);
    const auto rules = icu_rules(language.code);
    ASSERT_NE(rules, nullptr);
    const Plural plural(language.rule);
    int mismatches = 0;
    // The limit of five mismatches is per language, so one wrong rule does not flood the output
    // and the next language still gets its turn.
    for (std::int32_t n = 0; n <= 100000 && mismatches < 5; ++n) {
      const std::string expected = icu_form(*rules, n);
      const std::string_view ours = plural.form(static_cast<std::uint64_t>(n));
      if (ours != expected) {
        ADD_FAILURE() << "n=" << n << ": ours " << ours << ", ICU " << expected;
        ++mismatches;
      }
    }
  }
}

TEST(PluralAgainstIcu, CategoriesAreTheOnesTheRuleProduces) {
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.code);
    std::vector<std::string_view> seen;
    const Plural plural(language.rule);
    // Going to 1000 covers the endings that decide the category, including hundreds such as 100 to
    // 102, which give "other" in Arabic.
    for (std::uint64_t n = 0; n <= 1000; ++n) {
      const std::string_view form = plural.form(n);
      if (std::find(seen.begin(), seen.end(), form) == seen.end()) seen.push_back(form);
    }
    std::vector<std::string_view> declared = plural.categories();
    // Both lists are sorted because categories are met in number order: Ukrainian starts with
    // "many" at 0, then "one", then "few". A declared category that no number reaches fails the
    // comparison as well.
    std::sort(seen.begin(), seen.end());
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(seen, declared);
  }
}

TEST(PluralAgainstIcu, MillionsStayInTheCatalogueCategories) {
  // ICU answers "many" for whole millions in these languages; the catalogues have no such
  // variant, so the rule keeps "other".
  for (const char* code : {"es", "fr", "it", "pt"}) {
    SCOPED_TRACE(code);
    const auto rules = icu_rules(code);
    ASSERT_NE(rules, nullptr);
    // Checks the premise itself: if ICU stops answering "many" here, this line fails and shows
    // that the exception is no longer needed.
    EXPECT_EQ(icu_form(*rules, 1000000), "many");
    // The search result is dereferenced directly, so a code added to the loop must also be in
    // `kLanguages`.
    const Language& language =
        *std::find_if(std::begin(kLanguages), std::end(kLanguages),
                      [&](const Language& l) { return std::string_view(l.code) == code; });
    EXPECT_EQ(Plural(language.rule).form(1000000), "other");
  }
}

}  // namespace
