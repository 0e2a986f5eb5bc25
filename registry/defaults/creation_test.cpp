// Reading of [mode], [modes], [profile], [profiles], [formats], [junk] and [estimate] from the
// settings table, through the root record as the loader reads it.

#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// Numbers are tried one step past the edge of their type: 2147483648 is the i32 maximum plus one,
// -2147483649 the minimum less one, and 256 the first value a u8 cannot hold. With two fields
// absent, the one declared first is reported, whatever the order of the edits. Arrays that are too
// short and too long have different messages, and a bad list element is reported at the list,
// without its index.
INSTANTIATE_TEST_SUITE_P(
    Modes, SettingsFault,
    ::testing::Values(
        Fault{"mode without enabled", {{"modes/fast/enabled", ""}},
              "missing field `enabled`\nin `modes.fast`\n"},
        Fault{"first absent in declaration order",
              {{"modes/fast/enabled", ""}, {"modes/fast/zstd_level", ""}},
              "missing field `zstd_level`\nin `modes.fast`\n"},
        Fault{"zstd level beyond i32", {{"modes/fast/zstd_level", "2147483648"}},
              "invalid value: integer `2147483648`, expected i32\nin `modes.fast.zstd_level`\n"},
        Fault{"deflate level below i32", {{"modes/fast/deflate_level", "-2147483649"}},
              "invalid value: integer `-2147483649`, expected i32\nin `modes.fast.deflate_level`\n"},
        Fault{"chunk size beyond u8", {{"modes/normal/chunk_size_log2", "256"}},
              "invalid value: integer `256`, expected u8\nin `modes.normal.chunk_size_log2`\n"},
        Fault{"enabled given a text", {{"modes/max/enabled", "\"yes\""}},
              "invalid type: string \"yes\", expected a boolean\nin `modes.max.enabled`\n"},
        Fault{"mode array one short", {{"modes/fast", "[1, 1, 20]"}},
              "invalid length 3, expected struct ModeProfile with 4 elements\nin `modes.fast`\n"},
        Fault{"mode array one long", {{"modes/fast", "[1, 1, 20, true, 0]"}},
              "invalid length 5, expected fewer elements in array\nin `modes.fast`\n"},
        Fault{"key in another case", {{"mode/Default", "\"fast\""}},
              "unknown field `Default`, expected `default` or `order`\nin `mode`\n"},
        Fault{"bad element of order", {{"mode/order", "[\"fast\", 2]"}},
              "invalid type: integer `2`, expected a string\nin `mode.order`\n"},
        Fault{"mode given a boolean", {{"mode", "true"}},
              "invalid type: boolean `true`, expected struct ModeSection\nin `mode`\n"},
        Fault{"unknown key of a mode", {{"modes/fast/level", "1"}},
              "unknown field `level`, expected one of `zstd_level`, `deflate_level`, "
              "`chunk_size_log2`, `enabled`\nin `modes.fast`\n"}),
    fault_name);

// Reading checks kind and width, so levels outside a compressor's scale, repeated ids and a
// default that names no mode all get through. These cases pin that split: a range check added to
// the reader would break them.
INSTANTIATE_TEST_SUITE_P(
    Modes, SettingsAccepted,
    ::testing::Values(
        Accepted{"levels the validation judges",
                 {{"modes/fast/zstd_level", "-5"}, {"modes/normal/zstd_level", "100"},
                  {"modes/max/deflate_level", "12"}, {"modes/normal/chunk_size_log2", "27"},
                  {"modes/fast/deflate_level", "-2147483648"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.modes.at("fast").zstd_level, -5);
                   // The lowest i32 is accepted, one above the value refused in the fault cases,
                   // so the two cases together fix the edge.
                   EXPECT_EQ(d.modes.at("fast").deflate_level, INT32_MIN);
                   EXPECT_EQ(d.modes.at("normal").zstd_level, 100);
                   EXPECT_EQ(d.modes.at("max").deflate_level, 12);
                   EXPECT_EQ(d.modes.at("normal").chunk_size_log2, 27);
                 }},
        Accepted{"mode as an array", {{"modes/fast", "[1, 1, 20, true]"}},
                 [](const Defaults& d) {
                   // The elements fill the fields in declaration order: both levels 1,
                   // `chunk_size_log2` 20, `enabled` true. Unlike a profile, a mode has no
                   // defaulted fields, so exactly four elements are needed.
                   EXPECT_EQ(d.modes.at("fast"), (ModeProfile{1, 1, 20, true}));
                 }},
        Accepted{"section as an array",
                 {{"mode", R"(["normal", ["fast", "normal", "max"]])"}},
                 [](const Defaults& d) {
                   // The second element is itself an array, because `order` is a list inside the
                   // section.
                   EXPECT_EQ(d.mode, (ModeSection{"normal", {"fast", "normal", "max"}}));
                 }},
        Accepted{"repeats and unknown default",
                 {{"mode", R"({ default = "turbo", order = ["fast", "fast"] })"}},
                 [](const Defaults& d) {
                   // `turbo` is neither in `order` nor a known mode, and the repeated `fast` is
                   // kept twice rather than merged.
                   EXPECT_EQ(d.mode, (ModeSection{"turbo", {"fast", "fast"}}));
                 }},
        Accepted{"a disabled mode as the default", {{"mode/default", "\"max\""}},
                 [](const Defaults& d) { EXPECT_EQ(d.mode.default_, "max"); }},
        Accepted{"no modes", {{"modes", "{}"}},
                 [](const Defaults& d) { EXPECT_TRUE(d.modes.empty()); }},
        Accepted{"ids in byte order",
                 {{"modes", R"({ "zz top" = [1, 1, 20, true], "ёж" = [2, 2, 20, true], "Fast" = [3, 3, 20, true], "a b" = [4, 4, 20, true] })"}},
                 [](const Defaults& d) {
                   // Collects the keys as the map iterates them, to compare that order with the
                   // one in which the table was written.
                   std::vector<std::string> ids;
                   for (const auto& [id, mode] : d.modes) ids.push_back(id);
                   // Sorting is by bytes, not by alphabet: `F` is 0x46, `a` 0x61, `z` 0x7A, and
                   // the Cyrillic letter starts with 0xD1 in UTF-8, so it comes last although it
                   // was written second.
                   EXPECT_EQ(ids, (std::vector<std::string>{"Fast", "a b", "zz top", "ёж"}));
                   EXPECT_EQ(d.modes.at("ёж").zstd_level, 2);
                 }}),
    accepted_name);

// A profile's fields are all defaulted, so an array can fail by being too long but not by being
// too short: seven values for six fields are refused here, while two values are accepted further
// down. The `profile` section has no defaults and needs all five elements. Its two limits report
// `usize` as the expected type because their fields are marked with `usize()`.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SettingsFault,
    ::testing::Values(
        Fault{"profile array too long",
              {{"profiles/fast", R"(["fast", 0, "email", false, false, true, 1])"}},
              "invalid length 7, expected fewer elements in array\nin `profiles.fast`\n"},
        Fault{"recovery beyond u8", {{"profiles/backup/recovery_pct", "256"}},
              "invalid value: integer `256`, expected u8\nin `profiles.backup.recovery_pct`\n"},
        Fault{"negative recovery", {{"profiles/backup/recovery_pct", "-1"}},
              "invalid value: integer `-1`, expected u8\nin `profiles.backup.recovery_pct`\n"},
        Fault{"password given a text", {{"profiles/secure/password", "\"yes\""}},
              "invalid type: string \"yes\", expected a boolean\nin `profiles.secure.password`\n"},
        Fault{"unknown key of a profile", {{"profiles/mail/compression", "\"max\""}},
              "unknown field `compression`, expected one of `mode`, `recovery_pct`, `volume`, "
              "`password`, `hidden`, `index_copy`\nin `profiles.mail`\n"},
        Fault{"section without name_max", {{"profile/name_max", ""}},
              "missing field `name_max`\nin `profile`\n"},
        Fault{"negative user_max", {{"profile/user_max", "-1"}},
              "invalid value: integer `-1`, expected usize\nin `profile.user_max`\n"},
        Fault{"unknown key of the section", {{"profile/defaults", "\"x\""}},
              "unknown field `defaults`, expected one of `default`, `order`, `user_file`, "
              "`user_max`, `name_max`\nin `profile`\n"},
        Fault{"section array one short", {{"profile", R"(["normal", [], "p.toml", 1])"}},
              "invalid length 4, expected struct ProfileSection with 5 elements\nin `profile`\n"},
        Fault{"profile given a text", {{"profiles/mail", "\"email\""}},
              "invalid type: string \"email\", expected struct Profile\nin `profiles.mail`\n"}),
    fault_name);

// Shows which profile values count as given and which as absent, and that contradictions between
// settings do not stop the reading.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SettingsAccepted,
    ::testing::Values(
        Accepted{"empty table and empty array hold nothing",
                 {{"profiles/normal", "{}"}, {"profiles/mail", "[]"}},
                 [](const Defaults& d) {
                   // Both empty forms must equal a default-built Profile, in which each optional
                   // is unset. A reader that filled in false or 0 would fail here, since a set
                   // optional differs from an unset one.
                   EXPECT_EQ(d.profiles.at("normal"), Profile{});
                   EXPECT_EQ(d.profiles.at("mail"), Profile{});
                 }},
        Accepted{"short array", {{"profiles/fast", R"(["fast", 0])"}},
                 [](const Defaults& d) {
                   // The expected value is built by assignment, so the fields after the second
                   // stay unset, just as a two-element array leaves them.
                   Profile fast;
                   fast.mode = "fast";
                   // Zero is a given value here, not an absent one: it states that the profile
                   // wants no recovery rather than leaving the choice to the section's default.
                   fast.recovery_pct = 0;
                   EXPECT_EQ(d.profiles.at("fast"), fast);
                 }},
        Accepted{"values the validation judges",
                 {{"profiles/backup/recovery_pct", "50"}, {"profile/user_max", "0"},
                  {"profile/default", "\"secure\""}, {"profiles/secure/hidden", "true"},
                  {"profiles/secure/password", ""}, {"profiles/fast/mode", "\"max\""},
                  {"profile/name_max", "9223372036854775807"}},
                 [](const Defaults& d) {
                   EXPECT_EQ(d.profiles.at("backup").recovery_pct, std::optional<std::uint8_t>(50));
                   EXPECT_EQ(d.profile.user_max, 0u);
                   // This is the largest signed 64-bit integer, the top of the range TOML integers
                   // must cover, and it has to arrive unchanged in the unsigned field.
                   EXPECT_EQ(d.profile.name_max, 9223372036854775807u);
                   EXPECT_EQ(d.profile.default_, "secure");
                   // `hidden` is set while `password` is taken away, a combination that concerns
                   // two fields at once and is therefore not judged by the reader.
                   EXPECT_EQ(d.profiles.at("secure").hidden, std::optional<bool>(true));
                   // A removed key reads as unset, not as false.
                   EXPECT_EQ(d.profiles.at("secure").password, std::nullopt);
                   // The shipped `max` mode is switched off, yet a profile may name it: the reader
                   // does not look the id up.
                   EXPECT_EQ(d.profiles.at("fast").mode, std::optional<std::string>("max"));
                 }}),
    accepted_name);

// `writer` is the one field of a write format without a default, so an empty array fails while an
// array holding just the writer is accepted. Edit paths are split at slashes, which keeps
// `tar.zst` a single key; the error path joins its parts with dots and so reads
// `formats.write.tar.zst.levels.zstd`. `write` is a map rather than a record, so it has no array
// form and refuses even an empty array.
INSTANTIATE_TEST_SUITE_P(
    Formats, SettingsFault,
    ::testing::Values(
        Fault{"write format array too long", {{"formats/write/tar", R"(["paxr", "gzip", [], {}, "aes256", [], 1])"}},
              "invalid length 7, expected fewer elements in array\nin `formats.write.tar`\n"},
        Fault{"write format without writer", {{"formats/write/tar/writer", ""}},
              "missing field `writer`\nin `formats.write.tar`\n"},
        Fault{"empty write format array", {{"formats/write/tar", "[]"}},
              "invalid length 0, expected struct WriteFormat with 6 elements\nin `formats.write.tar`\n"},
        Fault{"level given an integer", {{"formats/write/tar.zst/levels/zstd", "19"}},
              "invalid type: integer `19`, expected a string\nin `formats.write.tar.zst.levels.zstd`\n"},
        Fault{"planned absent", {{"formats/planned", ""}}, "missing field `planned`\nin `formats`\n"},
        Fault{"unknown key of the section", {{"formats/writers", "{}"}},
              "unknown field `writers`, expected one of `planned`, `order`, `write`\nin `formats`\n"},
        Fault{"unknown key of a write format", {{"formats/write/zip/level", "\"x\""}},
              "unknown field `level`, expected one of `writer`, `filter`, `methods`, `levels`, "
              "`encryption`, `few_readers`\nin `formats.write.zip`\n"},
        Fault{"section array one short", {{"formats", R"([[], ["zip"]])"}},
              "invalid length 2, expected struct Formats with 3 elements\nin `formats`\n"},
        Fault{"section array one long", {{"formats", R"([[], [], {}, 1])"}},
              "invalid length 4, expected fewer elements in array\nin `formats`\n"},
        Fault{"methods given a text", {{"formats/write/zip/methods", "\"deflate\""}},
              "invalid type: string \"deflate\", expected a sequence\nin `formats.write.zip.methods`\n"},
        Fault{"write given an array", {{"formats/write", "[]"}},
              "invalid type: sequence, expected a map\nin `formats.write`\n"}),
    fault_name);

// A format may state its writer alone, as a table or as an array; the remaining fields then come
// out unset or empty. In the expected records `{}` stands for an unset optional or an empty
// container, depending on the field.
INSTANTIATE_TEST_SUITE_P(
    Formats, SettingsAccepted,
    ::testing::Values(
        Accepted{"only a writer", {{"formats/write/zip", R"({ writer = "zip" })"}},
                 [](const Defaults& d) { EXPECT_EQ(d.formats.write.at("zip"), (WriteFormat{"zip", {}, {}, {}, {}, {}})); }},
        Accepted{"array of the writer alone", {{"formats/write/zip", R"(["paxr"])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.formats.write.at("zip"), (WriteFormat{"paxr", {}, {}, {}, {}, {}})); }},
        Accepted{"what the validation refuses",
                 {{"formats/planned", "[]"}, {"formats/order", R"(["zip", "rar"])"},
                  {"formats/write/7z/methods", R"(["zstd", "zstd"])"}, {"formats/write/tar/writer", "\"\""}},
                 [](const Defaults& d) {
                   EXPECT_TRUE(d.formats.planned.empty());
                   // `rar` has no entry in the write table, so `order` may name a format that
                   // `write_format` would not find.
                   EXPECT_EQ(d.formats.order, (std::vector<std::string>{"zip", "rar"}));
                   // The repeated method is kept, as lists are stored as written.
                   EXPECT_EQ(d.formats.write.at("7z").methods, (std::vector<std::string>{"zstd", "zstd"}));
                   EXPECT_EQ(d.formats.write.at("tar").writer, "");
                 }},
        Accepted{"maps come back in byte order",
                 {{"formats/write/zip/levels", R"({ zstd = "zstd_level", deflate = "deflate_level", Store = "x" })"}},
                 [](const Defaults& d) {
                   std::vector<std::string> ids;
                   for (const auto& [id, format] : d.formats.write) ids.push_back(id);
                   // A key that is a prefix of another sorts first, so `tar` precedes `tar.gz`;
                   // then `g` sorts before `z`.
                   EXPECT_EQ(ids, (std::vector<std::string>{"7z", "tar", "tar.gz", "tar.zst", "zip"}));
                   std::vector<std::string> methods;
                   for (const auto& [method, level] : d.formats.write.at("zip").levels) methods.push_back(method);
                   // Capitals sort before small letters, which puts `Store` first although it was
                   // written last. Its value `x` names no mode field and is still read; `level`
                   // would return none for it.
                   EXPECT_EQ(methods, (std::vector<std::string>{"Store", "deflate", "zstd"}));
                 }}),
    accepted_name);

// Sizes are read by their own type, with messages in Ukrainian. The refused text is quoted as it
// was given, surrounding spaces included, and the decimal unit `kB` is unknown although `KiB` is
// read. Integers are not taken for booleans, and a bare TOML date is reported as a string. Keys
// are compared with their case, so `Sample` is not `sample`.
INSTANTIATE_TEST_SUITE_P(
    JunkAndEstimate, SettingsFault,
    ::testing::Values(
        Fault{"enabled given an integer", {{"junk/enabled", "1"}},
              "invalid type: integer `1`, expected a boolean\nin `junk.enabled`\n"},
        Fault{"mask given an integer", {{"junk/masks", R"([".DS_Store", 5])"}},
              "invalid type: integer `5`, expected a string\nin `junk.masks`\n"},
        Fault{"junk array one short", {{"junk", "[true]"}},
              "invalid length 1, expected struct Junk with 2 elements\nin `junk`\n"},
        Fault{"unknown key of junk", {{"junk/mask", "[]"}},
              "unknown field `mask`, expected `enabled` or `masks`\nin `junk`\n"},
        Fault{"junk given a date", {{"junk", "1979-05-27"}},
              "invalid type: string \"1979-05-27\", expected struct Junk\nin `junk`\n"},
        Fault{"decimal unit with spaces", {{"estimate/per_file", "\" 512 kB \""}},
              "невідомий розмір « 512 kB »\nin `estimate.per_file`\n"},
        Fault{"negative size", {{"estimate/per_file", "-1"}},
              "розмір не може бути відʼємним\nin `estimate.per_file`\n"},
        Fault{"size given a float", {{"estimate/sample", "8.5"}},
              "invalid type: floating point `8.5`, expected розмір: ціле в байтах або рядок на "
              "зразок \"64 KiB\"\nin `estimate.sample`\n"},
        Fault{"unknown key of estimate", {{"estimate/Sample", "1"}},
              "unknown field `Sample`, expected `sample` or `per_file`\nin `estimate`\n"},
        Fault{"estimate array one long", {{"estimate", R"(["8 MiB", "512 KiB", 0])"}},
              "invalid length 3, expected fewer elements in array\nin `estimate`\n"}),
    fault_name);

// An empty mask list, repeated masks and a zero sample are all readable; whether they make sense
// is not decided at this stage.
INSTANTIATE_TEST_SUITE_P(
    JunkAndEstimate, SettingsAccepted,
    ::testing::Values(
        Accepted{"masks the validation refuses", {{"junk/masks", "[]"}},
                 [](const Defaults& d) { EXPECT_TRUE(d.junk.masks.empty()); }},
        Accepted{"empty and repeated masks are kept",
                 {{"junk/masks", R"(["", "Thumbs.db", "Thumbs.db"])"}, {"junk/enabled", "false"}},
                 [](const Defaults& d) {
                   // All three masks come back in the written order, with nothing trimmed or
                   // merged.
                   EXPECT_EQ(d.junk, (Junk{false, {"", "Thumbs.db", "Thumbs.db"}}));
                 }},
        Accepted{"junk as an array", {{"junk", R"([true, ["Thumbs.db"]])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.junk, (Junk{true, {"Thumbs.db"}})); }},
        Accepted{"estimate as an array with a zero sample",
                 {{"estimate", R"([0, "512 KiB"])"}},
                 [](const Defaults& d) {
                   // A bare integer is a number of bytes, so 0 needs no unit.
                   EXPECT_EQ(d.estimate.sample.bytes, 0u);
                   // `512 KiB` is 512 × 1024 = 524288 bytes.
                   EXPECT_EQ(d.estimate.per_file.bytes, 524288u);
                 }}),
    accepted_name);

// The shipped settings, read as the loader reads them.
Defaults shipped() {
  auto read = Defaults::deserialize(embedded_settings());
  // A function that returns a value cannot use the ASSERT macros, which return without one.
  // Throwing stops the calling test instead, and GoogleTest reports the exception together with
  // the reader's message.
  if (!read) throw std::logic_error(read.error().display());
  // The record is moved out of the result explicitly, since returning a part of a local object
  // does not move it by itself.
  return std::move(*read);
}

// Comparing addresses with those of the map elements proves that a lookup returns the stored
// record and not a copy. The pointers stay usable while `d` lives unchanged.
TEST(Accessors, LookupsByIdAreExactAndDoNotCopy) {
  const Defaults d = shipped();
  // A fatal check, because the next line dereferences the same lookup.
  ASSERT_NE(d.find_mode("max"), nullptr);  // found although switched off
  EXPECT_FALSE(d.find_mode("max")->enabled);
  // Ids are matched with their case, so `Max` does not find `max`.
  EXPECT_EQ(d.find_mode("Max"), nullptr);
  EXPECT_EQ(d.find_mode("max"), &d.modes.at("max"));
  EXPECT_EQ(d.find_profile("mail"), &d.profiles.at("mail"));
  EXPECT_EQ(d.find_profile("turbo"), nullptr);
  EXPECT_EQ(d.find_kdf_profile("strong"), &d.kdf.profiles.at("strong"));
  EXPECT_EQ(d.find_kdf_profile(""), nullptr);
  // The dot belongs to the key: the lookup takes `tar.gz` whole and does not fall back to `tar`.
  EXPECT_EQ(d.formats.write_format("tar.gz"), &d.formats.write.at("tar.gz"));
  EXPECT_EQ(d.formats.write_format("TAR"), nullptr);
}

TEST(Accessors, MethodIsTheNamedOneOrTheDefault) {
  const Defaults d = shipped();
  const WriteFormat& zip = d.formats.write.at("zip");
  // The shipped zip format lists `deflate` before `store`, and the first listed method is the
  // default.
  EXPECT_EQ(zip.method(std::nullopt), "deflate");
  EXPECT_EQ(zip.method("store"), "store");
  // An unlisted name gives nothing rather than the default, so a caller can tell a wrong method
  // from an omitted one.
  EXPECT_EQ(zip.method("lzma"), std::nullopt);
  EXPECT_EQ(zip.method("Store"), std::nullopt);
  // `tar` lists no methods, so there is no first one to return. This covers the check for
  // emptiness that must come before `front()`.
  EXPECT_EQ(d.formats.write.at("tar").method(std::nullopt), std::nullopt);
}

// A level is found in two steps: the format maps a method or filter to the name of a mode field,
// and the mode supplies the number. The table therefore varies format, key and mode independently.
TEST(Accessors, LevelComesFromTheModeFieldTheFormatNames) {
  const Defaults d = shipped();
  struct Case {
    std::string_view format;
    std::string_view key;
    std::string_view mode;
    std::optional<std::int32_t> level;
  };
  // For `7z`, `zstd`, `max` the format gives `zstd_level` and the mode's value is 19; for `7z`,
  // `deflate`, `normal` it gives `deflate_level`, which is 6. `tar.gz` has no methods, but its
  // filter `gzip` is looked up in the same way and gets `deflate_level`, 1 for `fast`. Keys
  // without an entry, such as `store`, have no level.
  const Case cases[] = {
      {"zip", "deflate", "max", 9},      // zip's own 0–9 scale
      {"zip", "deflate", "fast", 1},     {"zip", "store", "normal", std::nullopt},
      {"zip", "zstd", "max", std::nullopt},  // a method the zip writer lacks has no level
      {"7z", "zstd", "max", 19},         {"7z", "deflate", "normal", 6},
      {"tar.gz", "gzip", "fast", 1},     {"tar.gz", "zstd", "fast", std::nullopt},
      {"tar.zst", "zstd", "normal", 6},  {"tar", "zstd", "max", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the combination in a failure message, since all rows share one expectation.
    SCOPED_TRACE(std::string(c.format) + " " + std::string(c.key) + " " + std::string(c.mode));
    EXPECT_EQ(d.formats.write.at(std::string(c.format)).level(c.key, d.modes.at(std::string(c.mode))), c.level);
  }
  // Covers the other way to get no level: the key has an entry, but `speed` is not a field that
  // `level` knows, so the lookup succeeds and the choice of field falls through.
  WriteFormat odd;
  odd.levels = {{"zstd", "speed"}};
  EXPECT_EQ(odd.level("zstd", d.modes.at("fast")), std::nullopt);
}

TEST(Accessors, CompoundExtensionsFromAllThreeSourcesWithRepeats) {
  // Not const, unlike in the other tests, because the planned formats are replaced below.
  Defaults d = shipped();
  using Views = std::vector<std::string_view>;
  // The first pair comes from the keys of the write table and the second from `order`; the shipped
  // `planned` list is empty and adds nothing.
  EXPECT_EQ(d.formats.compound_exts(), (Views{"tar.gz", "tar.zst", "tar.gz", "tar.zst"}));
  // Replacing the list invalidates views into its old strings, so the next check calls
  // `compound_exts` again instead of reusing a result.
  d.formats.planned = {"tar.xz", "rar", "tar.bz2"};
  // `rar` is dropped for lack of a dot. The other two follow in the order of `planned`, with
  // `tar.xz` before `tar.bz2`, because that list is not sorted.
  EXPECT_EQ(d.formats.compound_exts(), (Views{"tar.gz", "tar.zst", "tar.gz", "tar.zst", "tar.xz", "tar.bz2"}));
  // The temporary lives until the end of the statement. Views kept from such a call would dangle,
  // but here there are none.
  EXPECT_TRUE(Formats{}.compound_exts().empty());
}

}  // namespace
}  // namespace registry::defaults::testing
