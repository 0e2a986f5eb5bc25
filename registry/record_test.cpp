/*
 * Exercises the record engine, which fills C++ structs and enums from TOML according to tables of
 * field and variant names. The structs here have a record_fields overload that builds such a
 * table, and the tests parse a text, read it into the struct, then compare the values or the exact
 * error text. Reads with Dialect::settings report a message and a key path, while read_document
 * parses and reads in one call and reports line, column and carets. The expected strings depend on
 * record names, declaration order and defaults in the tables, so a change to a struct or its table
 * usually means a change to the strings as well.
 */
#include "registry/record.hpp"
#include "sys/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace record = registry::record;
using record::Dialect;
using record::field;

enum class Policy { ask, skip, rename, newer };
// The tag argument selects the overload for one type. The header is included before this
// declaration, so its templates can reach the overload only by argument-dependent lookup, and it
// has to stay in the same namespace as the enum.
auto record_variants(record::Of<Policy>) {
  // The order of the entries is the order in which an unknown variant's message lists them:
  // expected one of `ask`, `skip`, `rename`, `newer`.
  return record::variants<Policy>("Policy", {{"ask", Policy::ask},
                                             {"skip", Policy::skip},
                                             {"rename", Policy::rename},
                                             {"newer", Policy::newer}});
}

struct Level {
  std::uint8_t level = 0;
  bool enabled = false;

  // The comparisons of whole vectors, map entries and defaults in the tests below need this
  // operator.
  friend bool operator==(const Level&, const Level&) = default;
};
auto record_fields(record::Of<Level>) {
  // The order of the field calls fixes the positions in the array form, so `[4, false]` is level 4
  // with enabled false. Neither field has a default, so a table that gives level alone fails with
  // a missing `enabled`.
  return record::fields<Level>("Level", field("level", &Level::level), field("enabled", &Level::enabled));
}

// One record that uses every kind of field the engine knows.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  // An optional may be left out of a table and then reads as nullopt. The array form still needs
  // an element for it unless the field table gives it a default.
  std::optional<std::string> note;
  // The initial value differs from the default true in the field table, so a test that leaves the
  // key out can tell which of the two was applied.
  bool flag = false;
  std::vector<Level> levels;
  // An ordered map, so iteration follows the ids and not the text: kGoodSample writes b before a,
  // and the first entry read is a.
  std::map<std::string, Level> by_id;
  Policy policy = Policy::ask;
  double ratio = 0;
  float small = 0;
  std::uint64_t size = 0;
  std::array<std::uint16_t, 3> triple{};
};
auto record_fields(record::Of<Sample>) {
  // The record name and the number of fields appear in messages such as `expected struct Sample
  // with 11 elements`, and the field order is both the array form's order and the order of the
  // listed keys. The usize mark on size changes the type named in errors: the member is a
  // std::uint64_t, yet a bad value is reported as `expected usize`.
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

// Nesting Sample one level down gives the errors a key path to show, such as `sample.count`.
// Faults of the root itself have no `in` line.
struct Outer {
  Sample sample;
  std::int32_t depth = 0;
};
auto record_fields(record::Of<Outer>) {
  // sample comes before depth, so an empty document, which lacks both, is reported as missing
  // `sample`.
  return record::fields<Outer>("Outer", field("sample", &Outer::sample), field("depth", &Outer::depth));
}

// Mixes the forms on purpose: levels and by_id both hold one Level as a table and one as an array,
// and ratio gives an integer to a double. The keys note and flag are left out to show an empty
// optional and a default, and depth is left out so that the root is incomplete until a test adds
// it.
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
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
  // used in a function that returns a result. The streamed error() is evaluated only when the
  // expectation fails.
  EXPECT_TRUE(document.has_value()) << document.error().display();
  return record::read<Outer>(*document, Dialect::settings);
}

TEST(RecordEngine, ReadsEveryFieldKindFromTheTableAndArrayForms) {
  auto outer = read_settings(kGoodSample);
  ASSERT_FALSE(outer.has_value());  // depth is missing
  EXPECT_EQ(outer.error().display(), "missing field `depth`\n");

  // The root key has to go in front. Appended to the end of kGoodSample it would stand under the
  // `[sample]` header and be read as `sample.depth`.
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

// Shared by both error suites. The title becomes part of the test's name, toml is the whole input,
// and expected is the complete display() text including its last newline.
struct Case {
  const char* title;
  const char* toml;
  const char* expected;
};

// Value-parameterised tests are tied to their fixture class, so a class per suite lets the same
// Case type feed two different ways of reading.
class SettingsErrors : public testing::TestWithParam<Case> {};

TEST_P(SettingsErrors, ReportMessageAndKeyPath) {
  const Case& c = GetParam();
  auto document = record::parse_document(c.toml);
  ASSERT_TRUE(document.has_value()) << document.error().display();
  // Parsing has already succeeded at this point, so the failure that follows comes from reading
  // the record and not from TOML syntax.
  auto read = record::read<Outer>(*document, Dialect::settings);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), c.expected);
  // This way of reading tells the user where the fault is by key path alone. A position set here
  // would mean that the two styles of report had been mixed.
  EXPECT_EQ(read.error().position, std::nullopt);
}

// A valid sample in array form (fields in declaration order), for cases that vary one part.
#define SAMPLE_ARRAY R"(["n", 1, "note", true, [], {}, "ask", 1.5, 2, 3, [1, 2, 3]])"

// Several cases pin which fault wins. Given keys are checked before missing ones, so `count = -1`
// is reported although name is absent too. Keys are visited in sorted order, so with size and
// count both wrong, count is reported even though size is written first. Paths grow by table keys
// and map ids but not by array positions: 256 in the second level gives `sample.levels`, while an
// entry fast gives `sample.by_id.fast`. For `["n", 1]` the elements run out at index 2, the
// optional note, hence length 2.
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
        Case{"large float shown in plain decimals", "depth = 1e39\nsample = " SAMPLE_ARRAY "\n",
             "invalid type: floating point `1000000000000000000000000000000000000000.0`, expected i32\nin `depth`\n"},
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
      // gtest takes only letters, digits and underscores in a parameter's name, and the titles
      // hold spaces and punctuation, so they go through case_name first. The resulting names must
      // also differ within a suite, so keep the titles distinct.
      return sys::testing::case_name(param_info.param.title);
    });

}  // namespace

namespace {

class FormatTableErrors : public testing::TestWithParam<Case> {};

TEST_P(FormatTableErrors, RenderWithLineColumnAndCarets) {
  const Case& c = GetParam();
  // One result carries both kinds of failure, which is why this suite can hold a syntax fault
  // beside the faults of reading and needs no separate check of the parse.
  auto read = record::read_document<Outer>(c.toml);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), c.expected);
}

// The carets show which part of the text a fault is pinned to: an unknown key marks the key, a
// wrong kind marks the value, and a missing field marks the header of its table. Columns and
// carets count characters and not bytes: the Cyrillic value `"сім"` gets five carets, two quotes
// and three letters, where its UTF-8 form takes eight bytes. The key path is not printed in this
// style. The wrong enum kind also has its own wording here, `wanted string or table`, unlike the
// settings suite.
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
      return sys::testing::case_name(param_info.param.title);
    });

}  // namespace

namespace {

// The text has no exponent, however large or small the value, and finite values keep at least one
// digit after the point, so 3.0 does not look like an integer in an error message. No more digits
// are given than are needed to get the same double back: 0.1 stays short, while
// 0.30000000000000004 needs its 17 digits.
TEST(FloatText, IsTheShortestPlainDecimalThatReadsBack) {
  const std::pair<double, std::string_view> cases[] = {
      {1e39, "1000000000000000000000000000000000000000.0"},
      {65536.0, "65536.0"},
      {3.0, "3.0"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-7, "0.0000001"},
      {1.2345678901234568e20, "123456789012345680000.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    // The text comparison is what checks the sign of zero, since -0.0 and 0.0 compare equal as
    // numbers in the check below.
    EXPECT_EQ(record::float_text(value), text);
    // NaN is unequal to itself, so reading it back could not pass an equality check. The
    // infinities are left to the text comparison as well.
    if (std::isfinite(value)) {
      // strtod needs a terminated string, which a string_view does not promise, hence the copy.
      EXPECT_EQ(std::strtod(std::string(text).c_str(), nullptr), value);
    }
  }
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(record::float_text(5e-324), "0." + std::string(323, '0') + "5");
}

// The language leaves the conversion of a double beyond float's range undefined, so these cases
// pin a definite result: the infinity of the same sign from half a step above the largest float,
// and ordinary rounding below that.
TEST(NarrowToF32, GivesInfinityBeyondTheRangeAndRoundsInside) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The largest float is 2^128 - 2^104 and neighbouring floats there are 2^104 apart, so half a
  // step is 2^103. A double holds the sum exactly. The tie goes to infinity, while the next double
  // towards zero still rounds down to the largest float. The case 3.4028235e38 lies a little above
  // the largest float and below this midpoint, so it rounds down too.
  const double midpoint = static_cast<double>(kMax) + 0x1p103;  // half a float step above
  const std::pair<double, float> cases[] = {
      {1e39, kInf},
      {-1e39, -kInf},
      {1e308, kInf},
      {static_cast<double>(kMax), kMax},
      {3.4028235e38, kMax},
      {std::nextafter(midpoint, 0.0), kMax},
      {midpoint, kInf},
      {-midpoint, -kInf},
      {1.5, 1.5f},
      {0.1, 0.1f},
  };
  for (const auto& [value, narrowed] : cases) {
    SCOPED_TRACE(record::float_text(value));
    EXPECT_EQ(record::narrow_to_f32(value), narrowed);
  }
}

struct Reals {
  float f32 = 0;
  double f64 = 0;
};
auto record_fields(record::Of<Reals>) {
  return record::fields<Reals>("Reals", field("f32", &Reals::f32), field("f64", &Reals::f64));
}

TEST(RecordEngine, ReadsIntegersIntoRealsAndNarrowsToF32) {
  // A value too large for a float is not an error: 1e39 reads as infinity. The integer 1 is
  // accepted for the double field without a decimal point.
  auto document = record::parse_document("f32 = 1e39\nf64 = 1\n");
  ASSERT_TRUE(document.has_value());
  auto reals = record::read<Reals>(*document, Dialect::settings);
  ASSERT_TRUE(reals.has_value());
  EXPECT_EQ(reals->f32, std::numeric_limits<float>::infinity());
  EXPECT_EQ(reals->f64, 1.0);
  // The kinds are swapped between the fields: now the float takes an integer, and the double keeps
  // the 1e39 that the float could not hold.
  document = record::parse_document("f32 = 3\nf64 = 1e39\n");
  reals = record::read<Reals>(*document, Dialect::settings);
  ASSERT_TRUE(reals.has_value());
  EXPECT_EQ(reals->f32, 3.0f);
  EXPECT_EQ(reals->f64, 1e39);
}

// Holds text once as a plain field and once as list elements, so one document can check that both
// take the same route to a string.
struct Texts {
  std::string text;
  std::vector<std::string> list;
};
auto record_fields(record::Of<Texts>) {
  return record::fields<Texts>("Texts", field("text", &Texts::text), field("list", &Texts::list));
}

// The text is a normal form and not a copy of the source. A space between date and time becomes T,
// the offset +00:00 becomes Z, and trailing zeros of the fraction go: `.500` becomes `.5` and
// `.000` disappears with its point. Other offsets and the six digits of `.999999` stay as written.
TEST(RecordEngine, TakesDateTimesAsTheirTextWhereTextIsWanted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
      {"1979-05-27 07:32:00+00:00", "1979-05-27T07:32:00Z"},
      {"1979-05-27T00:32:00.999999-07:00", "1979-05-27T00:32:00.999999-07:00"},
      {"1979-05-27T00:32:00.500+05:30", "1979-05-27T00:32:00.5+05:30"},
      {"1979-05-27T07:32:00.000", "1979-05-27T07:32:00"},
      {"1979-05-27", "1979-05-27"},
      {"07:32:01", "07:32:01"},
  };
  for (const auto& [toml_value, text] : cases) {
    SCOPED_TRACE(toml_value);
    // The value is inserted without quotes, so TOML parses it as a date or time and not as a
    // string. With quotes the test would pass the text through unchanged and fail on the cases
    // that expect another form.
    auto document = record::parse_document("text = " + std::string(toml_value) + "\nlist = [" +
                                           std::string(toml_value) + "]\n");
    ASSERT_TRUE(document.has_value()) << document.error().display();
    const auto texts = record::read<Texts>(*document, Dialect::settings);
    ASSERT_TRUE(texts.has_value()) << texts.error().display();
    EXPECT_EQ(texts->text, text);
    EXPECT_EQ(texts->list, std::vector<std::string>{std::string(text)});
  }
}

TEST(RecordEngine, ListOfTextsFailsAtTheFirstBadElement) {
  // Both 2 and true are wrong for a list of strings. Reading stops at the 2, and the path names
  // the list without an index.
  auto document = record::parse_document("text = \"a\"\nlist = [\"a\", 2, true]\n");
  const auto texts = record::read<Texts>(*document, Dialect::settings);
  ASSERT_FALSE(texts.has_value());
  EXPECT_EQ(texts.error().display(), "invalid type: integer `2`, expected a string\nin `list`\n");
}

// The same one-field record read strictly and while passing over unknown keys.
struct User {
  std::vector<std::string> editable;
};
auto record_fields(record::Of<User>) {
  return record::fields<User>("User", field("editable", &User::editable));
}
struct UserOnly {
  std::vector<std::string> editable;
};
auto record_fields(record::Of<UserOnly>) {
  // The permission belongs to the field table, not to the call that reads, so the same document
  // can pass for one record and fail for another.
  return record::fields<UserOnly>("UserOnly", field("editable", &UserOnly::editable)).ignoring_unknown_keys();
}

TEST(RecordEngine, IgnoresUnknownKeysOnlyWhereTheRecordSaysSo) {
  // Both records read this one document. The stray key holds a table, which shows that a skipped
  // key may have a value of a kind the record has no use for.
  auto document = record::parse_document("editable = [\"mode.default\"]\nextra = { any = 1 }\n");
  ASSERT_TRUE(document.has_value());
  const auto lenient = record::read<UserOnly>(*document, Dialect::settings);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->editable, std::vector<std::string>{"mode.default"});
  const auto strict = record::read<User>(*document, Dialect::settings);
  ASSERT_FALSE(strict.has_value());
  // The wording follows the number of names: one name is given alone, two are joined with `or` as
  // in Outer, and the longer lists in these tests start with `one of`.
  EXPECT_EQ(strict.error().display(), "unknown field `extra`, expected `editable`\n");

  // Passing over unknown keys does not loosen the need for known ones: extra is ignored, and
  // editable is still missing.
  document = record::parse_document("extra = 1\n");
  const auto missing = record::read<UserOnly>(*document, Dialect::settings);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "missing field `editable`\n");

  // In v the record itself is an empty array, so its first field finds no element and the length
  // is 0. In w the outer array is the record and the inner one is its list, so editable becomes a
  // single string `a`.
  document = record::parse_document("v = []\nw = [[\"a\"]]\n");
  const auto too_short = record::read<User>(*document->get("v"), Dialect::settings);
  ASSERT_FALSE(too_short.has_value());
  EXPECT_EQ(too_short.error().display(), "invalid length 0, expected struct User with 1 element\n");
  const auto array_form = record::read<UserOnly>(*document->get("w"), Dialect::settings);
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->editable, std::vector<std::string>{"a"});
}

TEST(RecordEngine, MatchesKeysExactly) {
  // The id is the field's position in declaration order, counted from zero, so the last of
  // Sample's eleven fields has id 10. Inserting a field in the middle shifts the ids after it.
  EXPECT_EQ(record::field_id<Sample>("name"), 0u);
  EXPECT_EQ(record::field_id<Sample>("triple"), 10u);
  // These near misses rule out case folding, trimming, treating a hyphen as an underscore, and
  // matching by prefix.
  for (const std::string_view key : {"Name", "name ", "by-id", "", "names"}) {
    SCOPED_TRACE(key);
    const auto id = record::field_id<Sample>(key);
    ASSERT_FALSE(id.has_value());
    // The lookup knows the key but not where it stood, so the message is compared directly and not
    // through display().
    EXPECT_EQ(id.error().message,
              "unknown field `" + std::string(key) +
                  "`, expected one of `name`, `count`, `note`, `flag`, `levels`, `by_id`, `policy`, "
                  "`ratio`, `small`, `size`, `triple`");
  }
}

TEST(RecordEngine, MatchesVariantsExactlyAndReadsTheTableForm) {
  EXPECT_EQ(record::variant_id<Policy>("skip"), Policy::skip);
  const auto unknown = record::variant_id<Policy>("Skip");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown variant `Skip`, expected one of `ask`, `skip`, `rename`, `newer`");
  // A variant may be written as a string or as a table with one key that names it. The value under
  // that key carries nothing, so it must be empty, but both an empty table and an empty array will
  // do.
  for (const std::string_view value : {"\"rename\"", "{ rename = {} }", "{ rename = [] }"}) {
    SCOPED_TRACE(value);
    auto document = record::parse_document("v = " + std::string(value));
    const auto policy = record::read<Policy>(*document->get("v"), Dialect::settings);
    ASSERT_TRUE(policy.has_value()) << policy.error().display();
    EXPECT_EQ(*policy, Policy::rename);
  }
}

// Defaults in the middle of a record: the settings report the position of the field that
// found no element, the format table the number of elements given.
struct Gapped {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  std::optional<std::uint8_t> c;
  std::uint8_t d = 0;
};
auto record_fields(record::Of<Gapped>) {
  // The optional c needs its explicit nullopt default for the array form. Without it c would count
  // as a required element there, like Sample's note, and the reported length below would be 2 and
  // not 3.
  return record::fields<Gapped>("Gapped", field("a", &Gapped::a), field("b", &Gapped::b).defaults_to(9),
                                field("c", &Gapped::c).defaults_to(std::nullopt), field("d", &Gapped::d));
}

TEST(RecordEngine, ArrayFormTakesDefaultsAndCountsByDialect) {
  auto document = record::parse_document("one = [1]\nall = [1, 2, 3, 4]\n");
  // With `[1]`, a takes the element, b at index 1 falls back to 9 and c at index 2 to nullopt. The
  // field d at index 3 has no default, so the settings dialect reports 3. The format table reports
  // 1, the number of elements actually given.
  const auto settings = record::read<Gapped>(*document->get("one"), Dialect::settings);
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().message, "invalid length 3, expected struct Gapped with 4 elements");
  const auto format = record::read<Gapped>(*document->get("one"), Dialect::format_table);
  ASSERT_FALSE(format.has_value());
  EXPECT_EQ(format.error().message, "invalid length 1, expected struct Gapped with 4 elements");
  const auto full = record::read<Gapped>(*document->get("all"), Dialect::settings);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->c, 3);

  // In the table form the two defaults apply by key, so the gap between a and d is filled and the
  // read succeeds.
  document = record::parse_document("a = 1\nd = 4\n");
  const auto table = record::read<Gapped>(*document, Dialect::settings);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->b, 9);
  EXPECT_EQ(table->c, std::nullopt);
}

}  // namespace

namespace {

// A root of 42 sections with the settings' section keys; each section is a small integer
// here, which is enough for the rules that concern the root's own shape.
struct Sections {
  std::uint8_t user = 0;
  std::uint8_t mode = 0;
  std::uint8_t modes = 0;
  std::uint8_t profile = 0;
  std::uint8_t profiles = 0;
  std::uint8_t formats = 0;
  std::uint8_t junk = 0;
  std::uint8_t compress = 0;
  std::uint8_t kdf = 0;
  std::uint8_t hidden = 0;
  std::uint8_t crypto = 0;
  std::uint8_t padding = 0;
  std::uint8_t recovery = 0;
  std::uint8_t volumes = 0;
  std::uint8_t limits = 0;
  std::uint8_t extract = 0;
  std::uint8_t threads = 0;
  std::uint8_t types = 0;
  std::uint8_t meta = 0;
  std::uint8_t links = 0;
  std::uint8_t ads = 0;
  std::uint8_t motw = 0;
  std::uint8_t quarantine = 0;
  std::uint8_t names = 0;
  std::uint8_t salvage = 0;
  std::uint8_t log = 0;
  std::uint8_t history = 0;
  std::uint8_t keys = 0;
  std::uint8_t undo = 0;
  std::uint8_t foreign = 0;
  std::uint8_t fs = 0;
  std::uint8_t suggest = 0;
  std::uint8_t cli = 0;
  std::uint8_t estimate = 0;
  std::uint8_t app = 0;
  std::uint8_t update = 0;
  std::uint8_t platform = 0;
  std::uint8_t portable = 0;
  std::uint8_t package = 0;
  std::uint8_t open_with = 0;
  std::uint8_t menu = 0;
  std::uint8_t testing = 0;
};
auto record_fields(record::Of<Sections>) {
  // The name given here is free text and differs from the C++ type on purpose: errors say `struct
  // Defaults`. The order below is repeated in the expected list of the table form test, so both
  // have to change together.
  return record::fields<Sections>(
      "Defaults",
      field("user", &Sections::user),
      field("mode", &Sections::mode),
      field("modes", &Sections::modes),
      field("profile", &Sections::profile),
      field("profiles", &Sections::profiles),
      field("formats", &Sections::formats),
      field("junk", &Sections::junk),
      field("compress", &Sections::compress),
      field("kdf", &Sections::kdf),
      field("hidden", &Sections::hidden),
      field("crypto", &Sections::crypto),
      field("padding", &Sections::padding),
      field("recovery", &Sections::recovery),
      field("volumes", &Sections::volumes),
      field("limits", &Sections::limits),
      field("extract", &Sections::extract),
      field("threads", &Sections::threads),
      field("types", &Sections::types),
      field("meta", &Sections::meta),
      field("links", &Sections::links),
      field("ads", &Sections::ads),
      field("motw", &Sections::motw),
      field("quarantine", &Sections::quarantine),
      field("names", &Sections::names),
      field("salvage", &Sections::salvage),
      field("log", &Sections::log),
      field("history", &Sections::history),
      field("keys", &Sections::keys),
      field("undo", &Sections::undo),
      field("foreign", &Sections::foreign),
      field("fs", &Sections::fs),
      field("suggest", &Sections::suggest),
      field("cli", &Sections::cli),
      field("estimate", &Sections::estimate),
      field("app", &Sections::app),
      field("update", &Sections::update),
      field("platform", &Sections::platform),
      field("portable", &Sections::portable),
      field("package", &Sections::package),
      field("open_with", &Sections::open_with),
      field("menu", &Sections::menu),
      field("testing", &Sections::testing));
}

// Builds an array of ones under the key v. A count of 3 gives `v = [1, 1, 1]`, and a count of 0
// gives `v = []`, since the comma is written only before the later elements.
std::string section_values(std::size_t count) {
  std::string out = "v = [";
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "1" : ", 1";
  return out + "]\n";
}

TEST(RecordEngine, RootOf42SectionsInTheArrayForm) {
  // One element less and one more than the 42 fields. Too few names the expected size, while too
  // many gives the full number of elements found.
  const std::pair<std::size_t, std::string_view> cases[] = {
      {41, "invalid length 41, expected struct Defaults with 42 elements\n"},
      {43, "invalid length 43, expected fewer elements in array\n"},
  };
  for (const auto& [count, text] : cases) {
    SCOPED_TRACE(count);
    auto document = record::parse_document(section_values(count));
    const auto root = record::read<Sections>(*document->get("v"), Dialect::settings);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().display(), text);
  }
  // The exact length must succeed, which shows that the two failures above come from the length
  // and not from the values.
  auto document = record::parse_document(section_values(42));
  EXPECT_TRUE(record::read<Sections>(*document->get("v"), Dialect::settings).has_value());
}

TEST(RecordEngine, RootOf42SectionsInTheTableForm) {
  std::string all;
  // Taking the keys from the table itself keeps the generated document complete when a section is
  // added. The stray key is then the sole fault.
  for (const auto key : record::table_of<Sections>().keys()) all += std::string(key) + " = 1\n";
  auto document = record::parse_document(all + "stray = 1\n");
  auto root = record::read<Sections>(*document, Dialect::settings);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().display(),
            "unknown field `stray`, expected one of `user`, `mode`, `modes`, `profile`, `profiles`, "
            "`formats`, `junk`, `compress`, `kdf`, `hidden`, `crypto`, `padding`, `recovery`, "
            "`volumes`, `limits`, `extract`, `threads`, `types`, `meta`, `links`, `ads`, `motw`, "
            "`quarantine`, `names`, `salvage`, `log`, `history`, `keys`, `undo`, `foreign`, `fs`, "
            "`suggest`, `cli`, `estimate`, `app`, `update`, `platform`, `portable`, `package`, "
            "`open_with`, `menu`, `testing`\n");

  std::string without_menu_and_testing;
  // Two sections are left out, and menu is reported because it is declared before testing.
  for (const auto key : record::table_of<Sections>().keys())
    if (key != "menu" && key != "testing") without_menu_and_testing += std::string(key) + " = 1\n";
  document = record::parse_document(without_menu_and_testing);
  root = record::read<Sections>(*document, Dialect::settings);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().display(), "missing field `menu`\n");

  // Of two faults the one under the smaller key is reported, whatever the text's order.
  std::string two_faults = "update = 999\napp = -1\n";
  // The two faulty keys are already in the text and must be skipped here, because TOML does not
  // allow a key to be defined twice and the parse would fail. Although update is written first,
  // app sorts before it and its -1 is reported.
  for (const auto key : record::table_of<Sections>().keys())
    if (key != "app" && key != "update") two_faults += std::string(key) + " = 1\n";
  document = record::parse_document(two_faults);
  root = record::read<Sections>(*document, Dialect::settings);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().display(), "invalid value: integer `-1`, expected u8\nin `app`\n");
}

}  // namespace

namespace {

TEST(RecordEngine, VisitsKeysInByteOrder) {
  // Upper case sorts before lower case, and multi-byte UTF-8 after all of ASCII, whatever the
  // order of the text: the first fault in byte order is the one reported.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"depth = 1\n[sample]\nname = 1\nName = 1\n", "unknown field `Name`, expected one of"},
      {"depth = 1\n[sample]\n\"é\" = 1\nname = 1\n", "invalid type: integer `1`, expected a string"},
      {"depth = 1\n[sample]\ntriple = 1\n\"я\" = 1\n", "invalid type: integer `1`, expected an array of length 3"},
  };
  // The samples also lack required fields, and the first two hold a second fault among their given
  // keys. In the first, the wrong value of name loses to the unknown Name. In the second, the
  // wrong value of name wins over the unknown é that is written before it.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto document = record::parse_document(text);
    ASSERT_TRUE(document.has_value());
    const auto read = record::read<Outer>(*document, Dialect::settings);
    ASSERT_FALSE(read.has_value());
    // Only the start is compared, since the unknown key message goes on with the full list of
    // fields.
    EXPECT_TRUE(read.error().message.starts_with(message)) << read.error().message;
  }
}

TEST(RecordEngine, PositionsAFaultOfTheRootAtTheDocumentStart) {
  // A root table has no header to point at, so its missing field is shown against the first line,
  // here with 14 carets under the 14 characters of the comment.
  const auto read = record::read_document<Outer>("# nothing here\n");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | # nothing here\n"
            "  | ^^^^^^^^^^^^^^\n"
            "missing field `sample`\n");
}

}  // namespace

namespace {

struct Widths {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  // The same C++ type as u64, so the difference between `expected u64` and `expected usize` can
  // come only from the usize mark in the field table.
  std::uint64_t count = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
};
auto record_fields(record::Of<Widths>) {
  return record::fields<Widths>("Widths", field("u8", &Widths::u8), field("u16", &Widths::u16),
                                field("u32", &Widths::u32), field("u64", &Widths::u64),
                                field("count", &Widths::count).usize(), field("i32", &Widths::i32),
                                field("i64", &Widths::i64));
}

TEST(RecordEngine, IntegerWidthsTakeTheirWholeRangeAndNothingMore) {
  // The bounds are kept as text because they are pasted into the TOML and into the expected
  // message unchanged. The highest value just outside i32, for example, needs no C++ type of its
  // own.
  struct Width {
    const char* key;
    const char* type_name;
    const char* lowest;
    const char* highest;
    const char* below;  // nullptr where no TOML integer lies outside the range
    const char* above;
  };
  // TOML integers are read as signed 64-bit values, so u64 and usize can be tested up to
  // 9223372036854775807 but not up to their own maximum. For the same reason i64 has nothing on
  // either side.
  const Width widths[] = {
      {"u8", "u8", "0", "255", "-1", "256"},
      {"u16", "u16", "0", "65535", "-1", "65536"},
      {"u32", "u32", "0", "4294967295", "-1", "4294967296"},
      {"u64", "u64", "0", "9223372036854775807", "-1", nullptr},
      {"count", "usize", "0", "9223372036854775807", "-1", nullptr},
      {"i32", "i32", "-2147483648", "2147483647", "-2147483649", "2147483648"},
      {"i64", "i64", "-9223372036854775808", "9223372036854775807", nullptr, nullptr},
  };
  // Writes a complete document in which the chosen key gets the number and the others get 0, a
  // value that fits all the widths. A failure can then come only from the field under test, and
  // not from a missing or second bad key.
  const auto read_with = [](std::string_view key, std::string_view number) {
    std::string text;
    for (const auto name : record::table_of<Widths>().keys())
      text += std::string(name) + " = " + std::string(name == key ? number : "0") + "\n";
    auto document = record::parse_document(text);
    // A lambda that returns a result cannot use gtest's ASSERT macros, so this records the failure
    // and prints the generated text.
    EXPECT_TRUE(document.has_value()) << text;
    return record::read<Widths>(*document, Dialect::settings);
  };
  for (const Width& w : widths) {
    SCOPED_TRACE(w.key);
    for (const char* number : {w.lowest, w.highest}) EXPECT_TRUE(read_with(w.key, number).has_value()) << number;
    for (const char* number : {w.below, w.above}) {
      // A null bound means that TOML cannot express a number on that side, so there is nothing to
      // read.
      if (number == nullptr) continue;
      const auto read = read_with(w.key, number);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().display(), fmt::format("invalid value: integer `{}`, expected {}\nin `{}`\n",
                                                    number, w.type_name, w.key));
    }
    // A whole number written as a float is still refused, and as a wrong type and not as a value
    // out of range. The message alone is compared because the path was covered above.
    const auto real = read_with(w.key, "1.0");
    ASSERT_FALSE(real.has_value());
    EXPECT_EQ(real.error().message, fmt::format("invalid type: floating point `1.0`, expected {}", w.type_name));
  }
}

}  // namespace

namespace {

// A field read by a reader of its own: the engine positions and keys its error.
record::Result<std::string> upper_only(const toml::node& value) {
  // A value that is not text keeps the error from read_text. The loop then refuses the first
  // character outside A to Z, so digits, spaces and lower case all fail, while an empty string has
  // nothing to refuse and passes.
  auto text = record::read_text(value);
  if (!text) return sys::fail(std::move(text).error());
  for (const char c : *text)
    if (c < 'A' || c > 'Z') return sys::fail(record::Error::from_message("«" + *text + "»: лише великі літери"));
  return text;
}

struct Custom {
  std::optional<std::string> code;
  Level level;
};
auto record_fields(record::Of<Custom>) {
  // The reader returns a plain string although the member is an optional, so it deals with a given
  // value and not with absence: without the key, code is nullopt. The level default is a whole
  // record, used when the key is missing, and is not merged with a partly given one.
  return record::fields<Custom>("Custom", field("code", &Custom::code).with(&upper_only),
                                field("level", &Custom::level).defaults_to(Level{7, true}));
}

TEST(RecordEngine, CustomFieldReadersAndRecordDefaults) {
  // Leaves out level and so gets the full default record, 7 and true, and not the zero values of
  // Level's own members.
  auto read = record::read_document<Custom>("code = \"ABC\"\n");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->code, "ABC");
  EXPECT_EQ(read->level, (Level{7, true}));

  // The mirror case: level is given in array form, and the absent code is left empty without an
  // error from its reader.
  read = record::read_document<Custom>("level = [1, false]\n");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->code, std::nullopt);

  // The lower case b fails in the reader, which returns a bare message. The position comes from
  // the engine: the value starts at column 8, and its five carets include the quotes.
  read = record::read_document<Custom>("code = \"AbC\"\n");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(),
            "TOML parse error at line 1, column 8\n"
            "  |\n"
            "1 | code = \"AbC\"\n"
            "  |        ^^^^^\n"
            "«AbC»: лише великі літери\n");
  // The path is filled in even though the positioned display does not print it, so callers can
  // still learn the key.
  EXPECT_EQ(read.error().path, std::vector<std::string>{"code"});

  // In the array form the reader's error takes the position of the enclosing array.
  auto document = record::parse_document("v = [\"AbC\", [1, true]]\n");
  const auto array_form = record::read<Custom>(*document->get("v"), Dialect::format_table);
  ASSERT_FALSE(array_form.has_value());
  // The numbers are start line, start column, end line and end column. The array opens at column 5
  // and its last bracket is at column 22, so the end column 23 is one past it.
  EXPECT_EQ(array_form.error().position, (record::Position{1, 5, 1, 23}));
  // The read began at the array under v, so v itself is not part of the path, and an element's
  // place in an array adds no key.
  EXPECT_TRUE(array_form.error().path.empty());
}

}  // namespace
