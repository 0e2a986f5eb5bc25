/*
 * Tests the user profile list from its text form to the file on disk. Many of the tests are tables
 * of cases: a small helper builds TOML text or a profile, one call runs against a registry, and
 * the resulting names or message key are compared with the expected ones. The writing tests share
 * one list of awkward names and send it back through the class's own parser, through Python's
 * tomllib and through a saved file. The last two tests work as a pair: one starts this same
 * program again under strace, and that run performs the single save whose system calls are then
 * read from the trace.
 */
#include "core-ops/profiles.hpp"

#include "core-ops/test_support.hpp"
#include "sys/whole_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace core_ops::profiles {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::registry_in;
using testing::TempDir;
using testing::write_file;

// Writes four of the seven keys and leaves out the three flags, so the cases that keep such a
// table also show that the flags may be missing. The name goes in unescaped, so a backslash and t
// in it reach the TOML parser as an escape for a tab. The percentage is an int because a case
// needs 256, which the profile's own eight-bit field cannot hold.
std::string table(std::string_view name, std::string_view mode = "normal", int pct = 3,
                  std::string_view volume = "none") {
  return "[[profile]]\nname = \"" + std::string(name) + "\"\nmode = \"" + std::string(mode) +
         "\"\nrecovery_pct = " + std::to_string(pct) + "\nvolume = \"" + std::string(volume) + "\"\n";
}

// Gives the names as stored and in list order, so a comparison also catches a changed order,
// letter case or blank.
std::vector<std::string> names(const UserProfiles& profiles) {
  std::vector<std::string> out;
  for (const auto& profile : profiles.list()) out.push_back(profile.name);
  return out;
}

// Fills the structure directly and checks nothing, so a disabled mode or an unknown volume gets as
// far as put.
UserProfile profile(std::string name, std::string mode = "normal", std::uint8_t pct = 3, std::string volume = "none") {
  return UserProfile{std::move(name), std::move(mode), pct, std::move(volume), false, false, false};
}

// The message key of a refused change; none when it was made.
std::optional<std::string_view> refusal(const Refusal<void>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// A list of `count` profiles named P1, P2, …
UserProfiles numbered(int count, const registry::Registry& registry) {
  // The list is built by parse, so its limit applies here too: a count of 60 yields 50 profiles,
  // not 60.
  std::string text;
  for (int i = 1; i <= count; ++i) text += table("P" + std::to_string(i));
  return UserProfiles::parse(text, registry);
}

// Two kinds of fault are told apart. A document with the wrong layout gives no profiles, even when
// another table is good: a Home without volume takes Work down with it. A well-formed table with a
// refused value is dropped alone. So a percentage of 256, which does not fit the field, empties
// the list, while 2, which fits but is no preset, costs only its own profile.
TEST(UserProfiles, ParseKeepsValidProfilesOnly) {
  const auto registry = registry_in();
  const struct {
    const char* name;
    std::string text;
    // Parse judges a name by its trimmed form but stores it as written: the Trip case keeps its
    // leading space and its tab. Put, in contrast, stores the trimmed name.
    std::vector<std::string> kept;
  } cases[] = {
      {"empty_text", "", {}},
      {"not_toml", "[[profile]\nname = ", {}},
      {"no_profile_key", "other = 1\n", {}},
      {"one_table_lacks_volume",
       table("Work") + "[[profile]]\nname = \"Home\"\nmode = \"fast\"\nrecovery_pct = 0\n", {}},
      {"wrong_type", table("Work") + "[[profile]]\nname = \"Home\"\nmode = \"fast\"\nrecovery_pct = \"3\"\nvolume = \"cd\"\n",
       {}},
      {"date_as_name", "[[profile]]\nname = 1979-05-27\nmode = \"fast\"\nrecovery_pct = 0\nvolume = \"cd\"\n", {}},
      {"recovery_pct_above_255", table("Work") + table("Home", "normal", 256), {}},
      {"disabled_mode_dropped", table("Work") + table("Max", "max") + table("Home"), {"Work", "Home"}},
      {"unknown_volume_dropped", table("Work", "normal", 3, "tape") + table("Home"), {"Home"}},
      {"recovery_2_dropped", table("Work", "normal", 2) + table("Home", "normal", 20), {"Home"}},
      {"unknown_keys_ignored",
       "version = 7\n[[profile]]\nname = \"Work\"\nmode = \"fast\"\nrecovery_pct = 0\nvolume = \"cd\"\ncolour = \"red\"\n",
       {"Work"}},
      {"second_equal_name_dropped", table("Work") + table("  work  ") + table("Home"), {"Work", "Home"}},
      {"stored_name_as_written", table(" Trip \\t"), {" Trip \t"}},
      {"built_in_names_dropped", table("Normal") + table("FAST") + table("Work"), {"Work"}},
      {"built_in_caption_dropped", table("Для пошти") + table("Work"), {"Work"}},
      {"empty_name_dropped", table("   ") + table("Work"), {"Work"}},
  };
  for (const auto& c : cases) {
    // The cases share one expectation, so this name is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(UserProfiles::parse(c.text, registry)), c.kept);
  }
}

TEST(UserProfiles, ParseKeepsTheFirstFifty) {
  const auto registry = registry_in();
  // The sixty names differ and their values are valid, so only the limit can drop any. The first
  // and last names show that the cut is made at the end: P51 to P60 are lost.
  const auto profiles = numbered(60, registry);
  ASSERT_EQ(profiles.list().size(), 50u);
  EXPECT_EQ(profiles.list().front().name, "P1");
  EXPECT_EQ(profiles.list().back().name, "P50");
}

TEST(UserProfiles, LoadTreatsEveryUnreadableFileAsNoProfiles) {
  const auto registry = registry_in();
  TempDir dir;
  write_file(dir / "good.toml", table("Work"));
  // The byte E9 opens a three-byte sequence in UTF-8, but a quotation mark follows it, so the file
  // is not valid UTF-8 although its TOML structure is fine.
  write_file(dir / "latin1.toml", table("Caf\xE9"));
  // This one is readable text and fails only in the TOML parser, because the table header lacks a
  // bracket.
  write_file(dir / "broken.toml", "[[profile]\n");
  // On Linux a folder can be opened for reading and only the read itself fails, which makes this a
  // different failure from a missing file.
  fs::create_directory(dir / "folder.toml");
  const struct {
    const char* name;
    std::optional<fs::path> path;
    // The one case that expects 1 shows that the zeros come from the bad files and not from a load
    // that finds nothing anywhere.
    std::size_t count;
  } cases[] = {
      {"no_path", std::nullopt, 0},          {"missing", dir / "missing.toml", 0},
      {"a_folder", dir / "folder.toml", 0},  {"not_utf8", dir / "latin1.toml", 0},
      {"not_toml", dir / "broken.toml", 0},  {"good", dir / "good.toml", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UserProfiles::load(c.path, registry).list().size(), c.count);
  }
}

TEST(UserProfiles, CheckName) {
  const auto english = registry_in("en");
  const auto ukrainian = registry_in("uk");
  // The list keeps no registry of its own, so it can be parsed with the English one and then
  // checked against either language.
  const auto list = UserProfiles::parse(table("Work") + table("Home"), english);
  ASSERT_EQ(list.list().size(), 2u);
  std::string letters64;
  // The result is 64 characters in 128 bytes, so a limit counted in bytes would refuse it. One
  // more letter makes 65 characters and is refused.
  for (int i = 0; i < 64; ++i) letters64 += "ї";  // two bytes each: characters are counted
  const struct {
    const char* name;
    // Built-in captions are compared in the registry's language: "For email" is taken in English
    // but free in Ukrainian.
    const registry::Registry* registry;
    // Blanks at the ends go before the length is counted, so 64 letters with two spaces on either
    // side pass. A control character inside the name is refused with the same key as a long name.
    // The literal with \x7f is split in two because the b after it would otherwise be read as
    // another hex digit.
    std::string proposed;
    // Names the profile being edited. WORK is accepted while "work " is current, since both equal
    // the stored Work; Home is refused while Work is current, because it belongs to another
    // profile.
    std::optional<std::string_view> current;
    Refusal<std::string> expected;
  } cases[] = {
      {"trimmed", &english, " \t Trip\u3000", std::nullopt, std::string("Trip")},
      {"empty", &english, "", std::nullopt, sys::fail(kNameEmpty)},
      {"spaces_only", &english, "   \u00A0 ", std::nullopt, sys::fail(kNameEmpty)},
      {"64_characters", &english, letters64, std::nullopt, letters64},
      {"65_characters", &english, letters64 + "x", std::nullopt, sys::fail(kNameLong)},
      {"65_with_blanks_around", &english, "  " + letters64 + "  ", std::nullopt, letters64},
      {"tab_inside", &english, "a\tb", std::nullopt, sys::fail(kNameLong)},
      {"c1_control", &english, "a\u0080b", std::nullopt, sys::fail(kNameLong)},
      {"delete", &english, "a\x7f" "b", std::nullopt, sys::fail(kNameLong)},
      {"built_in_id", &english, "Normal", std::nullopt, sys::fail(kNameTaken)},
      {"built_in_id_upper", &english, "FAST", std::nullopt, sys::fail(kNameTaken)},
      {"caption_english", &english, "For email", std::nullopt, sys::fail(kNameTaken)},
      {"caption_english_case", &english, "for EMAIL ", std::nullopt, sys::fail(kNameTaken)},
      {"caption_other_language", &ukrainian, "For email", std::nullopt, std::string("For email")},
      {"caption_ukrainian", &ukrainian, "Для пошти", std::nullopt, sys::fail(kNameTaken)},
      {"taken", &english, " work", std::nullopt, sys::fail(kNameTaken)},
      {"own_name", &english, "WORK", std::optional<std::string_view>("work "), std::string("WORK")},
      {"other_current", &english, "Home", std::optional<std::string_view>("Work"), sys::fail(kNameTaken)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.check_name(c.proposed, *c.registry, c.current), c.expected);
  }
}

TEST(UserProfiles, PutReplacesAddsAndRefuses) {
  const auto registry = registry_in("en");
  const auto base = UserProfiles::parse(table("Work") + table("Home") + table("Trip"), registry);
  ASSERT_EQ(base.list().size(), 3u);
  const struct {
    const char* name;
    // A name that matches no profile is not an error: with "Gone" the profile is appended, as if
    // no current name had been given.
    std::optional<std::string_view> current;
    UserProfile put;
    // The name is checked before the choices. An empty name with a disabled mode gives kNameEmpty,
    // while a good name with a disabled mode gives kInternal.
    std::optional<std::string_view> refused;
    // The whole list in order. A rename keeps its position, so House stands second where Home was,
    // and a refused change leaves the three names untouched.
    std::vector<std::string> after;
  } cases[] = {
      {"replace_in_place", "Work", profile(" work ", "fast"), {}, {"work", "Home", "Trip"}},
      {"rename_in_place", "home", profile("House"), {}, {"Work", "House", "Trip"}},
      {"rename_onto_other", "Work", profile("Home"), kNameTaken, {"Work", "Home", "Trip"}},
      {"add", std::nullopt, profile("Office"), {}, {"Work", "Home", "Trip", "Office"}},
      {"add_taken", std::nullopt, profile("TRIP"), kNameTaken, {"Work", "Home", "Trip"}},
      {"current_missing_adds", "Gone", profile("Office"), {}, {"Work", "Home", "Trip", "Office"}},
      {"recovery_2", std::nullopt, profile("Office", "normal", 2), kInternal, {"Work", "Home", "Trip"}},
      {"disabled_mode", std::nullopt, profile("Office", "max"), kInternal, {"Work", "Home", "Trip"}},
      {"unknown_volume", std::nullopt, profile("Office", "normal", 3, "tape"), kInternal,
       {"Work", "Home", "Trip"}},
      {"bad_name_first", std::nullopt, profile("", "max"), kNameEmpty, {"Work", "Home", "Trip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for every case, so an accepted change cannot reach the next one.
    auto list = base;
    EXPECT_EQ(refusal(list.put(c.current, c.put, registry)), c.refused);
    EXPECT_EQ(names(list), c.after);
  }

  // The table above compares names only; here the mode, percentage and volume must be replaced
  // too.
  auto replaced = base;
  ASSERT_TRUE(replaced.put("Work", profile("Work", "fast", 20, "dvd"), registry));
  // get returns a null pointer when nothing matches, so this must stop the test before the pointer
  // is followed.
  ASSERT_NE(replaced.get("work"), nullptr);
  EXPECT_EQ(*replaced.get("work"), profile("Work", "fast", 20, "dvd"));
}

TEST(UserProfiles, PutStopsAtFifty) {
  const auto registry = registry_in();
  auto full = numbered(50, registry);
  ASSERT_EQ(full.list().size(), 50u);
  EXPECT_EQ(refusal(full.put(std::nullopt, profile("P51"), registry)), kFull);
  // Replacing does not make the list longer, so it is allowed at the limit where the append above
  // was refused. The name p7 finds P7 despite its case.
  EXPECT_TRUE(full.put("p7", profile("Seven", "fast"), registry));
  EXPECT_EQ(full.list().size(), 50u);
  // Numbering starts at P1, so P7 sat at index 6 and its replacement must be there.
  EXPECT_EQ(full.list()[6].name, "Seven");
}

TEST(UserProfiles, GetAndRemoveCompareNamesIgnoringCaseAndBlanks) {
  const auto registry = registry_in();
  auto list = UserProfiles::parse(table("Äpfel İzmir") + table("Home"), registry);
  ASSERT_NE(list.get(" äPFEL i̇ZMIR "), nullptr);  // İ lower-cases fully to i and a combining dot
  EXPECT_EQ(list.get(" äPFEL i̇ZMIR ")->name, "Äpfel İzmir");
  EXPECT_EQ(list.get("Äpfel Izmir"), nullptr);
  // Whole names are compared; a prefix does not match.
  EXPECT_EQ(list.get("Hom"), nullptr);
  EXPECT_FALSE(list.remove("Away"));
  EXPECT_TRUE(list.remove("\tHOME"));
  EXPECT_EQ(names(list), std::vector<std::string>{"Äpfel İzmir"});
}

TEST(UserProfiles, ToProfileSetsEveryField) {
  // Apart from index_copy, the values differ from the defaults of a new UserProfile, so a field
  // that was not copied would show up.
  const UserProfile user{"Trip", "fast", 10, "cd", true, true, false};
  const auto record = user.to_profile();
  EXPECT_EQ(record.mode, "fast");
  EXPECT_EQ(record.recovery_pct, 10);
  EXPECT_EQ(record.volume, "cd");
  EXPECT_EQ(record.password, true);
  EXPECT_EQ(record.hidden, true);
  EXPECT_EQ(record.index_copy, false);  // set, not left to the section default
}

// ---- writing ---------------------------------------------------------------------------------

UserProfiles tricky_names(const registry::Registry& registry) {
  UserProfiles list;
  // The names hold what a writer must escape or pass through intact: quotation marks, backslashes
  // and letters outside ASCII. Written raw, the last backslash of the second name would escape the
  // closing quotation mark.
  for (const char* name : {"Say \"cheese\"", "C:\\Backups\\", "Відпустка ☀", "Ünïcødé"}) {
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // list.
    EXPECT_TRUE(list.put(std::nullopt, profile(name), registry)) << name;
  }
  // No field here has its default value, so a key left out by the writer would be noticed when the
  // text is read back.
  UserProfile full{"Everything", "fast", 20, "bluray", true, true, true};
  EXPECT_TRUE(list.put(std::nullopt, full, registry));
  return list;
}

TEST(UserProfiles, ToTomlReadsBackAsTheSameList) {
  const auto registry = registry_in();
  const auto list = tricky_names(registry);
  const auto text = list.to_toml();
  ASSERT_TRUE(text);
  // The comparison covers the order and all seven fields of the profiles.
  EXPECT_EQ(UserProfiles::parse(*text, registry), list);
  // The round trip alone would accept any quoting that the parser understands. This fixes the
  // form: a basic string with escaped quotation marks.
  EXPECT_NE(text->find("name = \"Say \\\"cheese\\\"\"\n"), std::string::npos) << *text;

  // An empty list must still give a text, because a missing one means that the list cannot be
  // written.
  const auto empty = UserProfiles().to_toml();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(UserProfiles::parse(*empty, registry).list().empty());
}

TEST(UserProfiles, ToTomlReadsBackThroughTomllib) {
  // Reading back with the class's own parser could hide an error shared by writer and reader, so a
  // separate TOML implementation is asked as well.
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const auto registry = registry_in();
  TempDir dir;
  // Each table as "key=value" pairs in file order, one table per line, values as JSON.
  const std::string script =
      "import json,sys,tomllib\n"
      "d=tomllib.load(open(sys.argv[1],'rb'))\n"
      "for t in d.get('profile',[]): print(';'.join(k+'='+json.dumps(v,ensure_ascii=False) for k,v in t.items()))\n"
      "print('tables', len(d.get('profile',[])))\n";
  write_file(dir / "read.py", script);

  const auto list = tricky_names(registry);
  // The keys are listed in the order the file must have them: tomllib fills Python dictionaries,
  // which keep insertion order.
  std::string expected;
  for (const auto& p : list.list()) {
    // Escaping these two characters is enough to match json.dumps here: ensure_ascii=False leaves
    // other letters alone, and the names contain no control characters.
    const auto json_text = [](const std::string& s) {
      std::string out = "\"";
      for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    };
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    expected += "name=" + json_text(p.name) + ";mode=" + json_text(p.mode) +
                ";recovery_pct=" + std::to_string(p.recovery_pct) + ";volume=" + json_text(p.volume) +
                ";password=" + flag(p.password) + ";hidden=" + flag(p.hidden) + ";index_copy=" + flag(p.index_copy) +
                "\n";
  }
  const struct {
    const char* name;
    UserProfiles list;
    std::string expected;
  } cases[] = {
      {"tricky_names", list, expected + "tables 5\n"},
      {"empty", UserProfiles(), "tables 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = c.list.to_toml();
    ASSERT_TRUE(text);
    write_file(dir / "profiles.toml", *text);
    // The command is one line for a shell, so both paths are quoted.
    const auto out = sys::testing::command_output(
        "/usr/bin/python3 " + sys::testing::shell_quote((dir / "read.py").string()) + " " +
        sys::testing::shell_quote((dir / "profiles.toml").string()));
    ASSERT_TRUE(out) << "tomllib refused:\n" << *text;
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(UserProfiles, SaveCreatesTheFolderAndReplacesTheFile) {
  const auto registry = registry_in();
  TempDir dir;
  // Neither of the two folders exists yet, so save has to create both levels.
  const auto path = dir / "config/kestrix/profiles.toml";
  const auto list = tricky_names(registry);
  ASSERT_TRUE(list.save(path));
  EXPECT_EQ(UserProfiles::load(path, registry), list);
  // A temporary file that outlived the save would appear in this listing.
  for (const auto& entry : fs::directory_iterator(dir / "config/kestrix"))
    EXPECT_EQ(entry.path().filename(), "profiles.toml") << "left behind: " << entry.path();

  // Saving an empty list over a full one must succeed and replace the content.
  ASSERT_TRUE(UserProfiles().save(path));
  EXPECT_TRUE(UserProfiles::load(path, registry).list().empty());
}

TEST(UserProfiles, FailedSaveIsReportedAndKeepsTheOldFile) {
  const auto registry = registry_in("en");
  TempDir dir;
  // An ordinary file stands where the path needs a folder, so the system answers ENOTDIR. Unlike
  // removed permissions, this also fails for root.
  write_file(dir / "plain", "not a folder");
  const auto blocked = dir / "plain/profiles.toml";
  const auto saved = tricky_names(registry).save(blocked);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().path, blocked);
  EXPECT_EQ(saved.error().error, std::errc::not_a_directory);
  EXPECT_EQ(saved.error().display(), blocked.string() + ": " + sys::testing::system_text(ENOTDIR));
  EXPECT_EQ(saved.error().render(registry.messages()), "Can't access: " + blocked.string());
  EXPECT_EQ(SaveError::kMsgId, "error.target_unavailable");
  // The operation error carries the same key, the path as its only argument, and the displayed
  // text as its detail.
  const auto as_op_error = saved.error().to_op_error();
  EXPECT_EQ(as_op_error.msg_id, SaveError::kMsgId);
  ASSERT_EQ(as_op_error.args.size(), 1u);
  EXPECT_EQ(as_op_error.args[0].text, blocked.string());
  EXPECT_EQ(as_op_error.detail, saved.error().display());

  const auto path = dir / "profiles.toml";
  ASSERT_TRUE(tricky_names(registry).save(path));
  const auto before = read_file(path);
  // Reads the file again through a separate program. Without b3sum there is no digest, and the
  // comparison of bytes read in this process stands alone.
  const auto digest = [&] {
    return sys::testing::command_output("b3sum --no-names " + sys::testing::shell_quote(path.string()));
  };
  const auto digest_before = digest();

  // A text that cannot be written leaves the file on disk as it was. (A failure of the
  // temporary file itself is the atomic writer's, and its tests cover it.)
  UserProfiles not_utf8;
  // The name check accepts this lone byte; the refusal comes from save, which has no TOML text to
  // write and reports an illegal byte sequence.
  ASSERT_TRUE(not_utf8.put(std::nullopt, profile("Caf\xE9"), registry));
  const auto failed = not_utf8.save(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error, std::errc::illegal_byte_sequence);
  EXPECT_EQ(read_file(path), before);
  if (digest_before) {
    EXPECT_EQ(digest(), digest_before);
  }
  // Comes last, so the checks above have already run when the test is marked as skipped.
  if (!digest_before) GTEST_SKIP() << "b3sum is not installed; bytes were compared in-process only";
}

// Run by SaveFlushesBeforeRenaming under strace: one save to the path in KX_PROFILES_PATH.
TEST(UserProfilesStraced, DISABLED_SaveOnce) {
  const char* path = std::getenv("KX_PROFILES_PATH");
  // The variable is set only by the test below, and the DISABLED_ prefix keeps ordinary runs from
  // coming here without it.
  ASSERT_NE(path, nullptr);
  const auto registry = registry_in();
  ASSERT_TRUE(tricky_names(registry).save(path));
}

TEST(UserProfiles, SaveFlushesBeforeRenaming) {
  if (!sys::testing::have_tool("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const auto path = dir / "profiles.toml";
  // An older file is already in place, so the traced save has to replace something.
  write_file(path, table("Old"));
  const auto trace = dir / "trace.txt";
  // Resolved here and not in the command, where /proc/self would be whichever process opens it.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto ran = sys::testing::command_output(
      // The leak check stops the world through ptrace, which a traced process cannot do.
      "ASAN_OPTIONS=detect_leaks=0 KX_PROFILES_PATH=" + sys::testing::shell_quote(path.string()) +
      " strace -f -qq -e trace=fsync,rename,renameat,renameat2 -o " + sys::testing::shell_quote(trace.string()) +
      " " + sys::testing::shell_quote(self) +
      " --gtest_filter=UserProfilesStraced.DISABLED_SaveOnce --gtest_also_run_disabled_tests >/dev/null 2>&1");
  if (!ran) GTEST_SKIP() << "strace could not trace the test program here";

  std::ifstream in(trace);
  // The order matters after a crash: a rename before the file's flush could leave the new name on
  // incomplete data, and without the folder's flush the rename itself could be lost.
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    if (line.find("fsync(") != std::string::npos) calls.push_back("fsync");
    // Matches the three traced forms of rename, but only for a temporary name, so an unrelated
    // rename is not counted.
    if (line.find("rename") != std::string::npos && line.find(".tmp\"") != std::string::npos)
      calls.push_back("rename");
  }
  // The file's flush, the rename, then the folder's flush.
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync", "rename", "fsync"}));
  // The traced process saved this same list, so equality shows that its content took the place of
  // Old.
  EXPECT_EQ(UserProfiles::load(path, registry_in()), tricky_names(registry_in()));
}

}  // namespace
}  // namespace core_ops::profiles
