/*
 * GoogleTest cases that pin how a TOML message catalogue is parsed, checked, rendered and laid
 * over another one. Most tests turn a raw TOML string into a Messages value, then look up entries
 * by dotted key or fill their placeholders through render and count. Rejected input comes back as
 * a RegistryError, whose kind separates broken TOML from a well-formed catalogue that breaks the
 * catalogue rules. The layering tests chain over() calls and compare whole catalogues, so they
 * also show that the operands stay unchanged. The catalogues are compile-time constants, and each
 * test parses its own values from them.
 */
#include "registry/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using registry::RegistryError;
using registry::messages::Arg;
using registry::messages::Messages;
using registry::messages::Plural;

constexpr std::string_view kProduct = "Kestrix";

// A small base catalogue in the shape of the shipped one.
constexpr std::string_view kBase = R"(
[lang]
name = "Українська"
plural = "uk"
direction = "ltr"

[app]
title = "{product}"
only_here = "Лише в базі"

[ui]
files_one = "{count} файл"
files_few = "{count} файли"
files_many = "{count} файлів"
renamed = "Перейменовано: {from} → {to}"
pair = "{a} {b}"
twice = "{a}/{a}"
)";

// Leaves out direction, app.only_here, ui.pair and ui.twice, so the layering tests can see what
// happens to entries the upper language lacks. Its plural variants are one and other, against one,
// few and many in the base.
constexpr std::string_view kEnglish = R"(
[lang]
name = "English"
plural = "one"

[app]
title = "{product}"

[ui]
files_one = "{count} file"
files_other = "{count} files"
renamed = "Renamed: {from} → {to}"
)";

// Holds nothing but the language table, which is enough to parse: a catalogue need not carry any
// texts of its own.
constexpr std::string_view kArabic = R"(
[lang]
name = "العربية"
plural = "ar"
direction = "rtl"
)";

// A catalogue the test expects to parse; a failure throws and fails the test.
Messages parsed(std::string_view text, std::string_view file = "messages.uk.toml") {
  // EXPECT rather than ASSERT, because the fatal macros can only be used in functions returning
  // void. The failure text is recorded first, and value() then ends the test by throwing.
  auto result = Messages::parse(text, kProduct, file);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  return std::move(result).value();
}

// The eleven entries are three under lang, two under app and six under ui, so the lang settings
// stay readable as ordinary texts. A table name such as "ui" is no key, and neither is "ui.files",
// which is only the common stem of the plural variants.
TEST(MessagesParse, FlattensTablesIntoDottedKeysAndReadsTheLanguage) {
  const Messages base = parsed(kBase);
  EXPECT_EQ(base.text("app.only_here"), "Лише в базі");
  EXPECT_EQ(base.text("ui.files_few"), "{count} файли");
  EXPECT_EQ(base.plural(), Plural(Plural::Rule::Uk));
  EXPECT_FALSE(base.rtl());
  EXPECT_EQ(base.language_name(), "Українська");
  EXPECT_EQ(base.product(), kProduct);
  EXPECT_TRUE(base.contains("lang.direction"));
  EXPECT_FALSE(base.contains("ui"));
  EXPECT_FALSE(base.contains("ui.files"));
  EXPECT_EQ(base.texts().size(), 11u);

  const Messages arabic = parsed(kArabic, "messages.ar.toml");
  EXPECT_TRUE(arabic.rtl());
  EXPECT_EQ(arabic.plural(), Plural(Plural::Rule::Ar));
}

TEST(MessagesParse, NestedTablesAtAnyDepthJoinWithDots) {
  const Messages m = parsed(R"(
top = "корінь"
[lang]
name = "x"
plural = "other"
[ui.act]
compress = "Стиснути"
[ui.act.deep.er]
key = "глибоко"
)");
  EXPECT_EQ(m.text("top"), "корінь");
  EXPECT_EQ(m.text("ui.act.compress"), "Стиснути");
  EXPECT_EQ(m.text("ui.act.deep.er.key"), "глибоко");
}

// Both texts are views, so whatever they point to must outlive the run of the parameterised tests.
// The label serves only to build the test name.
struct FindingCase {
  const char* what;
  std::string_view text;
  std::string_view display;
};

constexpr std::string_view kLang = "[lang]\nname = \"x\"\nplural = \"other\"\n";

class MessagesFindings : public testing::TestWithParam<FindingCase> {};

TEST_P(MessagesFindings, AreReportedTogetherNamingTheCatalogue) {
  const FindingCase& c = GetParam();
  const auto result = Messages::parse(c.text, kProduct, "messages.fr.toml");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RegistryError::Kind::Invalid);
  EXPECT_EQ(result.error().file, "messages.fr.toml");
  EXPECT_EQ(result.error().display(), c.display);
}

// The language table comes first and ends in a newline. A rest that starts with a table header
// opens a new table, while one without a header, as in kBadDirection, still adds to [lang].
std::string with_lang(std::string_view rest) { return std::string(kLang) + std::string(rest); }

// These strings live at namespace scope because the cases below keep views into them; a
// with_lang() temporary placed straight into a FindingCase would leave its view dangling.
const std::string kUpper = with_lang("[m]\nk = \"{Name}\"\n");
const std::string kBlankInside = with_lang("[m]\nk = \"{a b}\"\n");
const std::string kEmptyBraces = with_lang("[m]\nk = \"x {} y\"\n");
const std::string kCloseFirst = with_lang("[m]\nk = \"x } {a}\"\n");
const std::string kNeverClosed = with_lang("[m]\nk = \"x {a\"\n");
// The doubled backslashes hand the escapes on to TOML, which decodes them to a tab, a no-break
// space and an ideographic space. The text is therefore blank only after decoding.
const std::string kBlank = with_lang("[m]\nk = \" \\t\\u00A0\\u3000 \"\n");
const std::string kInteger = with_lang("[m]\nk = 5\nok = \"так\"\n");
const std::string kArray = with_lang("[m]\nk = [\"a\"]\n");
// Bare TOML keys may start with a digit, so this gets through the TOML parser and is turned down
// by the catalogue's own key check. Two bad pieces still give one finding, for the whole key.
const std::string kDigitPieces = with_lang("[1m.2n]\nk = \"x\"\n");
// "few" names a plural category, not a plural rule, so it is not accepted here.
const std::string kPluralFew = "[lang]\nname = \"x\"\nplural = \"few\"\n";
const std::string kBadDirection = with_lang("direction = \"up\"\n");
// Fixes the order of findings. The non-string b.z comes first, then the text checks in key order,
// a.k before b.k although [b] is written first, and the language settings last.
const std::string kEverything = R"(
[lang]
name = "x"
plural = "few"
direction = "down"
[b]
k = " "
z = 1
[a]
k = "{X}"
)";

// The expected strings are the complete display: file name, colon, then the findings joined by ";
// ". The case without a lang table reports plural and name but not direction, which shows that
// direction is optional.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, MessagesFindings,
    testing::Values(
        FindingCase{"upper-case placeholder", kUpper,
                    "messages.fr.toml: m.k: підстановка {…} записана з помилкою"},
        FindingCase{"blank in placeholder", kBlankInside,
                    "messages.fr.toml: m.k: підстановка {…} записана з помилкою"},
        FindingCase{"empty braces", kEmptyBraces,
                    "messages.fr.toml: m.k: підстановка {…} записана з помилкою"},
        FindingCase{"closing brace first", kCloseFirst,
                    "messages.fr.toml: m.k: підстановка {…} записана з помилкою"},
        FindingCase{"never closed", kNeverClosed,
                    "messages.fr.toml: m.k: підстановка {…} записана з помилкою"},
        FindingCase{"only Unicode white space", kBlank, "messages.fr.toml: m.k: порожній текст"},
        FindingCase{"integer value", kInteger, "messages.fr.toml: m.k: очікується рядок"},
        FindingCase{"array value", kArray, "messages.fr.toml: m.k: очікується рядок"},
        FindingCase{"pieces starting with digits", kDigitPieces,
                    "messages.fr.toml: «1m.2n.k» — ключ має бути англійським ідентифікатором"},
        FindingCase{"plural few", kPluralFew,
                    "messages.fr.toml: lang.plural: uk, pl, one, zero_one, other або ar"},
        FindingCase{"no lang table", "[m]\nk = \"x\"\n",
                    "messages.fr.toml: lang.plural: uk, pl, one, zero_one, other або ar; "
                    "немає lang.name"},
        FindingCase{"unknown direction", kBadDirection, "messages.fr.toml: lang.direction: ltr або rtl"},
        FindingCase{"findings in check order", kEverything,
                    "messages.fr.toml: b.z: очікується рядок; "
                    "a.k: підстановка {…} записана з помилкою; "
                    "b.k: порожній текст; "
                    "lang.plural: uk, pl, one, zero_one, other або ar; "
                    "lang.direction: ltr або rtl"}),
    [](const testing::TestParamInfo<FindingCase>& param_info) {
      // GoogleTest allows only letters, digits and underscores in these names, and they must be
      // unique within the suite. "upper-case placeholder" becomes "upper_case_placeholder", so a
      // new label with other punctuation needs another replacement here.
      std::string name;
      for (char c : std::string_view(param_info.param.what)) name += (c == ' ' || c == '-') ? '_' : c;
      return name;
    });

TEST(MessagesParse, IntegerValueIsLeftOutAndTheRestStillParses) {
  // The finding is the only complaint: the string next to it is no finding of its own.
  const auto result = Messages::parse(kInteger, kProduct, "messages.uk.toml");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().errors, std::vector<std::string>{"m.k: очікується рядок"});
}

TEST(MessagesParse, AcceptsLowercaseNamesWithUnderscores) {
  const Messages m = parsed(with_lang("[m]\nk = \"{file_name} і {count}\"\n"));
  EXPECT_EQ(m.render("m.k", {{"file_name", "a.txt"}, {"count", 2}}), "a.txt і 2");
}

TEST(MessagesParse, MalformedTomlIsATomlErrorNamingTheCatalogue) {
  const auto result = Messages::parse("[lang]\nname = \"Ελληνικά\" x\n", kProduct, "messages.de.toml");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RegistryError::Kind::Toml);
  EXPECT_EQ(result.error().file, "messages.de.toml");
  const std::string display = result.error().display();
  // rfind with position 0 is a prefix test. It stops before the column number, which is left open,
  // while the line must be 2, where the stray x stands.
  EXPECT_EQ(display.rfind("messages.de.toml: помилка TOML: TOML parse error at line 2, column ", 0), 0u)
      << display;
  EXPECT_NE(display.find("name = \"Ελληνικά\" x"), std::string::npos) << display;
}

TEST(MessagesParse, DuplicateKeyIsATomlError) {
  const auto result = Messages::parse(with_lang("[m]\nk = \"a\"\nk = \"b\"\n"), kProduct, "messages.uk.toml");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RegistryError::Kind::Toml);
}

// Repeated names are kept, and a text without braces gives an empty list, which differs from the
// missing value for malformed braces. Doubling a brace does not escape it, and digits are not
// allowed in a name.
TEST(MessagesPlaceholders, ListNamesInOrderOrFailOnMalformedBraces) {
  using Names = std::vector<std::string_view>;
  EXPECT_EQ(registry::messages::placeholders("no braces"), Names{});
  EXPECT_EQ(registry::messages::placeholders("{a} і {b_c} і {a}"), (Names{"a", "b_c", "a"}));
  for (std::string_view bad : {"{}", "}{a}", "{a", "{A}", "{a1}", "{a b}", "{a}}", "{{a}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(registry::messages::placeholders(bad).has_value());
  }
}

TEST(MessagesPluralSuffix, SplitsOnlyAtACategoryAfterTheLastUnderscore) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(registry::messages::plural_suffix("ui.files_few"), (Split{{"ui.files", "few"}}));
  EXPECT_EQ(registry::messages::plural_suffix("a_b.c_other"), (Split{{"a_b.c", "other"}}));
  EXPECT_EQ(registry::messages::plural_suffix("_zero"), (Split{{"", "zero"}}));
  // In turn: no underscore, "no" is not a category, no underscore before "none", nothing after the
  // last underscore, wrong case, and a category with an extra letter.
  for (std::string_view none : {"ui.files", "cli.keys_no", "ui.none", "x_one_", "x_Few", "x_ones"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(registry::messages::plural_suffix(none), std::nullopt);
  }
}

TEST(MessagesRender, UnknownKeyGivesTheKey) {
  EXPECT_EQ(parsed(kBase).render("ui.nope", {{"a", "x"}}), "ui.nope");
}

TEST(MessagesRender, FillsProductAndEveryOccurrence) {
  const Messages base = parsed(kBase);
  // text() takes no arguments, yet the product is already in place: it was filled in from the
  // value given to parse().
  EXPECT_EQ(base.text("app.title"), "Kestrix");
  EXPECT_EQ(base.render("ui.twice", {{"a", "x"}}), "x/x");
}

TEST(MessagesRender, PlaceholderWithoutArgumentStaysVisible) {
  EXPECT_EQ(parsed(kBase).render("ui.pair", {{"b", "y"}}), "{a} y");
}

TEST(MessagesRender, FirstArgumentOfANameWins) {
  EXPECT_EQ(parsed(kBase).render("ui.twice", {{"a", "1"}, {"a", "2"}}), "1/1");
}

TEST(MessagesRender, InsertedTextIsNeverScannedAgain) {
  // With a = "{b}" and b = "x", replacing the names one after the other would turn "{a} {b}" into
  // "x x". The expected "{b} x" needs a single pass over the template.
  const Messages base = parsed(kBase);
  // A value that looks like a later placeholder stays as it is.
  EXPECT_EQ(base.render("ui.pair", {{"a", "{b}"}, {"b", "x"}}), "{b} x");
  // An entry name taken from a downloaded archive cannot change the rest of a warning.
  EXPECT_EQ(base.render("ui.renamed", {{"from", "x{to}"}, {"to", "y"}}), "Перейменовано: x{to} → y");
  // Nor can a value reach "{product}".
  EXPECT_EQ(base.render("ui.pair", {{"a", "{product}"}, {"b", "{a}"}}), "{product} {a}");
}

TEST(MessagesRender, ArgumentsTakeNumbersAsDecimalDigits) {
  const Messages base = parsed(kBase);
  // The first number is the largest 64-bit unsigned value; passing it through a signed type would
  // print -1.
  EXPECT_EQ(base.render("ui.pair", {{"a", std::uint64_t{18446744073709551615u}}, {"b", -3}}),
            "18446744073709551615 -3");
}

// Under the Ukrainian rule 3 takes few, 21 takes one because it ends in 1 but not in 11, and 0 and
// 1000000 take many. The number is written without digit grouping.
TEST(MessagesCount, PicksTheVariantOfTheRuleAndFillsTheCount) {
  const Messages base = parsed(kBase);
  EXPECT_EQ(base.count("ui.files", 3), "3 файли");
  EXPECT_EQ(base.count("ui.files", 21), "21 файл");
  EXPECT_EQ(base.count("ui.files", 0), "0 файлів");
  EXPECT_EQ(base.count("ui.files", 1000000), "1000000 файлів");
}

// The category is chosen before the lookup, so the returned key shows the rule in force: 2 is few
// in the base and other once English lies on top.
TEST(MessagesCount, MissingVariantGivesTheComposedKey) {
  const Messages base = parsed(kBase);
  EXPECT_EQ(base.count("ui.dirs", 2), "ui.dirs_few");
  const Messages english = base.over(parsed(kEnglish, "messages.en.toml"));
  EXPECT_EQ(english.count("ui.dirs", 2), "ui.dirs_other");
}

TEST(MessagesOver, LaysTheLanguageOverTheBaseAndSwapsPluralVariants) {
  const Messages base = parsed(kBase);
  const Messages language = parsed(kEnglish, "messages.en.toml");
  const Messages english = base.over(language);

  // The language brings its own ui.files variants, so the base's whole group goes, not just the
  // files_one they share. Otherwise few and many would linger as Ukrainian texts in an English
  // catalogue.
  EXPECT_FALSE(english.contains("ui.files_few"));
  EXPECT_FALSE(english.contains("ui.files_many"));
  EXPECT_EQ(english.count("ui.files", 1), "1 file");
  EXPECT_EQ(english.count("ui.files", 3), "3 files");
  EXPECT_EQ(english.count("ui.files", 0), "0 files");
  EXPECT_EQ(english.text("app.only_here"), "Лише в базі");
  EXPECT_EQ(english.text("lang.name"), "English");
  EXPECT_EQ(english.plural(), Plural(Plural::Rule::One));
  EXPECT_EQ(english.product(), kProduct);

  // Both inputs are left as they were.
  EXPECT_EQ(base, parsed(kBase));
  EXPECT_EQ(language, parsed(kEnglish, "messages.en.toml"));
}

TEST(MessagesOver, SwitchingAgainStartsFromThePreviousLanguage) {
  const Messages base = parsed(kBase);
  const Messages english = base.over(parsed(kEnglish, "messages.en.toml"));
  // The left side already contains base entries and the English files_other. Equality with base
  // holds only because that extra variant is dropped and every other key is overwritten by base.
  const Messages back = english.over(base);
  EXPECT_EQ(back.count("ui.files", 3), "3 файли");
  EXPECT_FALSE(back.contains("ui.files_other"));
  EXPECT_EQ(back.text("ui.renamed"), "Перейменовано: {from} → {to}");
  EXPECT_EQ(back, base);
}

TEST(MessagesOver, DirectionFollowsTheLanguageInUse) {
  const Messages base = parsed(kBase);
  const Messages arabic = base.over(parsed(kArabic, "messages.ar.toml"));
  EXPECT_TRUE(arabic.rtl());
  EXPECT_EQ(arabic.text("lang.direction"), "rtl");

  // The English catalogue sets no direction. The result must still read "ltr", both as flag and as
  // text, rather than inherit "rtl" from the Arabic layer below.
  const Messages english = arabic.over(parsed(kEnglish, "messages.en.toml"));
  EXPECT_FALSE(english.rtl());
  EXPECT_EQ(english.text("lang.direction"), "ltr");
}

TEST(MessagesCopies, ShareNothingObservable) {
  const Messages base = parsed(kBase);
  Messages copy = base;
  // Assigns to the copy a result computed from that same copy; base must keep its own texts
  // throughout.
  copy = copy.over(parsed(kEnglish, "messages.en.toml"));
  EXPECT_EQ(base.text("ui.renamed"), "Перейменовано: {from} → {to}");
  EXPECT_EQ(copy.text("ui.renamed"), "Renamed: {from} → {to}");
}

}  // namespace
