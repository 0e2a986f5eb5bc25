/*
 * Runs `visible` over a table of raw names and compares the whole result with the expected text,
 * so the letters around an escape must come through unchanged too. The row's label is traced, so a
 * failure names its case.
 */
#include "sys/visible.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sys {
namespace {

TEST(Visible, EscapesWhatCouldActOnATerminal) {
  struct Case {
    std::string name;
    std::string text;
    std::string shown;
  };
  // A row with a NUL gives its length, since a plain literal would end there: "a\0b" with 3 keeps
  // all three bytes. "\x85" and "b" are separate literals because a hex escape takes in every hex
  // digit after it, b included.
  const std::vector<Case> cases = {
      {"plain text and letters of other scripts", "Розпаковано: /tmp/日本/é.txt", "Розпаковано: /tmp/日本/é.txt"},
      {"escape sequence that retitles", "\x1B]0;owned\x07", "\\e]0;owned\\a"},
      {"colour", "\x1B[31mred", "\\e[31mred"},
      {"forged line", "a.txt\nExtracted to: /etc", "a.txt\\nExtracted to: /etc"},
      {"carriage return and backspace", "ok\r\bx", "ok\\r\\bx"},
      {"tab, vertical tab, form feed", "\t\v\f", "\\t\\v\\f"},
      {"other ASCII controls and DEL", std::string("\x01\x1F\x7F", 3), "\\x01\\x1F\\x7F"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"C1 next line", "a\xC2\x85" "b", "a\\u{85}b"},
      {"C1 control sequence introducer", "\xC2\x9B" "2J", "\\u{9b}2J"},
      {"right-to-left override", "evil\xE2\x80\xAEtxt.exe", "evil\\u{202e}txt.exe"},
      {"isolates and marks", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", "\\u{2066}x\\u{2069}\\u{200f}\\u{61c}"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u{2028}\\u{2029}"},
      {"a backslash stays", "a\\nb", "a\\nb"},
      {"broken UTF-8", "bad\xFF\xFE", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"emoji joiner stays", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible(c.text), c.shown);
  }
}

}  // namespace
}  // namespace sys
