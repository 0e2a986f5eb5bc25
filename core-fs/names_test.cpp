/*
 * Pins down the name rules, the mapping of components, the stored and restored forms of names, and
 * the reading of the form byte. Most tests walk a table of inputs with expected results and put
 * the input in the failure trace. The mapping tests share one rule set built from the default
 * settings, so their expected characters and limits depend on those defaults. Tests that need
 * other rules edit their own copy of the settings and build a separate NameRules from it.
 */
#include "core-fs/names.hpp"

#include "core-fs/test_support.hpp"

#include <gtest/gtest.h>

namespace core_fs {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// NameIssue rather than in the unnamed one below.
void PrintTo(const NameIssue& issue, std::ostream* os) {
  // Indexed by the numeric value of the kind, so the order must follow NameIssue::Kind; a kind
  // added there needs an entry here, or the lookup reads past the end.
  static constexpr const char* kNames[] = {"Forbidden", "Colon", "Control", "Trailing", "Reserved"};
  *os << kNames[static_cast<int>(issue.kind)] << " U+" << std::hex
      << static_cast<std::uint32_t>(issue.character) << " «" << issue.stem << "»";
}

namespace {

using Kind = PathReject::Kind;
using Issues = std::vector<NameIssue>;

// Built on the first call and then shared as const, so no test can alter the rules another one
// sees.
const NameRules& name_rules() {
  static const NameRules r = NameRules::from_settings(testing::default_settings());
  return r;
}

TEST(NameRules, TakesTheFirstCharacterOfEachKeyAndSkipsEmptyKeys) {
  FsSettings settings = testing::default_settings();
  // Covers the three key shapes: empty is dropped, "#" is taken whole, and "ab" is filed under
  // "a". The trailing table is left alone, so its check below still sees the defaults.
  settings.platform_windows.forbidden_replace = {{"", "x"}, {"#", "＃"}, {"ab", "Z"}};
  const NameRules r = NameRules::from_settings(settings);
  EXPECT_EQ(r.forbidden_replace, (std::map<char32_t, std::string>{{U'#', "＃"}, {U'a', "Z"}}));
  EXPECT_EQ(r.trailing_replace.at(U'.'), "．");
  EXPECT_EQ(r.reserved_names.size(), 32u);
  EXPECT_EQ(r.name_max_bytes, 1024u);
  EXPECT_EQ(r.depth_max, 512u);
}

TEST(NameRules, ReservedNamesIgnoreCaseExtensionsAndTrailingSpaces) {
  // The false cases mark the edges of the rule. A leading space stays in the stem, a tab is not
  // stripped as a space is, the fullwidth dot does not end the stem, and "COM10" shows that the
  // whole stem must match, not a prefix. In ".con" the stem is empty.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"CON", true},       {"con", true},        {"Con.txt", true},   {"con.tar.gz", true},
      {"CON .txt", true},  {"CON  ", true},      {"lpt9.log", true},  {"com²", true},
      {"Com¹.x", true},    {"conin$", true},     {"CONX.txt", false}, {" CON", false},
      {"CON．txt", false}, {"COM10", false},     {"", false},         {"NUL\t.x", false},
      {".con", false},
  };
  for (const auto& [name, reserved] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_rules().is_reserved(name), reserved);
  }
}

TEST(NameRules, UpperCasesTheCandidateWithFullMapping) {
  // Full case mapping: ß becomes SS, so a reserved name spelled with it is caught.
  FsSettings settings = testing::default_settings();
  settings.platform_windows.reserved_names = {"STRASSE"};
  EXPECT_TRUE(NameRules::from_settings(settings).is_reserved("straße.txt"));
}

// The issues are listed in the order the mapping reports them, and the comparison is sensitive to
// that order.
struct Mapping {
  std::string input;
  std::string output;
  Issues issues;
};

TEST(MapComponent, ReplacesWindowsForbiddenNamesAndReportsEachChange) {
  // Character issues come in text order, then the trailing one, then the reserved one, so
  // "prn.tx?" lists the question mark before the stem. A trailing run gives a single issue however
  // long it is: "name..." has three dots replaced and one issue. Dots inside a name and spaces in
  // front are left as they are.
  const std::vector<Mapping> cases = {
      {"abc", "abc", {}},
      {"a:b?c", "a：b？c", {NameIssue::colon(), NameIssue::forbidden(U'?')}},
      {"<>\"\\|*", "＜＞＂＼｜＊",
       {NameIssue::forbidden(U'<'), NameIssue::forbidden(U'>'), NameIssue::forbidden(U'"'),
        NameIssue::forbidden(U'\\'), NameIssue::forbidden(U'|'), NameIssue::forbidden(U'*')}},
      {"a\x07" "b\x7F", "a_b_", {NameIssue::control(0x07), NameIssue::control(0x7F)}},
      {"x\x1F", "x_", {NameIssue::control(0x1F)}},
      {"name. ", "name．␣", {NameIssue::trailing()}},
      {"name...", "name．．．", {NameIssue::trailing()}},
      {"a..b", "a..b", {}},
      {" lead", " lead", {}},
      {"CON.", "CON．", {NameIssue::trailing()}},  // no plain dot ends the stem any more
      {"CON.txt", "CON_.txt", {NameIssue::reserved("CON")}},
      {"con", "con_", {NameIssue::reserved("con")}},
      {"aux.tar.gz", "aux_.tar.gz", {NameIssue::reserved("aux")}},
      {"CON .txt", "CON _.txt", {NameIssue::reserved("CON ")}},
      {"nul:x.txt", "nul：x.txt", {NameIssue::colon()}},  // the colon makes it an ordinary stem
      {"prn.tx?", "prn_.tx？", {NameIssue::forbidden(U'?'), NameIssue::reserved("prn")}},
      {"lpt1 ", "lpt1␣", {NameIssue::trailing()}},
      {"ї:ґ", "ї：ґ", {NameIssue::colon()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto mapped = names::map_component(c.input, name_rules(), false, false);
    // An assertion rather than an expectation, because the lines below read the mapped value,
    // which a refusal does not have. A failure here ends the whole test, so later cases do not
    // run.
    ASSERT_TRUE(mapped) << mapped.error().display();
    EXPECT_EQ(mapped->name, c.output);
    EXPECT_EQ(mapped->issues, c.issues);
  }
}

TEST(MapComponent, ForbiddenTableWinsOverTheControlRule) {
  FsSettings settings = testing::default_settings();
  // Puts a control character in the forbidden table, so that both rules apply to the tab. Were the
  // control rule tested first, the result would be "a_b" with a control issue.
  settings.platform_windows.forbidden_replace["\t"] = "⇥";
  auto mapped = names::map_component("a\tb", NameRules::from_settings(settings), false, false);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->name, "a⇥b");
  EXPECT_EQ(mapped->issues, (Issues{NameIssue::forbidden(U'\t')}));
}

// The expected reject is compared whole, so its component or limit has to match as well as its
// kind.
struct MapRefusal {
  std::string input;
  bool keep;
  bool strict;
  PathReject reject;
};

TEST(MapComponent, RefusesBeforeAndAfterMapping) {
  // The first five inputs fail the check made before mapping: "a/b" is refused even with keep, and
  // the empty name gives Empty although strict is set. The long name passes that check and fails
  // the one after mapping. The last three are refused because of strict; without it they would be
  // mapped.
  const std::vector<MapRefusal> cases = {
      {". .", false, false, PathReject::with_component(Kind::DotsAndSpaces, ". .")},
      {"..", false, false, PathReject::of(Kind::Escape)},
      {"a/b", true, false, PathReject::with_component(Kind::Separator, "a/b")},
      {"a/b", false, false, PathReject::with_component(Kind::Separator, "a/b")},
      {"", false, true, PathReject::of(Kind::Empty)},
      // 400 question marks are 400 bytes in and 1200 bytes out.
      {std::string(400, '?'), false, false, PathReject::with_limit(Kind::TooLong, 1024)},
      {"a:b", false, true, PathReject::with_component(Kind::WindowsName, "a:b")},
      {"CON.txt", false, true, PathReject::with_component(Kind::WindowsName, "CON.txt")},
      {"x.", false, true, PathReject::with_component(Kind::WindowsName, "x.")},
  };
  for (const auto& c : cases) {
    // Cut to 20 bytes so that the input of 400 question marks does not flood the failure message.
    SCOPED_TRACE(c.input.substr(0, 20));
    auto mapped = names::map_component(c.input, name_rules(), c.keep, c.strict);
    // The streamed message is evaluated only when the assertion fails, that is, when there is a
    // mapped value to read.
    ASSERT_FALSE(mapped) << mapped->name;
    EXPECT_EQ(mapped.error(), c.reject);
  }
}

TEST(MapComponent, KeepAndStrictPassCleanNamesUnchanged) {
  // A name that needs no change gives the same result on both paths: with keep it returns early,
  // without it the whole mapping runs and finds nothing to report for strict to refuse.
  for (const bool keep : {false, true}) {
    auto mapped = names::map_component("abc", name_rules(), keep, true);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(*mapped, (MappedName{"abc", {}}));
  }
  // Each of these would be changed without keep, by the reserved, colon, trailing and control
  // rules in turn. With keep they come back untouched and with no issues.
  for (const std::string name : {"CON.txt", "a:b", "x. ", "tab\there"}) {
    auto kept = names::map_component(name, name_rules(), true, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (MappedName{name, {}}));
  }
}

TEST(ArchiveName, StoresComposedTextWithTheFormFoundOnDisk) {
  // The raw bytes are expected just for the two inputs that are not UTF-8. In the surrogate case
  // each of its three bytes turns into its own U+FFFD, while the letter before them is still
  // composed.
  const std::vector<std::pair<std::string, StoredName>> cases = {
      {"e\xCC\x81", {"\xC3\xA9", std::nullopt, NameForm::Nfd}},
      {"\xC3\xA9", {"\xC3\xA9", std::nullopt, NameForm::Nfc}},
      {"readme.txt", {"readme.txt", std::nullopt, NameForm::Nfc}},
      {"", {"", std::nullopt, NameForm::Nfc}},
      {"f\xFF", {"f\xEF\xBF\xBD", std::string("f\xFF"), NameForm::Other}},
      // Decomposed letters and a lone surrogate's bytes: not UTF-8, so Other, composed lossily.
      {"e\xCC\x81\xED\xA0\x80", {"\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                                 std::string("e\xCC\x81\xED\xA0\x80"), NameForm::Other}},
      // Neither composed nor decomposed: é followed by a decomposed e with acute.
      {"\xC3\xA9" "e\xCC\x81", {"\xC3\xA9\xC3\xA9", std::nullopt, NameForm::Other}},
      // A literal U+FFFD is valid UTF-8.
      {"\xEF\xBF\xBD", {"\xEF\xBF\xBD", std::nullopt, NameForm::Nfc}},
  };
  for (const auto& [bytes, stored] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(names::archive_name(bytes), stored);
  }
}

TEST(DiskName, DecomposesOnlyWhenAskedAndRecordedSo) {
  const std::string composed = "\xC3\xA9";
  const std::string decomposed = "e\xCC\x81";
  EXPECT_EQ(names::disk_name(composed, NameForm::Nfd, false), composed);
  EXPECT_EQ(names::disk_name(composed, NameForm::Nfd, true), decomposed);
  EXPECT_EQ(names::disk_name(composed, NameForm::Nfc, true), composed);
  // Other does not say how the text was mixed, so the request to decompose is ignored and the name
  // comes out composed.
  EXPECT_EQ(names::disk_name(composed, NameForm::Other, true), composed);
  // A stored name that is somehow not composed is composed on the way out.
  EXPECT_EQ(names::disk_name(decomposed, NameForm::Nfc, false), composed);
}

TEST(NameForm, SettlesTheQuickCheckMaybeByComposing) {
  // In the last two cases the marks are U+0301 and U+0323. Canonical order puts U+0323 first
  // because its combining class is lower, 220 against 230, so swapping the two turns Other into
  // Nfd.
  const std::vector<std::pair<std::string, NameForm>> cases = {
      {"", NameForm::Nfc},
      {"plain", NameForm::Nfc},
      // U+0301 alone after a letter that does not compose with it: quick check says maybe.
      {"x\xCC\x81", NameForm::Nfc},
      // Hangul jamo that compose to a syllable: decomposed.
      {"\xE1\x84\x80\xE1\x85\xA1", NameForm::Nfd},
      // Combining marks out of canonical order: neither form.
      {"a\xCC\x81\xCC\xA3", NameForm::Other},
      {"a\xCC\xA3\xCC\x81", NameForm::Nfd},
  };
  for (const auto& [text, form] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(names::name_form(text), form);
  }
}

TEST(NameForm, UnknownBytesReadAsOther) {
  EXPECT_EQ(names::form_from_byte(0), NameForm::Nfc);
  EXPECT_EQ(names::form_from_byte(1), NameForm::Nfd);
  // The value 2 has no case of its own and reaches Other through the default branch, as 3 and 255
  // do.
  EXPECT_EQ(names::form_from_byte(2), NameForm::Other);
  EXPECT_EQ(names::form_from_byte(3), NameForm::Other);
  EXPECT_EQ(names::form_from_byte(255), NameForm::Other);
}

}  // namespace
}  // namespace core_fs
