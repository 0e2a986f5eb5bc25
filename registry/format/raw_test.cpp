/*
 * Checks reading of the format table from three sides. The shipped table is read and compared with
 * what Python's tomllib sees: dump turns a Raw into JSON by the record field lists, and
 * tomllib_verdict runs a script on that JSON and the table file. Edited copies of the table, built
 * by make, must each fail with an exact message at an exact position. The last tests look at the
 * reader's own error path and at a section written as an array. The table file and the script are
 * found through source_dir, so the run depends on the environment or the working directory.
 */
#include "registry/format/raw.hpp"

#include "embedded/format.hpp"
#include "registry/format/consts.hpp"
#include "registry/format/test_variant.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace registry::format {
namespace {

using testing_variant::make;

// ---- a JSON picture of what was read, built from the same field tables the reader uses ----

using Json = nlohmann::ordered_json;

// These traits pick the branch in dump. The general template answers false and the specialisation
// answers true for exactly one container shape.
template <class T>
struct IsList : std::false_type {};
template <class X>
struct IsList<std::vector<X>> : std::true_type {};
// Matches only maps keyed by strings, since the keys of a JSON object are strings; a map with
// another key type would fall through to the last branch of dump.
template <class T>
struct IsTextMap : std::false_type {};
template <class X>
struct IsTextMap<std::map<std::string, X>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

// put and dump call each other, so dump is declared first. Without this line put could not find it
// for members of standard types such as std::string, because lookup at instantiation searches only
// the namespaces of the argument types.
template <class T>
Json dump(const T& value);

// Absent optional fields are left out, as the table leaves them out.
template <class M>
void put(Json& out, std::string_view key, const M& member) {
  // Decided at compile time, so the dereference below is compiled only for optional members.
  // Writing null for an absent one would show a key that the table does not have.
  if constexpr (IsOptional<M>::value) {
    if (member) out[std::string(key)] = dump(*member);
  } else {
    out[std::string(key)] = dump(member);
  }
}

template <class T>
Json dump(const T& value) {
  if constexpr (record::Record<T>) {
    // Starts as an explicit empty object, because a default Json is null and a record with nothing
    // to write would otherwise come out as null.
    Json out = Json::object();
    // The fold over the comma operator calls put once per field in list order, and ordered_json
    // keeps that order in the output.
    record::apply([&](const auto&... field) { (put(out, field.key, value.*(field.member)), ...); },
               record::table_of<T>().list);
    return out;
  } else if constexpr (record::Enumeration<T>) {
    // Writes the name the table uses, so the dump holds "required" and not a number.
    for (const auto& [name, variant] : record::variants_of<T>().list)
      if (variant == value) return std::string(name);
    // Reached when the value has no name in the list. Null differs from every name, so the gap
    // stays visible in the dump.
    return nullptr;
  } else if constexpr (std::is_same_v<T, TagType>) {
    // TagType must be written back as its source text, for example fixed:16, because that is the
    // form in which the table file holds it.
    return value.text();
  } else if constexpr (IsList<T>::value) {
    // An explicit array keeps an empty list as [], where a default Json would give null.
    Json out = Json::array();
    for (const auto& item : value) out.push_back(dump(item));
    return out;
  } else if constexpr (IsTextMap<T>::value) {
    Json out = Json::object();
    for (const auto& [key, item] : value) out[key] = dump(item);
    return out;
  } else {
    // What remains must convert to Json by itself, as numbers, strings and booleans do; another
    // type stops the compilation here.
    return value;
  }
}

std::string source_dir() {
  // Without KX_SOURCE_DIR the current directory is used, so the tests then have to be started from
  // the source root.
  const char* dir = std::getenv("KX_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are, which the exact comparison with the embedded copy
  // needs. A file that cannot be opened gives an empty string, and that comparison then fails.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr int kNoTomllib = 77;  // the oracle's status when Python lacks tomllib
constexpr int kNoPython = 127;  // the shell's status when python3 is not installed

// Runs the tomllib oracle on the table file and a JSON dump of `raw`; its exit status.
int tomllib_verdict(const Raw& raw, const std::filesystem::path& table) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // dump.
  const auto dump_path = std::filesystem::temp_directory_path() /
                         ("kestrix-format-" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the script opens it. The first dump builds the JSON and the second prints it
  // with an indent of two.
  std::ofstream(dump_path) << dump(raw).dump(2);
  const auto oracle = std::filesystem::path(source_dir()) / "registry/format/tomllib_oracle.py";
  // The command goes through a shell; the single quotes keep a path with spaces in one argument.
  const std::string command =
      "/usr/bin/python3 '" + oracle.string() + "' '" + table.string() + "' '" + dump_path.string() + "'";
  const int status = std::system(command.c_str());
  std::filesystem::remove(dump_path);
  // system returns a wait status, from which the exit code must be extracted. A run ended by a
  // signal gives -1, which matches neither a skip code nor an expected verdict, so the test fails.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path shipped_table_path() {
  return std::filesystem::path(source_dir()) / "registry/tables/format.toml";
}

TEST(RawRead, ShippedTableReadsWithPlaceholdersKept) {
  const auto raw = Raw::read(embedded::format());
  // An ASSERT, because the lines below dereference the result. On failure it prints the reader's
  // rendered error.
  ASSERT_TRUE(raw) << raw.error().display();
  // These counts belong to the shipped table and change with it: adding a row there means updating
  // the number here.
  EXPECT_EQ(raw->features.size(), 11U);
  EXPECT_EQ(raw->subkeys.size(), 5U);
  EXPECT_EQ(raw->codecs.size(), 3U);
  EXPECT_EQ(raw->ad.size(), 8U);
  EXPECT_EQ(raw->kdf_contexts.size(), 10U);
  for (const auto& [key, value] : raw->ad) EXPECT_TRUE(value.starts_with("{tag}")) << key;
  for (const auto& [key, value] : raw->kdf_contexts) EXPECT_TRUE(value.starts_with("{tag}")) << key;
  // The placeholder survives even inside a text of hexadecimal bytes: reading fills in nothing.
  EXPECT_EQ(raw->prologue.magic, "8A {tag} 0D 0A 1A 0A");
  EXPECT_EQ(raw->hidden.profiles.front().name, "H1");
  EXPECT_EQ(raw->entry.tags.front().name, "entry_id");
  EXPECT_EQ(raw->entry.tags.back().name, "raw_name");
}

// tomllib is a parser written independently of ours: both must see the same table. The
// same run with one value changed must disagree, or the agreement would prove nothing.
TEST(RawRead, AgreesWithPythonTomllib) {
  // Comes first because the Raw is read from the embedded copy while tomllib reads the file. If
  // the two texts differed, a later mismatch would wrongly point at the reader.
  ASSERT_EQ(read_file(shipped_table_path()), embedded::format()) << "the embedded copy is stale";
  auto raw = Raw::read(embedded::format());
  ASSERT_TRUE(raw) << raw.error().display();

  const int verdict = tomllib_verdict(*raw, shipped_table_path());
  // Lack of Python or tomllib skips the test; other nonzero codes go on to the check below and
  // fail it.
  if (verdict == kNoTomllib || verdict == kNoPython) GTEST_SKIP() << "python3 with tomllib is not installed";
  EXPECT_EQ(verdict, 0) << "tomllib reads the table differently (difference on standard error)";

  // Flips one boolean deep inside a nested list. The script must now answer 1, which shows that
  // its comparison reaches this far down.
  raw->entry.tags[6].repeat = !raw->entry.tags[6].repeat;
  EXPECT_EQ(tomllib_verdict(*raw, shipped_table_path()), 1);
}

// ---- reading faults: the first fault ends reading with a positioned, rendered error ---------

using testing_variant::Variant;

// Line and column (counted in characters) where `snippet` first stands in `text`.
std::pair<std::size_t, std::size_t> line_and_column(const std::string& text, const std::string& snippet) {
  const auto at = text.find(snippet);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // one.
  EXPECT_NE(at, std::string::npos) << snippet;
  // The search for the line break starts one character before the match, so a snippet that itself
  // begins with a line break is not mistaken for the start of its line. The test for 0 keeps the
  // unsigned subtraction from wrapping.
  const auto line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
  const auto from = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
  std::size_t column = 1;
  // UTF-8 continuation bytes have the top bits 10 and are skipped, so a two-byte Cyrillic letter,
  // D0 91 for instance, moves the column by one. In the line "minor = 1" eight characters stand
  // before the 1, which gives column 9.
  for (auto i = from; i < at; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  // Counts the line breaks before the start of the line and adds one, so a match in the first line
  // gives 1.
  return {static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(from), '\n')) + 1,
          column};
}

struct ReadingFault {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  std::string name;
  Variant variant;
  std::string message;  // the last line of the rendered error
  // When the faulty value alone occurs earlier in the text, a row adds what follows it: "1\nslot =
  // " finds the 1 placed before the slot key and not some earlier 1.
  std::string at;       // where the error points: the first occurrence of this text
};

// GoogleTest finds this overload by the argument's type; without it a failing row would be shown
// as raw bytes.
void PrintTo(const ReadingFault& row, std::ostream* out) { *out << row.name; }

class RawReadingFaults : public testing::TestWithParam<ReadingFault> {};

TEST_P(RawReadingFaults, EndsReadingWithThePositionedError) {
  const auto& row = GetParam();
  const std::string text = make(row.variant);
  // Goes through FormatConsts::parse rather than Raw::read, because the kind, the file name and
  // the rendered message belong to the error that parse returns.
  const auto parsed = FormatConsts::parse(text);
  ASSERT_FALSE(parsed) << "the edited table was accepted";
  const auto& error = parsed.error();
  EXPECT_EQ(error.kind, RegistryError::Kind::Toml);
  EXPECT_EQ(error.file, "format.toml");

  const auto [line, column] = line_and_column(text, row.at);
  std::istringstream rendered(error.message);
  std::string first;
  // Only the first line holds the position; the rest of the message is checked from its end below.
  std::getline(rendered, first);
  EXPECT_EQ(first, "TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column))
      << error.message;
  // The leading line break makes this match the whole last line, so a longer message that merely
  // ends in the same words does not pass.
  EXPECT_TRUE(error.message.ends_with("\n" + row.message + "\n")) << error.message;
  EXPECT_TRUE(error.display().starts_with("format.toml: помилка TOML: TOML parse error at line "));
}

// Repeats the field list of Raw in its order; a section added or moved there must be changed here
// too.
const std::string kRootKeys =
    "one of `product`, `format`, `crypto`, `features`, `prologue`, `header`, `subkeys`, `slot`, "
    "`hidden`, `codecs`, `zstd`, `index_header`, `entry`, `trailer`, `end`, `voltail`, `recovery`, "
    "`parity`, `ad`, `kdf_contexts`, `ipc`";

// Each row damages the shipped table in one way, or in two where the order of reporting is tested.
// A missing section has no line of its own, so those rows expect the error at the first "# " of
// the text, while a key missing inside a section is reported at that section's header. Turning
// codecs into one table also means deleting the other two [[codecs]] blocks, or the text would
// fail as TOML before the type is looked at. Numeric rows go just past a limit, as 65536 does for
// u16.
INSTANTIATE_TEST_SUITE_P(
    Table, RawReadingFaults,
    testing::Values(
        ReadingFault{"missing_ipc", {.cut = {"[ipc]"}}, "missing field `ipc`", "# "},
        ReadingFault{"missing_hidden_before_ipc", {.cut = {"[ipc]", "[hidden]"}}, "missing field `hidden`", "# "},
        ReadingFault{"unknown_root_key", {.prepend = "bogus = 1\n"},
                     "unknown field `bogus`, expected " + kRootKeys, "bogus"},
        ReadingFault{"unknown_root_key_wins_over_missing_section", {.cut = {"[ipc]"}, .prepend = "bogus = 1\n"},
                     "unknown field `bogus`, expected " + kRootKeys, "bogus"},
        ReadingFault{"codecs_as_one_table",
                     {.edits = {{"[[codecs]]\nid = 0", "[codecs]\nid = 0"},
                                {"\n[[codecs]]\nid = 1\nname = \"zstd\"\nstatus = \"v1\"\n", "\n"},
                                {"\n[[codecs]]\nid = 2\nname = \"zstd_dict\"\nstatus = \"reserved\"\nfeature = \"zstd_dict\"\n",
                                 "\n"}}},
                     "invalid type: map, expected a sequence", "[codecs]"},
        ReadingFault{"ad_fault_reported_before_product_fault",
                     {.edits = {{R"(seal = "{tag}seal\u0000")", "seal = 1"}, {R"(app_name = "kestrix-app")", "app = 1"}}},
                     "invalid type: integer `1`, expected a string", "1\nslot = "},
        ReadingFault{"key_twice", {.edits = {{"minor = 0\n", "minor = 0\nminor = 1\n"}}},
                     "Error while parsing key-value pair: cannot redefine existing integer 'minor'",
                     "1\nvarint_max_len"},
        ReadingFault{"codec_array_one_short", {.cut = {"[[codecs]]"}, .prepend = "codecs = [[0, \"store\", \"v1\"]]\n"},
                     "invalid length 3, expected struct Codec with 4 elements", "[0, "},
        ReadingFault{"mask_capitalised", {.edits = {{"name = \"encryption\"\nmask = \"required\"", "name = \"encryption\"\nmask = \"Required\""}}},
                     "unknown variant `Required`, expected `required` or `optional`", "\"Required\""},
        ReadingFault{"status_capitalised", {.edits = {{"name = \"store\"\nstatus = \"v1\"", "name = \"store\"\nstatus = \"V1\""}}},
                     "unknown variant `V1`, expected `v1` or `reserved`", "\"V1\""},
        ReadingFault{"major_beyond_u16", {.edits = {{"major = 1\n", "major = 65536\n"}}},
                     "invalid value: integer `65536`, expected u16", "65536"},
        ReadingFault{"index_id_as_integer", {.edits = {{R"(index_id = "FFFFFFFFFFFFFFFF")", "index_id = 0x7FFFFFFFFFFFFFFF"}}},
                     "invalid type: integer `9223372036854775807`, expected a string", "0x7FFFFFFFFFFFFFFF"},
        ReadingFault{"varint_max_len_negative", {.edits = {{"varint_max_len = 10", "varint_max_len = -1"}}},
                     "invalid value: integer `-1`, expected usize", "-1"},
        ReadingFault{"voltail_extra_key", {.edits = {{"[voltail]\n", "[voltail]\nsize = 64\n"}}},
                     "unknown field `size`, expected one of `magic`, `fields`, `flags`", "size = 64"},
        ReadingFault{"recovery_without_rs_variants", {.edits = {{"rs_variants = [\n  { id = 1, name = \"leopard_gf16\" },\n]\n", ""}}},
                     "missing field `rs_variants`", "[recovery]"},
        ReadingFault{"voltail_without_flags",
                     {.edits = {{"# Біти поля flags.\nflags = [\n  { bit = 0, name = \"last\" },\n"
                                 "  { bit = 1, name = \"has_recovery\" },\n]\n", ""}}},
                     "missing field `flags`", "[voltail]"},
        ReadingFault{"feature_bit_beyond_u32", {.edits = {{"bit = 10\n", "bit = 4294967296\n"}}},
                     "invalid value: integer `4294967296`, expected u32", "4294967296"},
        ReadingFault{"crypto_without_suites", {.cut = {"[[crypto.suites]]"}}, "missing field `suites`", "[crypto]"},
        ReadingFault{"profile_id_beyond_u8", {.edits = {{"{ id = 2, name = \"H2\"", "{ id = 256, name = \"H2\""}}},
                     "invalid value: integer `256`, expected u8", "256, name = \"H2\""},
        ReadingFault{"profile_m_kib_beyond_u32", {.edits = {{"m_kib = 1048576", "m_kib = 4294967296"}}},
                     "invalid value: integer `4294967296`, expected u32", "4294967296"},
        ReadingFault{"profile_slots_negative", {.edits = {{"{ id = 1, name = \"H1\", slots = 4", "{ id = 1, name = \"H1\", slots = -1"}}},
                     "invalid value: integer `-1`, expected usize", "-1"},
        ReadingFault{"block_align_as_float", {.edits = {{"block_align = 64", "block_align = 64.0"}}},
                     "invalid type: floating point `64.0`, expected u32", "64.0"},
        ReadingFault{"block_align_as_text", {.edits = {{"block_align = 64", "block_align = \"64\""}}},
                     "invalid type: string \"64\", expected u32", "\"64\""},
        ReadingFault{"ipc_version_beyond_u16", {.edits = {{"version = 2", "version = 65536"}}},
                     "invalid value: integer `65536`, expected u16", "65536\nframes"},
        ReadingFault{"ipc_twelfth_key", {.edits = {{"[ipc]\n", "[ipc]\nextra = []\n"}}},
                     "unknown field `extra`, expected one of `version`, `frames`, `hello`, `request`, `entry`, "
                     "`entry_end`, `error`, `done`, `ops`, `kinds`, `errors`",
                     "extra"},
        ReadingFault{"section_as_integer", {.cut = {"[zstd]"}, .prepend = "zstd = 5\n"},
                     "invalid type: integer `5`, expected struct RawZstd", "5"},
        ReadingFault{"unknown_tag_type", {.edits = {{R"({ id = 0x01, name = "archive_id", type = "fixed:16" },
  { id = 0x02, name = "optional_features")", R"({ id = 0x01, name = "archive_id", type = "u128" },
  { id = 0x02, name = "optional_features")"}}},
                     "невідомий тип «u128»", "\"u128\""}),
    [](const testing::TestParamInfo<ReadingFault>& row) { return row.param.name; });

TEST(RawRead, FaultInsideAMapNamesTheMapAndTheKey) {
  // Raw::read is called directly here because the path is a part of the reader's own error.
  const auto raw = Raw::read(make({.edits = {{R"(slot = "{tag}slot\u0000")", "slot = true"}}}));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, "invalid type: boolean `true`, expected a string");
  // The outer name comes first: the map, then the key inside it.
  EXPECT_EQ(raw.error().path, (std::vector<std::string>{"ad", "slot"}));
}

// A record written as an array takes its fields by position: the same slot either way.
TEST(RawRead, SectionInArrayFormReadsAsTheTableForm) {
  const std::string shipped(embedded::format());
  // find gives the start of the header, so its length is added to land on the opening bracket of
  // the tags array.
  const auto tags_from = shipped.find("[slot]\ntags = ") + std::string("[slot]\ntags = ").size();
  const auto types_at = shipped.find("\ntypes = ", tags_from);
  const auto types_from = types_at + std::string("\ntypes = ").size();
  // The match begins at the line break before the closing bracket. Adding 2 keeps that break and
  // the bracket and leaves out the final break: a match at 100 gives an end of 102.
  const auto types_end = shipped.find("\n]\n", types_from) + 2;
  // Joins the two arrays as the positional elements of one outer array, in the order of RawSlot's
  // field list.
  const std::string as_array = "slot = [" + shipped.substr(tags_from, types_at - tags_from) + ", " +
                               shipped.substr(types_from, types_end - types_from) + "]\n";

  const auto table_form = Raw::read(shipped);
  // The [slot] table is cut so that slot is not defined twice. The array goes in front because a
  // key written after a table header would belong to that table and not to the root.
  const auto array_form = Raw::read(make({.cut = {"[slot]"}, .prepend = as_array}));
  ASSERT_TRUE(table_form) << table_form.error().display();
  ASSERT_TRUE(array_form) << array_form.error().display();
  EXPECT_EQ(array_form->slot, table_form->slot);
  // Guards against an empty success: two records without content would also compare equal.
  EXPECT_EQ(array_form->slot.types.size(), 5U);
}

}  // namespace
}  // namespace registry::format
