/*
 * Checks replacement, case mapping and decoding on short literals, including texts where the
 * mapping changes the length or the bytes are not valid UTF-8.
 */
#include "registry/text.hpp"

#include <gtest/gtest.h>

namespace registry::text {
namespace {

TEST(Text, ReplaceAllDoesNotRescanWhatItInserted) {
  EXPECT_EQ(replace_all("{a}{a}", "{a}", "{a}{a}"), "{a}{a}{a}{a}");
  EXPECT_EQ(replace_all("none here", "{a}", "x"), "none here");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

TEST(Text, CaseMappingsAreFullAndLocaleFree) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"NTFS", "ntfs", "NTFS"},
      {"Ärger", "ärger", "ÄRGER"},
      {"straße", "straße", "STRASSE"},  // full mapping: one letter becomes two
      {"İ", "i̇", "İ"},                 // the root mapping, not the Turkish one
      {"COM¹", "com¹", "COM¹"},         // a superscript digit has no case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower(c.text), c.lower);
    EXPECT_EQ(upper(c.text), c.upper);
  }
}

TEST(Text, CharactersAreScalarsWithTheirBytes) {
  EXPECT_TRUE(characters("").empty());
  EXPECT_EQ(characters("ж"), (std::vector<Character>{{U'ж', "ж"}}));
  // The four escaped bytes are one scalar beyond U+FFFF, so they must come back as a single
  // character with a four-byte view.
  EXPECT_EQ(characters("a\xF0\x9F\x99\x82"), (std::vector<Character>{{U'a', "a"}, {U'\U0001F642', "\xF0\x9F\x99\x82"}}));
  // \xE9 opens a three-byte sequence that `x` cannot continue, so just that byte is replaced and
  // `x` is decoded by itself.
  EXPECT_EQ(characters("\xE9x"), (std::vector<Character>{{U'\uFFFD', "\xE9"}, {U'x', "x"}}));
}

}  // namespace
}  // namespace registry::text
