#include "sys/utf8.hpp"

#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One U+FFFD per maximal ill-formed subpart; the first row is the Unicode standard's own example.
TEST(Utf8, DecodeLossyReplacesEachMaximalSubpartOnce) {
  const std::string r(sys::utf8::kReplacement);
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"", ""},
      {"Київ 😀", "Київ 😀"},
      {"t\xFF", "t" + r},
      {"\xE0\x80\xAF", r + r + r},          // E0 80 is no start of a well-formed sequence
      {"\xED\xA0\x80", r + r + r},          // surrogates
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},                  // a truncated four-byte form is one subpart
      {"\xF0\x9F\x98x", r + "x"},
      {"\xC3", r},
      {"\xC0\xAF", r + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(sys::utf8::decode_lossy(bytes_of(c.bytes)), c.text);
  }
}

// Python's decoder follows the same recommended practice: an independent decoding of many
// inputs rich in lead, continuation and never-used bytes.
TEST(Utf8, DecodeLossyAgreesWithPython) {
  if (!sys::testing::have_tool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 not installed";
  const std::uint8_t palette[] = {'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::string input;
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245U + 12345U;
    input.push_back(static_cast<char>(palette[(state >> 16) % sizeof palette]));
  }
  sys::testing::TempDir dir;
  const auto path = dir / "input";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    std::fclose(file);
  }
  const auto expected = sys::testing::command_output(
      "/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], \"rb\").read()"
      ".decode(\"utf-8\", \"replace\").encode())' " + sys::testing::shell_quote(path.string()));
  ASSERT_TRUE(expected.has_value());
  EXPECT_TRUE(*expected == sys::utf8::decode_lossy(bytes_of(input)));
}

}  // namespace
