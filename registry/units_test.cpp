/*
 * Exercises the unit parsers directly on text, then the same types through the record readers on
 * small TOML documents. Trimming is compared with a separate forward-walking reference over
 * generated byte strings, since the real one walks back from the end. The parser and reader tests
 * are mostly tables of cases, with SCOPED_TRACE naming the failing input. Reader tests compare the
 * complete displayed error, including the trailing key path, so a change of wording or of nesting
 * shows up here.
 */
#include "registry/units.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace units = registry::units;
namespace record = registry::record;
using record::Dialect;

// Used to write the largest whole number of TiB that fits: 16777215 * 2^40 = 2^64 - 2^40, which is
// UINT64_MAX - kTiB + 1.
constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;

// What trimming keeps, found by decoding the whole text from its start: white space at either
// end goes, broken UTF-8 counts as a character that is not white space.
std::string_view trimmed_by_forward_walk(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // Stays -1 until a character worth keeping is found, which tells a blank text from one whose
  // kept part starts at 0.
  std::int32_t first = -1;
  std::int32_t keep = 0;
  for (std::int32_t offset = 0; offset < length;) {
    const std::int32_t start = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0 || !units::is_white_space(static_cast<char32_t>(c))) {
      if (first < 0) first = start;
      // `offset` is already past the character, so `keep` ends as the exclusive end of the last
      // one kept; white space between two kept characters stays inside.
      keep = offset;
    }
  }
  if (first < 0) return text.substr(0, 0);
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(keep - first));
}

// Every short text over bytes that make white space (tab, space, U+00A0, U+2028, U+3000),
// letters, stray continuation bytes and cut-off sequences.
TEST(Trim, KeepsWhatAWalkFromTheStartKeeps) {
  // Ten bytes, combined at lengths 1 to 4, give 10 + 100 + 1000 + 10000 = 11110 texts. That covers
  // whole white-space sequences such as \xe2\x80\xa8 next to one further byte, as well as their
  // truncated and misordered forms.
  const std::string alphabet = "\t a\x80\xa0\xa8\xc2\xe2\xe3\xff";
  // The second and third texts are longer than the generated ones: they have multi-byte white
  // space at both ends, and the third keeps a blank in the middle.
  std::vector<std::string> texts = {"", "\xe3\x80\x80x\xe3\x80\x80", "\xc2\xa0mid dle\xe2\x80\xa8"};
  std::vector<std::string> shorter = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const auto& text : shorter) {
      // Each round extends every text of the previous length by every byte, starting from the
      // single empty text.
      for (const char byte : alphabet) longer.push_back(text + byte);
    }
    texts.insert(texts.end(), longer.begin(), longer.end());
    // `longer` may be moved from only because its texts were copied into `texts` first.
    shorter = std::move(longer);
  }
  for (const auto& text : texts) {
    const auto expected = trimmed_by_forward_walk(text);
    const auto got = units::trim(text);
    ASSERT_EQ(got.size(), expected.size()) << testing::PrintToString(text);
    // For a blank text the two functions return empty views at different places, the reference at
    // the start and `trim` at the end, so the pointers are compared only when something is kept.
    if (!expected.empty()) {
      // Equal size and equal start together mean the same stretch of the input, not merely equal
      // characters.
      ASSERT_EQ(got.data(), expected.data()) << testing::PrintToString(text);
    }
  }
}

TEST(ParseSize, AcceptsDigitsGroupsAndBinaryUnits) {
  // Separators may stand between digits as well as before the unit, so "6 5 5 3 6" is one number.
  // Leading zeros do not switch the base: "007 MiB" is 7 * 1048576.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"64 KiB", 65536},
      {"64KiB", 65536},
      {" \t64 KiB\u3000 ", 65536},
      {"65536", 65536},
      {"65536 B", 65536},
      {"65_536", 65536},
      {"6 5 5 3 6", 65536},
      {"1 000 B", 1000},
      {"1_000", 1000},
      {"1 GiB", 1073741824},
      {"0", 0},
      {"0 B", 0},
      {"0 TiB", 0},
      {"007 MiB", 7 * 1048576},
      {"18446744073709551615", UINT64_MAX},
      {"16777215 TiB", UINT64_MAX - kTiB + 1},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(units::parse_size(text), bytes);
  }
}

TEST(ParseSize, RefusesEverythingElse) {
  // The cases fail at different steps. "MiB 64" and "+64" yield no digits, "0x10" leaves "x10" as
  // its unit, and "64 K iB" keeps its inner blank and so matches no unit. 18446744073709551616 is
  // 2^64 and fails as a number, while "16777216 TiB" fails in the multiplication.
  for (const std::string_view text :
       {"", "   ", "KiB", "MiB 64", "64 kib", "64 Kib", "64 KB", "64 MB", "64 k", "64 K iB", "1.5 MiB",
        "+64", "-64", "64 KiB x", "64 KiB 2", "18446744073709551616", "16777216 TiB", "0x10"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(units::parse_size(text), std::nullopt);
  }
}

TEST(ParseCharRange, ReadsOneOrTwoScalarValues) {
  // The 32-bit limit applies to the value and not to the count of digits, so the ten digits of
  // "0000000041" are accepted. Both sides are trimmed separately, which allows blanks around the
  // hyphen.
  const std::pair<std::string_view, units::CharRange> cases[] = {
      {"200B-200F", {0x200B, 0x200F}},
      {"FEFF", {0xFEFF, 0xFEFF}},
      {"feff", {0xFEFF, 0xFEFF}},
      {" 200B - 200F ", {0x200B, 0x200F}},
      {"\u00A0200B-\t200F", {0x200B, 0x200F}},
      {"0-10FFFF", {0, 0x10FFFF}},
      {"+41", {0x41, 0x41}},
      {"0000000041", {0x41, 0x41}},
  };
  for (const auto& [text, range] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(units::parse_char_range(text), range);
  }
}

TEST(ParseCharRange, RefusesWhatIsNotARange) {
  // D800 and DFFF are the two ends of the surrogate block, 110000 is one past the last code point,
  // and 100000000 no longer fits 32 bits. "-200F" and "200B-" each have one empty side.
  // Underscores group digits in sizes but not here, hence "1_0".
  for (const std::string_view text :
       {"200F-200B", "D800", "DFFF", "110000", "-200F", "200B-", "", " ", "200B-200C-200F", "+", "-",
        "0x41", "1_0", "100000000", "G"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(units::parse_char_range(text), std::nullopt);
  }
}

TEST(CharRange, ContainsBothEndsOnly) {
  // Probes both ends and the nearest value outside each, where a strict comparison in place of an
  // inclusive one would show.
  const units::CharRange range{0x200B, 0x200F};
  EXPECT_FALSE(range.contains(0x200A));
  EXPECT_TRUE(range.contains(0x200B));
  EXPECT_TRUE(range.contains(0x200F));
  EXPECT_FALSE(range.contains(0x2010));
}

TEST(ParseHex, ReadsBlankSeparatedBytesAndTheTag) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(units::parse_hex("1F 8B"), (Bytes{0x1F, 0x8B}));
  EXPECT_EQ(units::parse_hex(" 1f\t\t8b \n"), (Bytes{0x1F, 0x8B}));
  // A token needs two characters, and the optional plus is one of them.
  EXPECT_EQ(units::parse_hex("+7"), (Bytes{0x07}));
  const std::uint8_t tag[] = {'K', 'S', 'X'};
  // The tag replaces its token in place, so six tokens give eight bytes.
  EXPECT_EQ(units::parse_hex("8A {tag} 0D 0A 1A 0A", std::span<const std::uint8_t>(tag)),
            (Bytes{0x8A, 'K', 'S', 'X', 0x0D, 0x0A, 0x1A, 0x0A}));
}

TEST(ParseHex, NamesTheWholeTextAndTheFaultyToken) {
  // Messages quote the whole text first and then the token that stopped the parse; in "1F 8 B"
  // that is the 8, and B is not reached. "-1" has the right length but an unsigned parse takes no
  // minus.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1F8B", "«1F8B»: «1F8B» — не байт"},
      {"1F 8 B", "«1F 8 B»: «8» — не байт"},
      {"0x1F", "«0x1F»: «0x1F» — не байт"},
      {"1F 1G", "«1F 1G»: «1G» — не байт"},
      {"1F -1", "«1F -1»: «-1» — не байт"},
      {"", "«»: порожня послідовність"},
      {"  \t ", "«  \t »: порожня послідовність"},
      {"8A {tag} 0D", "«8A {tag} 0D»: {tag} тут не дозволено"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto bytes = units::parse_hex(text);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), message);
  }
}

// Reads `v = <value>` through a reader, as the settings see it.
template <class T>
record::Result<T> read_value(std::string_view toml_value) {
  auto document = record::parse_document("v = " + std::string(toml_value) + "\n");
  // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a result.
  EXPECT_TRUE(document.has_value()) << toml_value;
  return record::read<T>(*document->get("v"), Dialect::settings);
}

TEST(ByteSizeReader, ReadsIntegersAndTexts) {
  // 9223372036854775807 is the largest integer TOML's signed 64 bits can hold; larger counts are
  // reached through the text form, as the last case shows.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"65536", 65536},          {"\"64 KiB\"", 65536}, {"\" 64 KiB \"", 65536}, {"\"65_536\"", 65536},
      {"0", 0},                  {"\"0 TiB\"", 0},      {"9223372036854775807", INT64_MAX},
      {"\"16777215 TiB\"", UINT64_MAX - kTiB + 1},
  };
  for (const auto& [value, bytes] : cases) {
    SCOPED_TRACE(value);
    const auto size = read_value<units::ByteSize>(value);
    ASSERT_TRUE(size.has_value()) << size.error().display();
    EXPECT_EQ(size->bytes, bytes);
  }
}

TEST(ByteSizeReader, RefusesWithItsOwnMessagesOrTheInvalidType) {
  const std::string expected = "розмір: ціле в байтах або рядок на зразок \"64 KiB\"";
  // The text is quoted untrimmed, as " 64 kB " shows. A float is refused even when it is a whole
  // number, and the date goes through the text branch instead of the type error.
  const std::pair<std::string_view, std::string> cases[] = {
      {"-1", "розмір не може бути відʼємним\n"},
      {"\"16777216 TiB\"", "невідомий розмір «16777216 TiB»\n"},
      {"\"18446744073709551616\"", "невідомий розмір «18446744073709551616»\n"},
      {"\" 64 kB \"", "невідомий розмір « 64 kB »\n"},
      {"\"1.5 MiB\"", "невідомий розмір «1.5 MiB»\n"},
      {"\"MiB 64\"", "невідомий розмір «MiB 64»\n"},
      {"\"+64\"", "невідомий розмір «+64»\n"},
      {"\"\"", "невідомий розмір «»\n"},
      {"1979-05-27", "невідомий розмір «1979-05-27»\n"},
      {"65536.0", "invalid type: floating point `65536.0`, expected " + expected + "\n"},
      {"true", "invalid type: boolean `true`, expected " + expected + "\n"},
      {"[1]", "invalid type: sequence, expected " + expected + "\n"},
      {"{ a = 1 }", "invalid type: map, expected " + expected + "\n"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    const auto size = read_value<units::ByteSize>(value);
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error().display(), text);
  }
}

TEST(CharRangeReader, ReadsTextsAndNamesTheFaultyOne) {
  const auto range = read_value<units::CharRange>("\"200B-200F\"");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(*range, (units::CharRange{0x200B, 0x200F}));
  // A well-formed string that is not a range gets the range message, but an integer is stopped
  // earlier by `read_text` with the type error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\" D800 \"", "« D800 »: очікується 200B-200F або FEFF\n"},
      {"\"200F-200B\"", "«200F-200B»: очікується 200B-200F або FEFF\n"},
      {"1", "invalid type: integer `1`, expected a string\n"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    const auto read = read_value<units::CharRange>(value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), text);
  }
}

TEST(MagicReader, ReadsTableAndArrayFormsWithTheHexReader) {
  const units::Magic gzip{"gzip", 0, {0x1F, 0x8B}};
  // The array form carries no keys, so its values follow the order in which `record_fields` lists
  // them: name, offset, hex.
  for (const std::string_view value :
       {R"({ name = "gzip", offset = 0, hex = "1F 8B" })", R"(["gzip", 0, "1F 8B"])"}) {
    SCOPED_TRACE(value);
    const auto magic = read_value<units::Magic>(value);
    ASSERT_TRUE(magic.has_value()) << magic.error().display();
    EXPECT_EQ(*magic, gzip);
  }
  // Faults inside a field end with its key, while the wrong element count belongs to the whole
  // value and has no path line. The {tag} case passes through `Magic::read_hex`, which supplies no
  // tag.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(["gzip", 0])", "invalid length 2, expected struct Magic with 3 elements\n"},
      {R"({ name = "x", offset = 0, hex = "8A {tag}" })", "«8A {tag}»: {tag} тут не дозволено\nin `hex`\n"},
      {R"({ name = "x", offset = 0, hex = 31 })", "invalid type: integer `31`, expected a string\nin `hex`\n"},
      {R"({ name = "x", offset = -1, hex = "1F" })", "invalid value: integer `-1`, expected usize\nin `offset`\n"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    const auto read = read_value<units::Magic>(value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().display(), text);
  }
}

// [limits] holds a write range of each kind; a wrapper gives the errors their key path.
struct Limits {
  // The element type sets the accepted integers: 300 and -1 are refused as u8 before a range
  // exists.
  units::WriteRange<std::uint8_t> chunk_size_log2;
  units::WriteRange<units::ByteSize> rec_block_size;
};
auto record_fields(record::Of<Limits>) {
  using record::field;
  // These names must equal the keys that `read_limits` writes into its document.
  return record::fields<Limits>("Limits", field("chunk_size_log2", &Limits::chunk_size_log2),
                                field("rec_block_size", &Limits::rec_block_size));
}
struct Root {
  Limits limits;
};
auto record_fields(record::Of<Root>) {
  return record::fields<Root>("Root", record::field("limits", &Root::limits));
}

record::Result<Root> read_limits(std::string_view chunk, std::string_view block) {
  // Both values are pasted in as TOML source, so a caller passes strings with their own quotes.
  auto document = record::parse_document("[limits]\nchunk_size_log2 = " + std::string(chunk) +
                                         "\nrec_block_size = " + std::string(block) + "\n");
  EXPECT_TRUE(document.has_value());
  return record::read<Root>(*document, Dialect::settings);
}

TEST(WriteRangeReader, ReadsBothValueTypesInBothForms) {
  // Mixes texts and an integer to show that each field is read by itself: 4 KiB is 4096 and 64 KiB
  // is 65536.
  constexpr std::string_view kBlock = R"({ min = "4 KiB", max = 16777216, write = "64 KiB" })";
  for (const std::string_view chunk : {"{ min = 16, max = 26, write = 20 }", "[16, 26, 20]"}) {
    SCOPED_TRACE(chunk);
    const auto root = read_limits(chunk, kBlock);
    ASSERT_TRUE(root.has_value()) << root.error().display();
    EXPECT_EQ(root->limits.chunk_size_log2, (units::WriteRange<std::uint8_t>{16, 26, 20}));
    // The inner braces build one `ByteSize` for each of min, max and write.
    EXPECT_EQ(root->limits.rec_block_size,
              (units::WriteRange<units::ByteSize>{{4096}, {16777216}, {65536}}));
  }
  // The reader does not compare the three values; validation does.
  const auto inverted = read_limits("{ min = 26, max = 16, write = 20 }",
                                    R"({ min = "1 MiB", max = "4 KiB", write = "64 KiB" })");
  EXPECT_TRUE(inverted.has_value());
}

TEST(WriteRangeReader, ReportsFaultsUnderTheRangeKey) {
  // A valid block value, so the errors below can come only from the chunk value.
  constexpr std::string_view kBlock = "[4096, 16777216, 65536]";
  // With `Min` or `writes` a required field is missing too, yet the unknown key is what gets
  // reported. Too few and too many array elements have different messages. A fault in one value
  // adds its key to the path, as in `limits.chunk_size_log2.write`, while a fault in the shape
  // stops at the range's key.
  const std::pair<std::string_view, std::string_view> chunk_cases[] = {
      {"{ min = 16, max = 26 }", "missing field `write`\nin `limits.chunk_size_log2`\n"},
      {"[16, 26]", "invalid length 2, expected struct WriteRange with 3 elements\nin `limits.chunk_size_log2`\n"},
      {"[16, 26, 20, 1]", "invalid length 4, expected fewer elements in array\nin `limits.chunk_size_log2`\n"},
      {"{ min = 16, max = 26, write = 300 }",
       "invalid value: integer `300`, expected u8\nin `limits.chunk_size_log2.write`\n"},
      {"{ min = 16, max = 26, write = -1 }",
       "invalid value: integer `-1`, expected u8\nin `limits.chunk_size_log2.write`\n"},
      {"{ Min = 16, max = 26, write = 20 }",
       "unknown field `Min`, expected one of `min`, `max`, `write`\nin `limits.chunk_size_log2`\n"},
      {"{ min = 16, max = 26, writes = 20 }",
       "unknown field `writes`, expected one of `min`, `max`, `write`\nin `limits.chunk_size_log2`\n"},
      {"\"16\"", "invalid type: string \"16\", expected struct WriteRange\nin `limits.chunk_size_log2`\n"},
      {"1979-05-27T07:32:00", "invalid type: string \"1979-05-27T07:32:00\", expected struct WriteRange\n"
                              "in `limits.chunk_size_log2`\n"},
  };
  for (const auto& [chunk, text] : chunk_cases) {
    SCOPED_TRACE(chunk);
    const auto root = read_limits(chunk, kBlock);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().display(), text);
  }
  // Here the chunk is valid and the fault is the lower-case unit in `write`, so the message of
  // `ByteSize` must arrive with the full path to that one value.
  const auto bad_write = read_limits("[16, 26, 20]", R"({ min = "4 KiB", max = "16 MiB", write = "64 kib" })");
  ASSERT_FALSE(bad_write.has_value());
  EXPECT_EQ(bad_write.error().display(), "невідомий розмір «64 kib»\nin `limits.rec_block_size.write`\n");
}

}  // namespace
