#include "registry/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace record = registry::record;
using record::Dialect;
using record::field;

enum class Policy { ask, skip, rename, newer };
auto record_variants(record::Of<Policy>) {
  return record::variants<Policy>("Policy", {{"ask", Policy::ask},
                                             {"skip", Policy::skip},
                                             {"rename", Policy::rename},
                                             {"newer", Policy::newer}});
}

struct Level {
  std::uint8_t level = 0;
  bool enabled = false;

  friend bool operator==(const Level&, const Level&) = default;
};
auto record_fields(record::Of<Level>) {
  return record::fields<Level>("Level", field("level", &Level::level), field("enabled", &Level::enabled));
}

// One record that uses every kind of field the engine knows.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
  std::vector<Level> levels;
  std::map<std::string, Level> by_id;
  Policy policy = Policy::ask;
  double ratio = 0;
  float small = 0;
  std::uint64_t size = 0;
  std::array<std::uint16_t, 3> triple{};
};
auto record_fields(record::Of<Sample>) {
  return record::fields<Sample>("Sample",
                                field("name", &Sample::name),
                                field("count", &Sample::count),
                                field("note", &Sample::note),
                                field("flag", &Sample::flag).defaults_to(true),
                                field("levels", &Sample::levels),
                                field("by_id", &Sample::by_id),
                                field("policy", &Sample::policy),
                                field("ratio", &Sample::ratio),
                                field("small", &Sample::small),
                                field("size", &Sample::size).usize(),
                                field("triple", &Sample::triple));
}

struct Outer {
  Sample sample;
  std::int32_t depth = 0;
};
auto record_fields(record::Of<Outer>) {
  return record::fields<Outer>("Outer", field("sample", &Outer::sample), field("depth", &Outer::depth));
}

constexpr std::string_view kGoodSample = R"(
[sample]
name = "demo"
count = 7
levels = [{ level = 3, enabled = true }, [4, false]]
by_id = { b = { level = 2, enabled = false }, a = [1, true] }
policy = "rename"
ratio = 2
small = 0.5
size = 4096
triple = [1, 2, 3]
)";

record::Result<Outer> read_settings(std::string_view text) {
  auto document = record::parse_document(text);
  EXPECT_TRUE(document.has_value()) << document.error().display();
  return record::read<Outer>(*document, Dialect::settings);
}

TEST(RecordEngine, ReadsEveryFieldKindFromTheTableAndArrayForms) {
  auto outer = read_settings(kGoodSample);
  ASSERT_FALSE(outer.has_value());  // depth is missing
  EXPECT_EQ(outer.error().display(), "missing field `depth`\n");

  auto document = record::parse_document(std::string("depth = -3\n").append(kGoodSample));
  ASSERT_TRUE(document.has_value());
  auto read = record::read<Outer>(*document, Dialect::settings);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  const Sample& s = read->sample;
  EXPECT_EQ(read->depth, -3);
  EXPECT_EQ(s.name, "demo");
  EXPECT_EQ(s.count, 7u);
  EXPECT_EQ(s.note, std::nullopt);
  EXPECT_TRUE(s.flag);  // defaulted
  EXPECT_EQ(s.levels, (std::vector<Level>{{3, true}, {4, false}}));
  ASSERT_EQ(s.by_id.size(), 2u);
  EXPECT_EQ(s.by_id.begin()->first, "a");
  EXPECT_EQ(s.by_id.at("a"), (Level{1, true}));
  EXPECT_EQ(s.policy, Policy::rename);
  EXPECT_EQ(s.ratio, 2.0);
  EXPECT_EQ(s.small, 0.5f);
  EXPECT_EQ(s.size, 4096u);
  EXPECT_EQ(s.triple, (std::array<std::uint16_t, 3>{1, 2, 3}));
}

struct Case {
  const char* title;
  const char* toml;
  const char* expected;
};

class SettingsErrors : public testing::TestWithParam<Case> {};

TEST_P(SettingsErrors, ReportMessageAndKeyPath) {
  const Case& c = GetParam();
  auto document = record::parse_document(c.toml);
  ASSERT_TRUE(document.has_value()) << document.error().display();
  auto read = record::read<Outer>(*document, Dialect::settings);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), c.expected);
  EXPECT_EQ(read.error().position, std::nullopt);
}

// A valid sample in array form (fields in declaration order), for cases that vary one part.
#define SAMPLE_ARRAY R"(["n", 1, "note", true, [], {}, "ask", 1.5, 2, 3, [1, 2, 3]])"

INSTANTIATE_TEST_SUITE_P(
    Engine, SettingsErrors,
    testing::Values(
        Case{"empty root", "", "missing field `sample`\n"},
        Case{"unknown root key lists both keys", "depth = 1\nsample = " SAMPLE_ARRAY "\nDepth = 2\n",
             "unknown field `Depth`, expected `sample` or `depth`\n"},
        Case{"record given an integer", "depth = 1\nsample = 5\n",
             "invalid type: integer `5`, expected struct Sample\nin `sample`\n"},
        Case{"record given a date-time", "depth = 1\nsample = 1979-05-27T07:32:00Z\n",
             "invalid type: string \"1979-05-27T07:32:00Z\", expected struct Sample\nin `sample`\n"},
        Case{"unknown key lists every key", "depth = 1\n[sample]\nnmae = 1\n",
             "unknown field `nmae`, expected one of `name`, `count`, `note`, `flag`, `levels`, "
             "`by_id`, `policy`, `ratio`, `small`, `size`, `triple`\nin `sample`\n"},
        Case{"first missing in declaration order", "depth = 1\n[sample]\ntriple = [1, 2, 3]\n",
             "missing field `name`\nin `sample`\n"},
        Case{"bad value reported before a missing key", "depth = 1\n[sample]\ncount = -1\n",
             "invalid value: integer `-1`, expected u32\nin `sample.count`\n"},
        Case{"smaller key reported first", "depth = 1\n[sample]\nsize = true\ncount = true\n",
             "invalid type: boolean `true`, expected u32\nin `sample.count`\n"},
        Case{"usize name", "depth = 1\n[sample]\nsize = 1.5\n",
             "invalid type: floating point `1.5`, expected usize\nin `sample.size`\n"},
        Case{"float for integer keeps .0", "depth = 3.0\nsample = " SAMPLE_ARRAY "\n",
             "invalid type: floating point `3.0`, expected i32\nin `depth`\n"},
        Case{"i32 range", "depth = 2147483648\nsample = " SAMPLE_ARRAY "\n",
             "invalid value: integer `2147483648`, expected i32\nin `depth`\n"},
        Case{"list element adds no key", "depth = 1\n[sample]\nlevels = [[1, true], [256, true]]\n",
             "invalid value: integer `256`, expected u8\nin `sample.levels`\n"},
        Case{"map entry adds its id", "depth = 1\n[sample.by_id.fast]\nlevel = 1\n",
             "missing field `enabled`\nin `sample.by_id.fast`\n"},
        Case{"map given an array", "depth = 1\n[sample]\nby_id = []\n",
             "invalid type: sequence, expected a map\nin `sample.by_id`\n"},
        Case{"list given a string", "depth = 1\n[sample]\nlevels = \"x\"\n",
             "invalid type: string \"x\", expected a sequence\nin `sample.levels`\n"},
        Case{"array form too short counts the missing position", "depth = 1\nsample = [\"n\", 1]\n",
             "invalid length 2, expected struct Sample with 11 elements\nin `sample`\n"},
        Case{"optional must be given in the array form", "depth = 1\nsample = [\"n\", 1]\n",
             "invalid length 2, expected struct Sample with 11 elements\nin `sample`\n"},
        Case{"array form too long", "depth = 1\nsample = [\"n\", 1, \"note\", true, [], {}, \"ask\", 1.5, 2, 3, [1, 2, 3], 0]\n",
             "invalid length 12, expected fewer elements in array\nin `sample`\n"},
        Case{"array element error adds no key", "depth = 1\nsample = [\"n\", -1]\n",
             "invalid value: integer `-1`, expected u32\nin `sample`\n"},
        Case{"enum unknown variant", "depth = 1\n[sample]\npolicy = \"Skip\"\n",
             "unknown variant `Skip`, expected one of `ask`, `skip`, `rename`, `newer`\nin `sample.policy`\n"},
        Case{"enum integer", "depth = 1\n[sample]\npolicy = 1\n",
             "invalid type: unit variant, expected string only\nin `sample.policy`\n"},
        Case{"enum date-time", "depth = 1\n[sample]\npolicy = 1979-05-27\n",
             "invalid type: unit variant, expected string only\nin `sample.policy`\n"},
        Case{"enum empty table", "depth = 1\n[sample]\npolicy = {}\n",
             "wanted exactly 1 element, found 0 elements\nin `sample.policy`\n"},
        Case{"enum table of two", "depth = 1\n[sample]\npolicy = { ask = {}, skip = {} }\n",
             "wanted exactly 1 element, more than 1 element\nin `sample.policy`\n"},
        Case{"enum table value non-empty array", "depth = 1\n[sample]\npolicy = { ask = [1] }\n",
             "expected empty array\nin `sample.policy`\n"},
        Case{"enum table value non-empty table", "depth = 1\n[sample]\npolicy = { ask = { a = 1 } }\n",
             "expected empty table\nin `sample.policy`\n"},
        Case{"enum table value string", "depth = 1\n[sample]\npolicy = { ask = \"x\" }\n",
             "expected table, found string\nin `sample.policy`\n"},
        Case{"fixed array too short", "depth = 1\n[sample]\ntriple = [1, 2]\n",
             "invalid length 2, expected an array of length 3\nin `sample.triple`\n"},
        Case{"fixed array too long", "depth = 1\n[sample]\ntriple = [1, 2, 3, 4, 5]\n",
             "invalid length 5, expected fewer elements in array\nin `sample.triple`\n"},
        Case{"fixed array given an integer", "depth = 1\n[sample]\ntriple = 353\n",
             "invalid type: integer `353`, expected an array of length 3\nin `sample.triple`\n"},
        Case{"text field refuses an integer", "depth = 1\n[sample]\nname = 1\n",
             "invalid type: integer `1`, expected a string\nin `sample.name`\n"},
        Case{"f64 refuses a boolean", "depth = 1\n[sample]\nratio = false\n",
             "invalid type: boolean `false`, expected f64\nin `sample.ratio`\n"},
        Case{"date-time for an integer fails as a text", "depth = 1\n[sample]\ncount = 07:32:00\n",
             "invalid type: string \"07:32:00\", expected u32\nin `sample.count`\n"},
        Case{"escapes in the string description", "depth = 1\n[sample]\ncount = \"a\\\"b\\\\c\\n\\r\\t\\u0000\\u0001\\u200B\"\n",
             "invalid type: string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{200b}\", expected u32\nin `sample.count`\n"}),
    [](const testing::TestParamInfo<Case>& param_info) {
      std::string name;
      for (const char* p = param_info.param.title; *p != 0; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
      return name;
    });

}  // namespace

namespace {

class FormatTableErrors : public testing::TestWithParam<Case> {};

TEST_P(FormatTableErrors, RenderWithLineColumnAndCarets) {
  const Case& c = GetParam();
  auto read = record::read_document<Outer>(c.toml);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, FormatTableErrors,
    testing::Values(
        Case{"unknown key at the key", "depth = 1\n[sample]\nname = \"x\"\nnaem = 1\n",
             "TOML parse error at line 4, column 1\n"
             "  |\n"
             "4 | naem = 1\n"
             "  | ^^^^\n"
             "unknown field `naem`, expected one of `name`, `count`, `note`, `flag`, `levels`, "
             "`by_id`, `policy`, `ratio`, `small`, `size`, `triple`\n"},
        Case{"missing field at the table header", "depth = 1\n[sample]\nname = \"x\"\n",
             "TOML parse error at line 2, column 1\n"
             "  |\n"
             "2 | [sample]\n"
             "  | ^^^^^^^^\n"
             "missing field `count`\n"},
        Case{"wrong kind at the value on a Cyrillic line",
             "depth = 1\n[sample]\nname = \"ім'я\"\ncount = \"сім\" # число\n",
             "TOML parse error at line 4, column 9\n"
             "  |\n"
             "4 | count = \"сім\" # число\n"
             "  |         ^^^^^\n"
             "invalid type: string \"сім\", expected u32\n"},
        Case{"array form too short counts the given elements", "depth = 1\nsample = [\"n\"]\n",
             "TOML parse error at line 2, column 10\n"
             "  |\n"
             "2 | sample = [\"n\"]\n"
             "  |          ^^^^^\n"
             "invalid length 1, expected struct Sample with 11 elements\n"},
        Case{"enumeration wants string or table", "depth = 1\n[sample]\npolicy = 1\n",
             "TOML parse error at line 3, column 10\n"
             "  |\n"
             "3 | policy = 1\n"
             "  |          ^\n"
             "wanted string or table\n"},
        Case{"syntax fault is the reader's own", "depth = = 1\n",
             "TOML parse error at line 1, column 9\n"
             "  |\n"
             "1 | depth = = 1\n"
             "  |         ^\n"
             "Error while parsing value: could not determine value type\n"}),
    [](const testing::TestParamInfo<Case>& param_info) {
      std::string name;
      for (const char* p = param_info.param.title; *p != 0; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
      return name;
    });

}  // namespace
