/*
 * Checks the wildcard language at two levels: glob_match on a single text, and Masks choosing
 * between an item's file name and its archive path. Both are tables of cases fed to one
 * parameterised test each. The description of a row becomes its test name through case_name, so
 * descriptions have to stay distinct within a table.
 */
#include "core-ops/mask.hpp"

#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core_ops {
namespace {

struct GlobCase {
  std::string description;
  std::string pattern;
  std::string text;
  bool matches;
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesWholeText) {
  const auto& c = GetParam();
  EXPECT_EQ(mask::glob_match(c.pattern, c.text), c.matches);
}

// In the first row the star takes "X", "b" meets the first b, and the pattern ends with "Yb" left
// over, so the walk returns to the star until the last b fits. "[" and "{" lie 32 apart, like "A"
// and "a", so a fold that just sets that bit would fail there. "*.TXT" takes the ASCII shortcut
// while its text goes through the Unicode library, and both must yield the same code points. The
// literal "a\xff" is split because the hex escape would otherwise swallow the b.
INSTANTIATE_TEST_SUITE_P(
    Glob, GlobMatch,
    ::testing::Values(
        GlobCase{"star between letters backtracks", "a*b", "aXbYb", true},
        GlobCase{"question mark needs one character", "a?c", "ac", false},
        GlobCase{"question mark takes one character", "a?c", "abc", true},
        GlobCase{"empty pattern matches empty text", "", "", true},
        GlobCase{"empty pattern rejects text", "", "a", false},
        GlobCase{"lone star matches empty text", "*", "", true},
        GlobCase{"case is ignored", "ABC", "abc", true},
        GlobCase{"star crosses slash", "docs/*.txt", "docs/sub/b.txt", true},
        GlobCase{"trailing stars are skipped", "ab**", "ab", true},
        GlobCase{"prefix alone is no match", "abc", "ab", false},
        GlobCase{"text longer than pattern", "ab", "abc", false},
        GlobCase{"non ascii case folds", "ÄRGER*", "ärger.txt", true},
        GlobCase{"ascii pattern on non ascii text", "*.TXT", "ÄRGER.txt", true},
        GlobCase{"ascii punctuation is kept as it is", "A_[1]@Z", "a_[1]@z", true},
        GlobCase{"ascii letters fold only to themselves", "[", "{", false},
        // "İ" lower-cases to "i" plus a combining dot: two characters, so "?" takes the dot.
        GlobCase{"lower case longer than text", "i?", "İ", true},
        GlobCase{"question mark is one code point", "?", "é", true},
        GlobCase{"bad utf8 reads as replacement", "a?b", "a\xff" "b", true}),
    [](const auto& param_info) { return sys::testing::case_name(param_info.param.description); });

// Both strings go to matches() as given. That lets a row pass an fname with a slash in it, to show
// that a slash pattern ignores the file name.
struct MaskCase {
  std::string description;
  std::vector<std::string> patterns;
  std::string fname;
  std::string name;
  bool matches;
};

class MasksMatch : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MasksMatch, ComparesFileNameOrArchivePath) {
  const auto& c = GetParam();
  EXPECT_EQ(Masks(c.patterns).matches(c.fname, c.name), c.matches);
}

// Without a slash these are compared with the file name, and over its full length: "._foo" matches
// at any depth, "a._foo" does not.
const std::vector<std::string> kJunk = {"._*", "~$*", "Thumbs.db"};

// The paired rows differ in one respect each, such as depth, anchoring or a leading slash. A lone
// empty pattern must behave like no pattern: if it were kept, it would match the empty file name
// in its row.
INSTANTIATE_TEST_SUITE_P(
    Masks, MasksMatch,
    ::testing::Values(
        MaskCase{"star tmp at top", {"*.tmp"}, "a.TMP", "src/a.TMP", true},
        MaskCase{"star tmp deep", {"*.tmp"}, "x.tmp", "src/a/b/c/x.tmp", true},
        MaskCase{"star tmp other extension", {"*.tmp"}, "x.tmpl", "src/x.tmpl", false},
        MaskCase{"slash pattern on path", {"docs/*.txt"}, "a.txt", "docs/a.txt", true},
        MaskCase{"slash pattern crosses slash", {"docs/*.txt"}, "b.txt", "docs/sub/b.txt", true},
        MaskCase{"slash pattern anchored", {"docs/*.txt"}, "a.txt", "x/docs/a.txt", false},
        MaskCase{"slash pattern not on file name", {"docs/*.txt"}, "docs/a.txt", "a.txt", false},
        MaskCase{"leading slash names source", {"/docs"}, "docs", "docs", true},
        MaskCase{"leading slash not below", {"/docs"}, "docs", "src/docs", false},
        MaskCase{"many leading slashes", {"///docs"}, "docs", "docs", true},
        MaskCase{"junk dot underscore", kJunk, "._foo", "src/sub/._foo", true},
        MaskCase{"junk dot underscore inside name", kJunk, "a._foo", "src/sub/a._foo", false},
        MaskCase{"junk office lock", kJunk, "~$report.docx", "src/sub/~$report.docx", true},
        MaskCase{"junk thumbs any case", kJunk, "thumbs.db", "src/sub/thumbs.db", true},
        MaskCase{"junk leaves others", kJunk, "report.docx", "src/sub/report.docx", false},
        MaskCase{"empty pattern ignored", {""}, "", "", false},
        MaskCase{"empty pattern beside others", {"", "*.o"}, "a.c", "a.c", false},
        MaskCase{"lone star leaves out all", {"*"}, "anything", "src/anything", true},
        MaskCase{"no patterns", {}, "a", "a", false}),
    [](const auto& param_info) { return sys::testing::case_name(param_info.param.description); });

}  // namespace
}  // namespace core_ops
