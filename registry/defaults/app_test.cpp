// Reading of [app] and its sub-tables (preview, keys, brand, demo, font, theme, layout) from the
// settings table, through the root record as the loader reads it.

#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace registry::defaults::testing {
namespace {

// One valid sample archive with one file, for cases that vary a value inside it.
std::string archive_with_file(std::string_view file) {
  // The text is spliced in as it stands, so the caller supplies a complete value, either a table
  // or an array. Passing `["f", 98304, 70, 7]` gives `[{ name = "a", files = [["f", 98304, 70, 7]]
  // }]`. The file is then the first of the first archive, which is where the accepted cases look
  // for it.
  return R"([{ name = "a", files = [)" + std::string(file) + "] }]";
}

// Each case pins the whole message, so both the reason and the dotted path below it are part of
// the contract. A wrong kind of value gives "invalid type", even the whole float 256.0 for a u32;
// the right kind outside its range gives "invalid value", as with 4294967296, one past the largest
// u32. A map entry such as `icp4` extends the path, while a list element leaves it at the list. An
// absent field is reported against its parent table. Too few and too many array elements have
// different wordings.
INSTANTIATE_TEST_SUITE_P(
    Brand, SettingsFault,
    ::testing::Values(
        Fault{"whole float for an integer", {{"app/brand/window", "256.0"}},
              "invalid type: floating point `256.0`, expected u32\nin `app.brand.window`\n"},
        Fault{"negative size", {{"app/brand/window", "-1"}},
              "invalid value: integer `-1`, expected u32\nin `app.brand.window`\n"},
        Fault{"size beyond u32", {{"app/brand/window", "4294967296"}},
              "invalid value: integer `4294967296`, expected u32\nin `app.brand.window`\n"},
        Fault{"icns entry adds its type", {{"app/brand/icns_types/icp4", "-16"}},
              "invalid value: integer `-16`, expected u32\nin `app.brand.icns_types.icp4`\n"},
        Fault{"list element adds no position", {{"app/brand/sizes", R"([16, "24", 32])"}},
              "invalid type: string \"24\", expected u32\nin `app.brand.sizes`\n"},
        Fault{"without corner", {{"app/brand/corner", ""}}, "missing field `corner`\nin `app.brand`\n"},
        Fault{"mark given a text", {{"app/brand/mark", "\"0.72\""}},
              "invalid type: string \"0.72\", expected f32\nin `app.brand.mark`\n"},
        Fault{"icns types given an array", {{"app/brand/icns_types", "[16]"}},
              "invalid type: sequence, expected a map\nin `app.brand.icns_types`\n"},
        Fault{"brand array one short", {{"app/brand", array_text("app/brand", keys_of<AppBrand>(10))}},
              "invalid length 10, expected struct AppBrand with 11 elements\nin `app.brand`\n"},
        Fault{"font array one long", {{"app/font", array_text("app/font", keys_of<AppFont>(), 1)}},
              "invalid length 6, expected fewer elements in array\nin `app.font`\n"},
        Fault{"font files given a text", {{"app/font/files", "\"IBMPlexSans-Regular.ttf\""}},
              "invalid type: string \"IBMPlexSans-Regular.ttf\", expected a sequence\nin `app.font.files`\n"},
        Fault{"font without license", {{"app/font/license", ""}}, "missing field `license`\nin `app.font`\n"}),
    fault_name);

std::string eight_digits(float value) {
  // The longest results carry a sign, eight digits, a point and an exponent, such as
  // -1.1754944e-38, so 32 characters leave ample room for the terminator.
  char text[32];
  // A float is widened to double in a variadic call anyway, and exactly, so the digits printed are
  // those of the stored float and not of the decimal text it came from.
  std::snprintf(text, sizeof text, "%.8g", static_cast<double>(value));
  // The conversion to std::string copies the characters before the local buffer goes away.
  return text;
}

// These cases mark how lenient reading is: a value of the right kind is taken even when a later
// validation would refuse it. Each case pairs its edits with a function that inspects the
// resulting record. The narrowing case makes no edits, so it depends on the embedded settings
// holding a mark of 0.72; changing that value there means changing this case too.
INSTANTIATE_TEST_SUITE_P(
    Brand, SettingsAccepted,
    ::testing::Values(
        Accepted{"integer mark and the largest u32", {{"app/brand/mark", "1"}, {"app/brand/window", "4294967295"}},
                 [](const Defaults& d) {
                   // An integer is accepted where a float is expected, though a float is refused
                   // where an integer is expected, as the 256.0 case above shows.
                   EXPECT_EQ(d.app.brand.mark, 1.0f);
                   // The largest u32, 2^32 - 1, is still read; the faults above refuse the next
                   // integer, so the two cases together fix the edge.
                   EXPECT_EQ(d.app.brand.window, 4294967295u);
                 }},
        Accepted{"mark narrowed to the nearest f32", {},
                 [](const Defaults& d) {
                   // The comparison is exact on purpose: the value read must be the same float
                   // that the compiler makes of the literal, with no tolerance for a second
                   // rounding.
                   EXPECT_EQ(d.app.brand.mark, 0.72f);
                   EXPECT_EQ(eight_digits(d.app.brand.mark), "0.72000003");
                 }},
        Accepted{"beyond the f32 range keeps the sign", {{"app/brand/mark", "1e39"}, {"app/brand/corner", "-1e39"}},
                 [](const Defaults& d) {
                   // The largest finite f32 is about 3.4e38, so 1e39 cannot be held; it turns into
                   // infinity and is not reported as an error. Code that uses these metrics can
                   // therefore meet infinities even when the text holds an ordinary number.
                   EXPECT_EQ(d.app.brand.mark, std::numeric_limits<float>::infinity());
                   EXPECT_EQ(d.app.brand.corner, -std::numeric_limits<float>::infinity());
                 }},
        Accepted{"nan and infinity are read", {{"app/brand/mark", "nan"}, {"app/brand/corner", "-inf"}},
                 [](const Defaults& d) {
                   // A nan is unequal even to itself, so an equality check could not pass here.
                   EXPECT_TRUE(std::isnan(d.app.brand.mark));
                   EXPECT_EQ(d.app.brand.corner, -std::numeric_limits<float>::infinity());
                 }},
        Accepted{"empty lists and map",
                 {{"app/brand/sizes", "[]"}, {"app/brand/ico_sizes", "[]"}, {"app/brand/icns_types", "{}"},
                  {"app/font/files", "[]"}},
                 [](const Defaults& d) {
                   // An empty list or map counts as present, so it raises no missing-field error
                   // and is read as an empty container.
                   EXPECT_TRUE(d.app.brand.sizes.empty());
                   EXPECT_TRUE(d.app.brand.ico_sizes.empty());
                   EXPECT_TRUE(d.app.brand.icns_types.empty());
                   EXPECT_TRUE(d.app.font.files.empty());
                 }},
        Accepted{"what the validation refuses",
                 {{"app/brand/png", "\"icon.png\""}, {"app/brand/window", "300"},
                  {"app/brand/icns_types", "{ icp = 16, ic07 = 16 }"}, {"app/brand/sizes", "[16, 16]"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.app.brand.png, "icon.png");
                   EXPECT_EQ(d.app.brand.window, 300u);
                   // Both names map to size 16 and both entries survive, since only the keys have
                   // to differ. Neither the spelling of a name nor a repeated size is judged while
                   // reading.
                   EXPECT_EQ(d.app.brand.icns_types.size(), 2u);
                   // The repeated 16 is kept, in its place: reading neither sorts nor removes
                   // duplicates.
                   EXPECT_EQ(d.app.brand.sizes, (std::vector<std::uint32_t>{16, 16}));
                 }},
        Accepted{"array forms", {{"app/brand", array_text("app/brand", keys_of<AppBrand>())},
                                 {"app/font", array_text("app/font", keys_of<AppFont>())}},
                 [](const Defaults& d) {
                   // The reference is a second reading of the embedded settings without edits. The
                   // positional form has to produce the same records as the keyed form, which
                   // holds only while the array elements follow the declared field order.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   // ASSERT leaves the lambda at once on failure, so the dereferences below are
                   // not reached without a value. It works here because the lambda returns void.
                   ASSERT_TRUE(embedded.has_value());
                   EXPECT_EQ(d.app.brand, embedded->app.brand);
                   EXPECT_EQ(d.app.font, embedded->app.font);
                 }}),
    accepted_name);

// A colour must be text; no other kind is converted to it. When two colours are absent, the
// message names the one declared first: scrim is listed first in the edits, yet `warn_icon` is
// reported. The record has 26 fields, so arrays of 25 and 27 bracket the accepted length. A
// date-time counts as a string in messages, which is why a theme given one is told about a string
// and not about a date.
INSTANTIATE_TEST_SUITE_P(
    Theme, SettingsFault,
    ::testing::Values(
        Fault{"colour given an integer", {{"app/theme/ink", "1"}},
              "invalid type: integer `1`, expected a string\nin `app.theme.ink`\n"},
        Fault{"colour given a boolean", {{"app/theme/scrim", "true"}},
              "invalid type: boolean `true`, expected a string\nin `app.theme.scrim`\n"},
        Fault{"colour given an array", {{"app/theme/accent", R"(["#A34A25"])"}},
              "invalid type: sequence, expected a string\nin `app.theme.accent`\n"},
        Fault{"colour given a table", {{"app/theme/ground", "{ r = 242 }"}},
              "invalid type: map, expected a string\nin `app.theme.ground`\n"},
        Fault{"first absent colour in declaration order", {{"app/theme/scrim", ""}, {"app/theme/warn_icon", ""}},
              "missing field `warn_icon`\nin `app.theme`\n"},
        Fault{"25 colours", {{"app/theme", array_text("app/theme", keys_of<AppTheme>(25))}},
              "invalid length 25, expected struct AppTheme with 26 elements\nin `app.theme`\n"},
        Fault{"27 colours", {{"app/theme", array_text("app/theme", keys_of<AppTheme>(), 1)}},
              "invalid length 27, expected fewer elements in array\nin `app.theme`\n"},
        Fault{"theme given a date-time", {{"app/theme", "1979-05-27T07:32:00Z"}},
              "invalid type: string \"1979-05-27T07:32:00Z\", expected struct AppTheme\nin `app.theme`\n"}),
    fault_name);

// Reading a theme does not parse its colours. The strict form is enforced by parse_hex_color,
// tested further down, so code that needs a colour has to handle text that is not one.
INSTANTIATE_TEST_SUITE_P(
    Theme, SettingsAccepted,
    ::testing::Values(
        Accepted{"texts are kept as written",
                 {{"app/theme/ink", "\"#1b1e21\""}, {"app/theme/muted", "\" #5A5D63 \""},
                  {"app/theme/faint", "1979-05-27"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.app.theme.ink, "#1b1e21");
                   // The surrounding spaces stay in the stored text, although parse_hex_color
                   // refuses a text with a leading space.
                   EXPECT_EQ(d.app.theme.muted, " #5A5D63 ");
                   // A bare date, written without quotes, satisfies a text field and arrives as
                   // its written characters.
                   EXPECT_EQ(d.app.theme.faint, "1979-05-27");
                 }},
        Accepted{"array form", {{"app/theme", array_text("app/theme", keys_of<AppTheme>())}},
                 [](const Defaults& d) {
                   // The fields sampled here are all texts, so elements in the wrong order would
                   // still pass the type checks. Only comparing values at distinct positions shows
                   // that each colour landed in its own field.
                   EXPECT_EQ(d.app.theme.ground, "#F2F0EB");
                   EXPECT_EQ(d.app.theme.scrim, "#8E8F89");
                   EXPECT_EQ(d.app.theme.warn_icon, "#9A4A00");
                 }}),
    accepted_name);

// Fixed-size arrays are strict in both directions: three columns are reported against the expected
// length 4, and five as too many elements. Element errors carry the path of the array without an
// index, so 65536, one past the largest u16, is reported at `app.layout.columns_advanced`. A
// nested array counts as one element of the array form of the layout, so 75 and 77 are counts of
// fields, not of numbers.
INSTANTIATE_TEST_SUITE_P(
    Layout, SettingsFault,
    ::testing::Values(
        Fault{"whole float for a count", {{"app/layout/hash_chars", "4.0"}},
              "invalid type: floating point `4.0`, expected usize\nin `app.layout.hash_chars`\n"},
        Fault{"negative count", {{"app/layout/hash_chars", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `app.layout.hash_chars`\n"},
        Fault{"three columns", {{"app/layout/columns", "[353, 183, 187]"}},
              "invalid length 3, expected an array of length 4\nin `app.layout.columns`\n"},
        Fault{"five columns", {{"app/layout/columns", "[353, 183, 187, 219, 1]"}},
              "invalid length 5, expected fewer elements in array\nin `app.layout.columns`\n"},
        Fault{"columns given an integer", {{"app/layout/columns", "353"}},
              "invalid type: integer `353`, expected an array of length 4\nin `app.layout.columns`\n"},
        Fault{"column share beyond u16", {{"app/layout/columns_advanced", "[327, 203, 65536]"}},
              "invalid value: integer `65536`, expected u16\nin `app.layout.columns_advanced`\n"},
        Fault{"column share given a float", {{"app/layout/columns_advanced", "[327, 203, 207.0]"}},
              "invalid type: floating point `207.0`, expected u16\nin `app.layout.columns_advanced`\n"},
        Fault{"two sketch lines", {{"app/layout/sketch_lines", "[0.9, 0.85]"}},
              "invalid length 2, expected an array of length 3\nin `app.layout.sketch_lines`\n"},
        Fault{"sketch line given a text", {{"app/layout/sketch_lines", R"([0.9, "0.85", 0.7])"}},
              "invalid type: string \"0.85\", expected f32\nin `app.layout.sketch_lines`\n"},
        Fault{"metric given a text", {{"app/layout/target", "\"44\""}},
              "invalid type: string \"44\", expected f32\nin `app.layout.target`\n"},
        Fault{"metric given a date", {{"app/layout/row", "1979-05-27"}},
              "invalid type: string \"1979-05-27\", expected f32\nin `app.layout.row`\n"},
        Fault{"without the last metric", {{"app/layout/columns_advanced", ""}},
              "missing field `columns_advanced`\nin `app.layout`\n"},
        Fault{"75 metrics", {{"app/layout", array_text("app/layout", keys_of<AppLayout>(75))}},
              "invalid length 75, expected struct AppLayout with 76 elements\nin `app.layout`\n"},
        Fault{"77 metrics", {{"app/layout", array_text("app/layout", keys_of<AppLayout>(), 1)}},
              "invalid length 77, expected fewer elements in array\nin `app.layout`\n"},
        Fault{"layout given a text", {{"app/layout", "\"compact\""}},
              "invalid type: string \"compact\", expected struct AppLayout\nin `app.layout`\n"}),
    fault_name);

// Metrics are accepted in either number form and without limits, so the sign, finiteness and
// relative size of a metric remain open after reading.
INSTANTIATE_TEST_SUITE_P(
    Layout, SettingsAccepted,
    ::testing::Values(
        Accepted{"integer and float metrics agree", {{"app/layout/target", "44.0"}, {"app/layout/sketch_lines", "[1, 1, 1]"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.app.layout.target, 44.0f);
                   // The integer form is also accepted inside a fixed array of floats, element by
                   // element.
                   EXPECT_EQ(d.app.layout.sketch_lines, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
                 }},
        Accepted{"no range is checked",
                 {{"app/layout/dash", "-6"}, {"app/layout/icon", "inf"}, {"app/layout/gap", "nan"},
                  {"app/layout/scrim_alpha", "1.5"}, {"app/layout/row", "40"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.app.layout.dash, -6.0f);
                   EXPECT_EQ(d.app.layout.icon, std::numeric_limits<float>::infinity());
                   // Once a metric is nan, comparing the field with anything by equality fails, so
                   // this case needs a predicate of its own.
                   EXPECT_TRUE(std::isnan(d.app.layout.gap));
                   EXPECT_EQ(d.app.layout.scrim_alpha, 1.5f);
                   // A row of 40 beside a target of 44 is accepted: fields are read independently
                   // and not compared with each other. The next check relies on the embedded
                   // target, which this case leaves unedited.
                   EXPECT_EQ(d.app.layout.row, 40.0f);
                   EXPECT_EQ(d.app.layout.target, 44.0f);
                 }},
        Accepted{"array form of 76", {{"app/layout", array_text("app/layout", keys_of<AppLayout>())}},
                 [](const Defaults& d) {
                   // The unedited settings serve as the reference again, so this case follows
                   // changes to the embedded metrics without needing new numbers.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   ASSERT_TRUE(embedded.has_value());
                   EXPECT_EQ(d.app.layout, embedded->app.layout);
                 }}),
    accepted_name);

// Errors deep in the list keep the key names but no positions: a bad squeeze in the first file of
// the first archive is reported at `app.demo.archives.files.squeeze`. An unknown key is refused
// even when every required key is present. The message joins two known names with "or" and
// introduces longer lists with "one of". A malformed size has its own wording, which quotes the
// text it was given; "96 kB" is refused while "96 KiB" is read below.
INSTANTIATE_TEST_SUITE_P(
    Demo, SettingsFault,
    ::testing::Values(
        Fault{"squeeze beyond u8", {{"app/demo/archives", archive_with_file(R"({ path = "f", size = 1, squeeze = 256, age = 0 })")}},
              "invalid value: integer `256`, expected u8\nin `app.demo.archives.files.squeeze`\n"},
        Fault{"negative squeeze", {{"app/demo/archives", archive_with_file(R"({ path = "f", size = 1, squeeze = -1, age = 0 })")}},
              "invalid value: integer `-1`, expected u8\nin `app.demo.archives.files.squeeze`\n"},
        Fault{"age beyond u32", {{"app/demo/archives", archive_with_file(R"({ path = "f", size = 1, squeeze = 0, age = 4294967296 })")}},
              "invalid value: integer `4294967296`, expected u32\nin `app.demo.archives.files.age`\n"},
        Fault{"bad size of a file", {{"app/demo/archives", archive_with_file(R"({ path = "f", size = "96 kB", squeeze = 0, age = 0 })")}},
              "невідомий розмір «96 kB»\nin `app.demo.archives.files.size`\n"},
        Fault{"file array one short", {{"app/demo/archives", archive_with_file(R"(["f", "96 KiB", 70])")}},
              "invalid length 3, expected struct DemoFile with 4 elements\nin `app.demo.archives.files`\n"},
        Fault{"unknown key of a file", {{"app/demo/archives", archive_with_file(R"({ path = "f", size = 1, squeeze = 0, age = 0, mtime = 1 })")}},
              "unknown field `mtime`, expected one of `path`, `size`, `squeeze`, `age`\nin `app.demo.archives.files`\n"},
        Fault{"unknown key of an archive", {{"app/demo/archives", R"([{ name = "a", files = [], title = "b" }])"}},
              "unknown field `title`, expected `name` or `files`\nin `app.demo.archives`\n"},
        Fault{"archive array one short", {{"app/demo/archives", R"([["a"]])"}},
              "invalid length 1, expected struct DemoArchive with 2 elements\nin `app.demo.archives`\n"},
        Fault{"negative first step", {{"app/demo/first_step", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `app.demo.first_step`\n"},
        Fault{"negative settle time", {{"app/demo/settle_ms", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `app.demo.settle_ms`\n"},
        Fault{"without mockup_script", {{"app/demo/mockup_script", ""}},
              "missing field `mockup_script`\nin `app.demo`\n"},
        Fault{"demo array one short", {{"app/demo", array_text("app/demo", keys_of<AppDemo>(18))}},
              "invalid length 18, expected struct AppDemo with 19 elements\nin `app.demo`\n"},
        Fault{"demo array one long", {{"app/demo", array_text("app/demo", keys_of<AppDemo>(), 1)}},
              "invalid length 20, expected fewer elements in array\nin `app.demo`\n"}),
    fault_name);

// Upper and lower edges of the integer types are read here, next to the faults just beyond them,
// followed by the positional forms and the empty lists.
INSTANTIATE_TEST_SUITE_P(
    Demo, SettingsAccepted,
    ::testing::Values(
        Accepted{"edges of the ranges",
                 {{"app/demo/archives", archive_with_file(R"({ path = "f", size = "96 KiB", squeeze = 255, age = 4294967295 })")},
                  {"app/demo/first_step", "0"}},
                 [](const Defaults& d) {
                   // at() throws on an empty list, so a file lost in reading fails the test and
                   // does not lead to an access out of bounds.
                   const DemoFile& file = d.app.demo.archives.at(0).files.at(0);
                   EXPECT_EQ(file.squeeze, 255);
                   EXPECT_EQ(file.age, 4294967295u);
                   // KiB is the binary unit: 96 * 1024 = 98304 bytes.
                   EXPECT_EQ(file.size.bytes, 98304u);
                   EXPECT_EQ(d.app.demo.first_step, 0u);
                 }},
        Accepted{"file as an array of four",
                 {{"app/demo/archives", archive_with_file(R"(["f", 98304, 70, 7])")}},
                 [](const Defaults& d) {
                   // The positions are path, size, squeeze and age, the same order in which the
                   // unknown-key message lists them. The size is given as an integer here, which
                   // is taken as a count of bytes and equals the "96 KiB" used above.
                   EXPECT_EQ(d.app.demo.archives.at(0).files.at(0), (DemoFile{"f", {98304}, 70, 7}));
                 }},
        Accepted{"no archives", {{"app/demo/archives", "[]"}},
                 [](const Defaults& d) { EXPECT_TRUE(d.app.demo.archives.empty()); }},
        Accepted{"an archive without files", {{"app/demo/archives", R"([{ name = "a", files = [] }])"}},
                 [](const Defaults& d) { EXPECT_TRUE(d.app.demo.archives.at(0).files.empty()); }},
        Accepted{"demo array form", {{"app/demo", array_text("app/demo", keys_of<AppDemo>())}},
                 [](const Defaults& d) {
                   // The demo is compared as a whole, nested archives included, with the same
                   // section read from the keyed form.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   ASSERT_TRUE(embedded.has_value());
                   EXPECT_EQ(d.app.demo, embedded->app.demo);
                 }}),
    accepted_name);

// Names and units are case-sensitive: "8 mib" is not a size, and `Palette` is an unknown field
// beside the existing `palette`, not another spelling of it. The array forms follow the rule of
// the other records: with 20 fields, 19 elements fall short and 21 are too many, and each gets its
// own message. The small records `keys` and `preview` obey it too, so adding a field to one of
// them changes the counts and name lists expected here.
INSTANTIATE_TEST_SUITE_P(
    App, SettingsFault,
    ::testing::Values(
        Fault{"without later", {{"app/later", ""}}, "missing field `later`\nin `app`\n"},
        Fault{"negative recent_max", {{"app/recent_max", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `app.recent_max`\n"},
        Fault{"negative progress interval", {{"app/progress_ms", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `app.progress_ms`\n"},
        Fault{"size in another case", {{"app/preview_max", "\"8 mib\""}},
              "невідомий розмір «8 mib»\nin `app.preview_max`\n"},
        Fault{"language given an integer", {{"app/languages", R"(["en", 1])"}},
              "invalid type: integer `1`, expected a string\nin `app.languages`\n"},
        Fault{"shortcut given an integer", {{"app/keys/palette", "1"}},
              "invalid type: integer `1`, expected a string\nin `app.keys.palette`\n"},
        Fault{"shortcut key in another case", {{"app/keys/Palette", "\"k\""}},
              "unknown field `Palette`, expected one of `palette`, `open`, `compress`, `search`, "
              "`settings`\nin `app.keys`\n"},
        Fault{"keys array one short", {{"app/keys", R"(["k", "o", "n", "f"])"}},
              "invalid length 4, expected struct AppKeys with 5 elements\nin `app.keys`\n"},
        Fault{"image list given a text", {{"app/preview/image", "\"png\""}},
              "invalid type: string \"png\", expected a sequence\nin `app.preview.image`\n"},
        Fault{"third preview key", {{"app/preview/video", "[]"}},
              "unknown field `video`, expected `image` or `text`\nin `app.preview`\n"},
        Fault{"preview array one short", {{"app/preview", R"([["png"]])"}},
              "invalid length 1, expected struct AppPreview with 2 elements\nin `app.preview`\n"},
        Fault{"app array one short", {{"app", array_text("app", keys_of<App>(19))}},
              "invalid length 19, expected struct App with 20 elements\nin `app`\n"},
        Fault{"app array one long", {{"app", array_text("app", keys_of<App>(), 1)}},
              "invalid length 21, expected fewer elements in array\nin `app`\n"}),
    fault_name);

// The first case gathers values that have the right type but doubtful content; they must come
// through unchanged so that the validation can judge them as written.
INSTANTIATE_TEST_SUITE_P(
    App, SettingsAccepted,
    ::testing::Values(
        Accepted{"values the validation judges",
                 {{"app/later", "[]"}, {"app/recent_max", "0"}, {"app/languages", "[]"},
                  {"app/keys/palette", "\"kk\""}, {"app/keys/open", "\"\""},
                  {"app/keys/search", "1979-05-27T07:32:00Z"},
                  {"app/preview/text", R"(["png", ".TXT", "txt", "txt"])"}},
                 [](const Defaults& d) {
                   EXPECT_TRUE(d.app.later.empty());
                   EXPECT_EQ(d.app.recent_max, 0u);
                   EXPECT_TRUE(d.app.languages.empty());
                   // Two characters are stored for a shortcut just as one would be; reading sets
                   // no length for it.
                   EXPECT_EQ(d.app.keys.palette, "kk");
                   EXPECT_EQ(d.app.keys.open, "");
                   // A bare date-time becomes text for a shortcut as well, as a bare date does for
                   // a theme colour.
                   EXPECT_EQ(d.app.keys.search, "1979-05-27T07:32:00Z");
                   // Letter case, the leading dot, the repeated entry and the order all survive.
                   EXPECT_EQ(d.app.preview.text, (std::vector<std::string>{"png", ".TXT", "txt", "txt"}));
                 }},
        Accepted{"sizes as integers", {{"app/preview_max", "8388608"}, {"app/auto_check_max", "0"}},
                 [](const Defaults& d) {
                   // A size may be a plain integer, which counts bytes: 8388608 is 8 * 1024 *
                   // 1024.
                   EXPECT_EQ(d.app.preview_max.bytes, 8388608u);
                   // Zero is a readable size, so code that uses this limit must be prepared for
                   // it.
                   EXPECT_EQ(d.app.auto_check_max.bytes, 0u);
                 }},
        Accepted{"app and its small records as arrays",
                 {{"app", array_text("app", keys_of<App>())}},
                 [](const Defaults& d) {
                   // This compares the complete section, so a field put in the wrong position at
                   // the top level shows up as a difference from the keyed reading.
                   const auto embedded = Defaults::deserialize(embedded_settings());
                   ASSERT_TRUE(embedded.has_value());
                   EXPECT_EQ(d.app, embedded->app);
                 }},
        Accepted{"preview and keys as arrays",
                 {{"app/preview", R"([["png"], ["txt"]])"}, {"app/keys", R"(["k", "o", "n", "f", ","])"}},
                 [](const Defaults& d) {
                   // The outer array holds the two fields, image and then text, and each inner
                   // array is one list of names. Different contents in the two would expose a
                   // swap.
                   EXPECT_EQ(d.app.preview, (AppPreview{{"png"}, {"txt"}}));
                   // Five distinct shortcuts in the order palette, open, compress, search,
                   // settings, so that exchanging two fields would make the records unequal.
                   EXPECT_EQ(d.app.keys, (AppKeys{"k", "o", "n", "f", ","}));
                 }}),
    accepted_name);

// The parser returns an optional: refused text gives nullopt, not a default colour.
TEST(Accessors, HexColoursAreExactlyHashAndSixDigits) {
  struct Case {
    std::string_view text;
    std::optional<Rgb> colour;
  };
  // #A34A25 splits into A3, 4A and 25, that is 163, 74 and 37, and lower case gives the same. Two
  // refused texts have the right length of seven bytes and so show that counting is not enough:
  // `#+A+B+C` holds signs that a general number parser could accept, and the last non-empty one is
  // three two-byte UTF-8 letters after the hash.
  const Case cases[] = {
      {"#A34A25", Rgb{163, 74, 37}}, {"#a34a25", Rgb{163, 74, 37}}, {"#000000", Rgb{0, 0, 0}},
      {"#FFFFFF", Rgb{255, 255, 255}}, {"A34A25", std::nullopt},     {"#A34A2G", std::nullopt},
      {"#FFF", std::nullopt},          {"#A34A25FF", std::nullopt},  {" #A34A25", std::nullopt},
      {"red", std::nullopt},           {"#+A+B+C", std::nullopt},    {"#\xD0\x96\xD0\x96\xD0\x96", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The checks share one source line, so the trace is what tells which text failed.
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_hex_color(c.text), c.colour);
  }
}

// Paint works on plain text: it replaces the word currentColor with the ink and AccentColor with
// the accent, wherever they occur.
TEST(Accessors, PaintPutsTheThemeColoursIntoTheMark) {
  // Only the two colours that the replacement uses are set; the other fields keep their defaults.
  AppTheme theme;
  theme.ink = "#1B1E21";
  theme.accent = "#A34A25";
  // currentColor appears twice, in a fill and in a stroke, so stopping after the first match would
  // fail here.
  EXPECT_EQ(AppBrand::paint(R"(<path fill="currentColor"/><path fill="AccentColor" stroke="currentColor"/>)", theme),
            R"(<path fill="#1B1E21"/><path fill="#A34A25" stroke="#1B1E21"/>)");
  // A mark without either word comes back unchanged.
  EXPECT_EQ(AppBrand::paint("<svg/>", theme), "<svg/>");
  // Replaced in order: an ink text holding the accent word is replaced again.
  theme.ink = "AccentColor";
  // The ink goes in first: currentColor becomes AccentColor, and the accent pass turns that into
  // #A34A25. With the passes swapped the result would stay AccentColor. The ink is inserted as
  // given, without being parsed as a colour.
  EXPECT_EQ(AppBrand::paint("currentColor", theme), "#A34A25");
}

}  // namespace
}  // namespace registry::defaults::testing
