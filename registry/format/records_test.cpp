/*
 * Checks the format table's record types by reading small TOML texts and comparing either the
 * values or the whole rendered error. The TagType tests call try_from and text() directly, without
 * a document. The rest read one sample, kGoodDoc, into Doc, a struct that has the record types as
 * its sections: first as it stands, then through parameterised rows that each replace one piece of
 * it and must fail. The expected errors quote positions and source text from the sample, so the
 * sample and the rows have to change together.
 */
#include "registry/format/records.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

namespace {

namespace record = registry::record;
namespace format = registry::format;
using format::TagType;
using Kind = format::TagType::Kind;

// Reading is looser than writing: a length may have leading zeros or a plus sign, so "fixed:016"
// and "fixed:+16" both give 16, which text() writes back as "fixed:16". The largest row is 2^64 -
// 1, the top of fixed_len's range.
TEST(TagTypeText, AcceptsTheTypeNamesAndPositiveFixedLengths) {
  // Kinds without a length are listed with fixed_len 0 because TagType's equality compares that
  // member for them too.
  const std::pair<std::string_view, TagType> cases[] = {
      {"u8", {Kind::U8, 0}},
      {"u16", {Kind::U16, 0}},
      {"u32", {Kind::U32, 0}},
      {"u64", {Kind::U64, 0}},
      {"i64", {Kind::I64, 0}},
      {"varint", {Kind::Varint, 0}},
      {"bytes", {Kind::Bytes, 0}},
      {"fixed:16", {Kind::Fixed, 16}},
      {"fixed:016", {Kind::Fixed, 16}},
      {"fixed:+16", {Kind::Fixed, 16}},
      {"fixed:1", {Kind::Fixed, 1}},
      {"fixed:18446744073709551615", {Kind::Fixed, UINT64_MAX}},
  };
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text);
    const auto read = TagType::try_from(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, type);
  }
  EXPECT_EQ(TagType({Kind::Fixed, 16}).text(), "fixed:16");
  EXPECT_EQ(TagType({Kind::Varint, 0}).text(), "varint");
}

// A length must be at least 1, have digits, fit 64 bits and carry no minus sign, space or hex
// prefix; names match in exact case with no spaces around them. 18446744073709551616 is 2^64, one
// above the largest length accepted in the test before, so it must be refused and not wrap round
// to 0.
TEST(TagTypeText, RefusesEverythingElseNamingTheText) {
  for (const std::string_view text :
       {"fixed:0", "fixed:000", "fixed:-1", "fixed:", "fixed:+", "fixed:-", "fixed:1 6", "fixed:16 ",
        "fixed:0x10", "Fixed:16", "fixed:18446744073709551616", " u8", "u8 ", "U8", "u128", ""}) {
    SCOPED_TRACE(text);
    const auto read = TagType::try_from(text);
    ASSERT_FALSE(read.has_value());
    // The message repeats the input untrimmed: "u8 " keeps its trailing space inside the quotes,
    // and empty text gives «».
    EXPECT_EQ(read.error(), "невідомий тип «" + std::string(text) + "»");
  }
}

// A document shaped like a part of the format table, so that errors carry real key paths
// and positions.
struct Doc {
  format::RawTags header;
  std::vector<format::IdStatus> types;
  format::RawLayout prologue;
  std::vector<format::Flag> flags;
  std::vector<format::Named> kinds;
};
// Has to stand in the namespace of Doc, where argument-dependent lookup through record::Of<Doc>
// can find it.
auto record_fields(record::Of<Doc>) {
  using record::field;
  return record::fields<Doc>("Doc", field("header", &Doc::header), field("types", &Doc::types),
                             field("prologue", &Doc::prologue), field("flags", &Doc::flags),
                             field("kinds", &Doc::kinds));
}

constexpr std::string_view kGoodDoc = R"(types = [[1, "password", "v1"], { id = 2, name = "hybrid", status = { reserved = {} } }]
flags = [{ bit = 4294967295, name = "last" }, [0, "first"]]
kinds = [[1, "file", "ignored", "extra"]]
prologue = { fields = [{ name = "magic", size = 8 }, ["version", 2]] }

[header]
tags = [
  { id = 0x07, name = "key_slot", type = "bytes", repeat = true },
  { id = 0x06, name = "creator", type = "bytes" },
  { id = 0x01, name = "archive_id", type = "fixed:16" },
  [0x09, "chunk", "u8"],
]
)";

TEST(FormatRecords, ReadTheTableAndArrayForms) {
  const auto doc = record::read_document<Doc>(kGoodDoc);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  using format::Tag;
  // Hex ids compare as plain numbers, and the list keeps the order of the text: 7, 6, 1, 9. The
  // creator table leaves repeat out and the chunk array stops after three of four elements; both
  // get the default false.
  EXPECT_EQ(doc->header.tags, (std::vector<Tag>{{7, "key_slot", {Kind::Bytes, 0}, true},
                                                {6, "creator", {Kind::Bytes, 0}, false},
                                                {1, "archive_id", {Kind::Fixed, 16}, false},
                                                {9, "chunk", {Kind::U8, 0}, false}}));
  // 7 is 111 in binary, so bit 0 is set and the tag is critical; 6 is 110, so it is not.
  EXPECT_TRUE(doc->header.tags[0].critical());
  EXPECT_FALSE(doc->header.tags[1].critical());
  // A status can be spelled as a string, "v1", or as a table whose one key is the variant, {
  // reserved = {} }.
  EXPECT_EQ(doc->types, (std::vector<format::IdStatus>{{1, "password", format::Status::v1},
                                                       {2, "hybrid", format::Status::reserved}}));
  // A layout without a magic key reads as nullopt, not as an error; the "magic" in the sample is
  // the name of a field of size 8.
  EXPECT_EQ(doc->prologue.magic, std::nullopt);
  EXPECT_EQ(doc->prologue.fields, (std::vector<format::RawField>{{"magic", 8}, {"version", 2}}));
  // 4294967295 is 2^32 - 1, the largest value the 32-bit member can hold.
  EXPECT_EQ(doc->flags, (std::vector<format::Flag>{{4294967295U, "last"}, {0, "first"}}));
  // Elements after the last field of an array form are not read.
  EXPECT_EQ(doc->kinds, (std::vector<format::Named>{{1, "file"}}));
}

struct DocEditCase {
  const char* title;
  // May be part of a line or run over a line break. The first occurrence is the one replaced:
  // `type = "bytes" },` passes over the key_slot tag, where a comma follows the type, and hits
  // creator.
  std::string_view replace;  // the line of kGoodDoc to replace
  std::string_view with;
  const char* expected;
};

class FormatRecordErrors : public testing::TestWithParam<DocEditCase> {};

TEST_P(FormatRecordErrors, ArePositionedAndRendered) {
  const DocEditCase& c = GetParam();
  std::string text(kGoodDoc);
  const auto at = text.find(c.replace);
  // A row whose text is gone from the sample must stop here: std::string::replace throws
  // std::out_of_range when given npos as its position.
  ASSERT_NE(at, std::string::npos) << c.replace;
  text.replace(at, c.replace.size(), c.with);
  const auto doc = record::read_document<Doc>(text);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().display(), c.expected);
}

// Columns count from 1: in the first row the opening quote of "u128" is character 44, and six
// carets cover the word with its quotes. A bad type text in an array is marked at the whole array,
// here 26 carets from column 3, while a value that is no string keeps its own position. For
// missing keys the enclosing table is marked and the first missing field in declaration order is
// named. An optional member still counts towards an array's length, so RawLayout wants 2 elements.
// 2^32 parses and then fails the u32 range; 2^64 already fails as a TOML integer.
INSTANTIATE_TEST_SUITE_P(
    Registry, FormatRecordErrors,
    testing::Values(
        DocEditCase{"unknown type text at the type value",
             R"(type = "fixed:16")", R"(type = "u128")",
             "TOML parse error at line 10, column 44\n"
             "   |\n"
             "10 |   { id = 0x01, name = \"archive_id\", type = \"u128\" },\n"
             "   |                                            ^^^^^^\n"
             "невідомий тип «u128»\n"},
        DocEditCase{"unknown type text in the array form at the whole array",
             R"([0x09, "chunk", "u8"])", R"([0x09, "chunk", "fixed:0"])",
             "TOML parse error at line 11, column 3\n"
             "   |\n"
             "11 |   [0x09, \"chunk\", \"fixed:0\"],\n"
             "   |   ^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
             "невідомий тип «fixed:0»\n"},
        DocEditCase{"type that is not a string at the value in the array form",
             R"([0x09, "chunk", "u8"])", R"([0x09, "chunk", 8])",
             "TOML parse error at line 11, column 19\n"
             "   |\n"
             "11 |   [0x09, \"chunk\", 8],\n"
             "   |                   ^\n"
             "invalid type: integer `8`, expected a string\n"},
        DocEditCase{"a key more than the four",
             R"(type = "bytes" },)", R"(type = "bytes", critical = true },)",
             "TOML parse error at line 9, column 50\n"
             "  |\n"
             "9 |   { id = 0x06, name = \"creator\", type = \"bytes\", critical = true },\n"
             "  |                                                  ^^^^^^^^\n"
             "unknown field `critical`, expected one of `id`, `name`, `type`, `repeat`\n"},
        DocEditCase{"negative id names u64",
             "[1, \"password\", \"v1\"]", "[-1, \"password\", \"v1\"]",
             "TOML parse error at line 1, column 11\n"
             "  |\n"
             "1 | types = [[-1, \"password\", \"v1\"], { id = 2, name = \"hybrid\", status = { reserved = {} } }]\n"
             "  |           ^^\n"
             "invalid value: integer `-1`, expected u64\n"},
        DocEditCase{"bit of 2^32 names u32",
             "bit = 4294967295", "bit = 4294967296",
             "TOML parse error at line 2, column 18\n"
             "  |\n"
             "2 | flags = [{ bit = 4294967296, name = \"last\" }, [0, \"first\"]]\n"
             "  |                  ^^^^^^^^^^\n"
             "invalid value: integer `4294967296`, expected u32\n"},
        DocEditCase{"size names usize",
             "size = 8", "size = -8",
             "TOML parse error at line 4, column 49\n"
             "  |\n"
             "4 | prologue = { fields = [{ name = \"magic\", size = -8 }, [\"version\", 2]] }\n"
             "  |                                                 ^^\n"
             "invalid value: integer `-8`, expected usize\n"},
        DocEditCase{"layout with a magic and without fields",
             "{ fields = [{ name = \"magic\", size = 8 }, [\"version\", 2]] }", "{ magic = \"8A {tag}\" }",
             "TOML parse error at line 4, column 12\n"
             "  |\n"
             "4 | prologue = { magic = \"8A {tag}\" }\n"
             "  |            ^^^^^^^^^^^^^^^^^^^^^^\n"
             "missing field `fields`\n"},
        DocEditCase{"IdStatus without name and status reports name",
             "{ id = 2, name = \"hybrid\", status = { reserved = {} } }", "{ id = 2 }",
             "TOML parse error at line 1, column 33\n"
             "  |\n"
             "1 | types = [[1, \"password\", \"v1\"], { id = 2 }]\n"
             "  |                                 ^^^^^^^^^^\n"
             "missing field `name`\n"},
        DocEditCase{"IdStatus array one short counts the elements given",
             "[1, \"password\", \"v1\"]", "[1, \"password\"]",
             "TOML parse error at line 1, column 10\n"
             "  |\n"
             "1 | types = [[1, \"password\"], { id = 2, name = \"hybrid\", status = { reserved = {} } }]\n"
             "  |          ^^^^^^^^^^^^^^^\n"
             "invalid length 2, expected struct IdStatus with 3 elements\n"},
        DocEditCase{"RawLayout array with only a magic",
             "prologue = { fields = [{ name = \"magic\", size = 8 }, [\"version\", 2]] }", "prologue = [\"8A\"]",
             "TOML parse error at line 4, column 12\n"
             "  |\n"
             "4 | prologue = [\"8A\"]\n"
             "  |            ^^^^^^\n"
             "invalid length 1, expected struct RawLayout with 2 elements\n"},
        DocEditCase{"section given an integer",
             "[header]\ntags = [", "header = 5\n[other]\ntags = [",
             "TOML parse error at line 6, column 10\n"
             "  |\n"
             "6 | header = 5\n"
             "  |          ^\n"
             "invalid type: integer `5`, expected struct RawTags\n"},
        DocEditCase{"status word not known",
             "[1, \"password\", \"v1\"]", "[1, \"password\", \"V1\"]",
             "TOML parse error at line 1, column 26\n"
             "  |\n"
             "1 | types = [[1, \"password\", \"V1\"], { id = 2, name = \"hybrid\", status = { reserved = {} } }]\n"
             "  |                          ^^^^\n"
             "unknown variant `V1`, expected `v1` or `reserved`\n"},
        DocEditCase{"status neither string nor table",
             "[1, \"password\", \"v1\"]", "[1, \"password\", 1]",
             "TOML parse error at line 1, column 26\n"
             "  |\n"
             "1 | types = [[1, \"password\", 1], { id = 2, name = \"hybrid\", status = { reserved = {} } }]\n"
             "  |                          ^\n"
             "wanted string or table\n"},
        DocEditCase{"list given a table",
             "flags = [{ bit = 4294967295, name = \"last\" }, [0, \"first\"]]", "flags = { bit = 1 }",
             "TOML parse error at line 2, column 9\n"
             "  |\n"
             "2 | flags = { bit = 1 }\n"
             "  |         ^^^^^^^^^^^\n"
             "invalid type: map, expected a sequence\n"},
        DocEditCase{"integer literal beyond 64 bits",
             "bit = 4294967295", "bit = 18446744073709551616",
             "TOML parse error at line 2, column 18\n"
             "  |\n"
             "2 | flags = [{ bit = 18446744073709551616, name = \"last\" }, [0, \"first\"]]\n"
             "  |                  ^^^^^^^^^^^^^^^^^^^^\n"
             "integer number overflowed\n"},
        DocEditCase{"key defined twice is the reader's own",
             "kinds = [[1, \"file\", \"ignored\", \"extra\"]]", "kinds = []\nkinds = []",
             "TOML parse error at line 4, column 9\n"
             "  |\n"
             "4 | kinds = []\n"
             "  |         ^\n"
             "Error while parsing key-value pair: cannot redefine existing array 'kinds'\n"}),
    [](const testing::TestParamInfo<DocEditCase>& param_info) {
      // GoogleTest needs unique test names of letters, digits and underscores, so the titles,
      // which contain spaces, go through case_name and have to stay distinct.
      return sys::testing::case_name(param_info.param.title);
    });

}  // namespace
