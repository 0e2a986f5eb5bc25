#include "sys/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The boundaries of the well-formed byte sequences of the Unicode standard (table 3-7).
TEST(Utf8, AcceptsExactlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ASCII \x7F", true},
      {std::string("nul \0 inside", 12), true},
      {"\xC2\x80 \xDF\xBF", true},                 // U+0080, U+07FF
      {"\xE0\xA0\x80 \xEF\xBF\xBF", true},         // U+0800, U+FFFF
      {"\xED\x9F\xBF \xEE\x80\x80", true},         // around the surrogates
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true}, // U+10000, U+10FFFF
      {"Київ 漢字 😀", true},
      {"\x80", false},                 // continuation without lead
      {"\xC0\xAF", false},             // overlong '/'
      {"\xC1\xBF", false},             // overlong
      {"\xE0\x9F\xBF", false},         // overlong three-byte form
      {"\xED\xA0\x80", false},         // surrogate D800
      {"\xED\xBF\xBF", false},         // surrogate DFFF
      {"\xF0\x8F\xBF\xBF", false},     // overlong four-byte form
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xF5\x80\x80\x80", false},     // lead byte never used
      {"\xFF\xFE", false},
      {"abc\xC3", false},              // truncated at the end
      {"\xE2\x82", false},             // truncated three-byte form
      {"\xE2\x28\xA1", false},         // broken continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(sys::utf8::is_valid(c.bytes), c.valid);
  }
}

TEST(Utf8, AppendsTheShortestFormAndReplacesWhatIsNoScalarValue) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {0x00, std::string("\0", 1)}, {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},        {0x800, "\xE0\xA0\x80"},  {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},   {0xDFFF, "\xEF\xBF\xBD"},   {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.code_point));
    std::string out = "a";  // appends after what is there
    sys::utf8::append(out, c.code_point);
    EXPECT_EQ(out, "a" + c.bytes);
    EXPECT_TRUE(sys::utf8::is_valid(out));
  }
}

}  // namespace
