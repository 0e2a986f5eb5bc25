/*
 * Tests language choice and catalogue loading against the compiled-in catalogues. The first half
 * is table-driven and follows the path of a start: a tag to a code, a preference list to a code,
 * and environment variables to a preference list. The second half loads catalogues by code,
 * compares the build's tables with the parsed text, and switches a set of messages from one
 * language to another. The Ukrainian catalogue, parsed directly by base(), is the yardstick for
 * equality.
 */
#include "registry/lang.hpp"

#include "embedded/messages_uk.hpp"
#include "registry/catalogue_entries.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using registry::Messages;

// Goes to both sides of the comparisons with base(), so that a difference in product cannot make
// them fail.
constexpr std::string_view kLangProduct = "Kestrix";

// pick_language and system_language take a span of std::string, so the string_view codes are
// copied once here.
const std::vector<std::string> kShipped(registry::kLanguageCodes.begin(),
                                        registry::kLanguageCodes.end());

// Calls the parser itself and so bypasses the build table that read_catalogue may take; comparing
// with it checks one route against the other.
Messages base() {
  return Messages::parse(registry::embedded::messages_uk(), kLangProduct, "messages.uk.toml").value();
}

struct PickCase {
  std::string_view tag;
  std::optional<std::string> code;
};

class PickLanguage : public testing::TestWithParam<PickCase> {};

TEST_P(PickLanguage, MatchesThePrimarySubtag) {
  EXPECT_EQ(registry::pick_language(GetParam().tag, kShipped), GetParam().code) << GetParam().tag;
}

// The whole primary subtag has to match: "Deutsch" becomes "deutsch", which is not "de", and "-en"
// has an empty one. "EN" and "Uk_UA" match after lowering, but the first letter of "ÜK" is not
// ASCII and stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Tags, PickLanguage,
    testing::Values(PickCase{"fr-CA", "fr"}, PickCase{"pt_BR.UTF-8", "pt"},
                    PickCase{"zh-Hans-CN", "zh"}, PickCase{"sr@latin", std::nullopt},
                    PickCase{"de", "de"}, PickCase{"EN", "en"}, PickCase{"Uk_UA", "uk"},
                    PickCase{"Deutsch", std::nullopt}, PickCase{"", std::nullopt},
                    PickCase{"-en", std::nullopt}, PickCase{"en.UTF-8@euro", "en"},
                    PickCase{"C", std::nullopt}, PickCase{"POSIX", std::nullopt},
                    PickCase{"ÜK", std::nullopt}),
    [](const testing::TestParamInfo<PickCase>& row) {
      // The index keeps the names unique even if two tags reduce to the same text.
      return sys::testing::case_name(row.param.tag) + "_" + std::to_string(row.index);
    });

TEST(PickLanguage, ReturnsTheOfferedEntryAndHonoursTheList) {
  const std::vector<std::string> offered = {"de", "fr"};
  EXPECT_EQ(registry::pick_language("en-US", offered), std::nullopt);
  EXPECT_EQ(registry::pick_language("FR", offered), "fr");
  EXPECT_EQ(registry::pick_language("fr", {}), std::nullopt);
}

struct SystemCase {
  const char* what;
  std::vector<std::string> preferred;
  std::vector<std::string> offered;
  std::string expected;
};

class SystemLanguage : public testing::TestWithParam<SystemCase> {};

TEST_P(SystemLanguage, TakesTheFirstOfferedPreference) {
  const SystemCase& c = GetParam();
  EXPECT_EQ(registry::system_language(c.preferred, c.offered), c.expected) << c.what;
}

// In the rows with a broken entry "de" comes later and is offered, so the result "en" proves that
// the list ended there and the entry was not just skipped. "d\xC3" lacks its continuation byte,
// "\xC0\xA0" encodes a space in two bytes, and "\xED\xA0\x80" is U+D800. "Deutsch-ä" is valid
// UTF-8 that matches nothing, so the search goes on to "de".
INSTANTIATE_TEST_SUITE_P(
    Preferences, SystemLanguage,
    testing::Values(
        SystemCase{"Canadian French before American English", {"fr-CA", "en-US"}, kShipped, "fr"},
        SystemCase{"Serbian is not offered, German is", {"sr@latin", "de"}, kShipped, "de"},
        SystemCase{"nothing offered falls back to the first", {"sv-SE", "nb"}, kShipped, "en"},
        SystemCase{"no preferences", {}, kShipped, "en"},
        SystemCase{"fallback follows the list", {"sv"}, {"uk", "en"}, "uk"},
        SystemCase{"empty list gives empty text", {"de"}, {}, ""},
        SystemCase{"empty entry ends the list", {"sv", "", "de"}, kShipped, "en"},
        SystemCase{"undecodable entry ends the list", {"sv", "d\xC3", "de"}, kShipped, "en"},
        SystemCase{"overlong encoding ends the list", {"\xC0\xA0", "de"}, kShipped, "en"},
        SystemCase{"surrogate ends the list", {"\xED\xA0\x80", "de"}, kShipped, "en"},
        SystemCase{"valid non-ASCII entry does not", {"Deutsch-ä", "de"}, kShipped, "de"}),
    [](const testing::TestParamInfo<SystemCase>& row) { return sys::testing::case_name(row.param.what); });

using Env = std::map<std::string, std::string, std::less<>>;

// The returned function holds a reference to env, so the map must outlive it. The map's
// std::less<> lets find take a string_view without building a string.
registry::EnvLookup lookup(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

struct EnvCase {
  const char* what;
  Env env;
  std::vector<std::string> tags;
};

class PreferredLanguages : public testing::TestWithParam<EnvCase> {};

TEST_P(PreferredLanguages, ComeFromTheInjectedEnvironment) {
  const EnvCase& c = GetParam();
  EXPECT_EQ(registry::preferred_languages(lookup(c.env)), c.tags) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Linux, PreferredLanguages,
    testing::Values(
        EnvCase{"nothing set", {}, {}},
        EnvCase{"LANGUAGE list then LANG",
                {{"LANGUAGE", "fr_CA:en"}, {"LANG", "de_DE.UTF-8"}},
                {"fr_CA", "en", "de_DE.UTF-8"}},
        EnvCase{"LC_ALL wins over LC_MESSAGES and LANG",
                {{"LC_ALL", "pl_PL"}, {"LC_MESSAGES", "it_IT"}, {"LANG", "de_DE"}},
                {"pl_PL"}},
        EnvCase{"empty values count as unset",
                {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "it_IT"}, {"LANG", "de_DE"}},
                {"it_IT"}},
        EnvCase{"empty LANGUAGE piece is kept for the list to end at",
                {{"LANGUAGE", "sv::de"}, {"LANG", "uk_UA"}},
                {"sv", "", "de", "uk_UA"}}),
    [](const testing::TestParamInfo<EnvCase>& row) { return sys::testing::case_name(row.param.what); });

// Joins the two steps: "sv::de" yields an empty second entry, which hides both "de" and the later
// "uk_UA.UTF-8" and leaves the fallback "en". With a single colon "de" is reached.
TEST(PreferredLanguages, EmptyLanguagePieceStopsTheChoice) {
  const Env env = {{"LANGUAGE", "sv::de"}, {"LANG", "uk_UA.UTF-8"}};
  EXPECT_EQ(registry::system_language(registry::preferred_languages(lookup(env)), kShipped), "en");
  const Env plain = {{"LANGUAGE", "sv:de"}, {"LANG", "uk_UA.UTF-8"}};
  EXPECT_EQ(registry::system_language(registry::preferred_languages(lookup(plain)), kShipped), "de");
}

// "u" and "ukr" guard against matching by prefix in either direction.
TEST(Catalog, KnowsOnlyTheExactCodes) {
  for (std::string_view code : {"EN", "en-US", "xx", "", "u", "ukr"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(registry::catalog(code, kLangProduct), std::nullopt);
  }
}

TEST(Catalog, UkrainianEqualsTheBaseAndLayingItOverChangesNothing) {
  const auto uk = registry::catalog("uk", kLangProduct);
  ASSERT_TRUE(uk.has_value());
  ASSERT_TRUE(uk->has_value()) << uk->error().display();
  EXPECT_EQ(**uk, base());
  // Laying a catalogue over an equal one must change nothing.
  EXPECT_EQ(base().over(**uk), base());
}

TEST(Catalog, ParsesEnglishWithTheGivenProduct) {
  const auto en = registry::catalog("en", "Other");
  ASSERT_TRUE(en.has_value());
  ASSERT_TRUE(en->has_value()) << en->error().display();
  EXPECT_EQ((*en)->language_name(), "English");
  EXPECT_EQ((*en)->product(), "Other");
}

// The build flattens the catalogues with another TOML reader than ours: its tables must hold
// exactly what ours reads, or a start would show other texts than the catalogue says.
TEST(Catalog, BuildTablesHoldWhatTheCataloguesSay) {
  for (std::string_view code : registry::kLanguageCodes) {
    SCOPED_TRACE(code);
    const auto entries = registry::embedded::catalogue_entries(code);
    // Stricter than read_catalogue, which quietly parses the text when there is no table.
    ASSERT_TRUE(entries.has_value()) << "the build wrote no table for this catalogue";
    // Both routes get the same product and file name, so a difference can come only from the
    // entries.
    const auto from_table = Messages::from_entries(*entries, kLangProduct, "messages.toml");
    const auto parsed = Messages::parse(registry::embedded_catalogue(code), kLangProduct, "messages.toml");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    ASSERT_TRUE(from_table.has_value()) << from_table.error().display();
    EXPECT_EQ(*from_table, *parsed);
  }
}

TEST(Catalog, OnlyTheCompiledInTextTakesTheBuildTable) {
  // The copy begins with the compiled-in text but has another address and size, and its added
  // section holds an integer, which must be refused. Had the table been used, the reading would
  // succeed and the added section go unnoticed.
  const std::string altered = std::string(registry::embedded::messages_uk()) + "\n[zz]\nbroken = 1\n";
  const auto read = registry::read_catalogue("uk", altered, kLangProduct);
  ASSERT_FALSE(read.has_value());
  // The file name is built from the code passed in, and the error must name the key by its full
  // path as well.
  EXPECT_NE(read.error().display().find("messages.uk.toml"), std::string::npos) << read.error().display();
  EXPECT_NE(read.error().display().find("zz.broken"), std::string::npos) << read.error().display();

  const auto compiled_in = registry::read_catalogue("uk", registry::embedded::messages_uk(), kLangProduct);
  ASSERT_TRUE(compiled_in.has_value()) << compiled_in.error().display();
  EXPECT_EQ(*compiled_in, base());
}

TEST(Localize, UnknownCodeLeavesTheMessagesAlone) {
  EXPECT_EQ(registry::localize(base(), "xx"), std::nullopt);
  EXPECT_EQ(registry::localize(base(), "EN"), std::nullopt);
}

TEST(Localize, SwitchesAndSwitchesBack) {
  const auto english = registry::localize(base(), "en");
  ASSERT_TRUE(english.has_value());
  EXPECT_EQ(english->language_name(), "English");
  EXPECT_EQ(english->count("ui.files", 3), "3 files");
  EXPECT_FALSE(english->rtl());

  // Starts from the English result, not from base(), so whatever the first switch left behind
  // would show in the checks below.
  const auto ukrainian = registry::localize(*english, "uk");
  ASSERT_TRUE(ukrainian.has_value());
  EXPECT_EQ(ukrainian->count("ui.files", 3), "3 файли");
  // The key must not linger after the switch back, and the comparison with base() then covers all
  // the rest, the product included, which localize takes from the current messages.
  EXPECT_FALSE(ukrainian->contains("ui.files_other"));
  EXPECT_EQ(*ukrainian, base());
}

}  // namespace
