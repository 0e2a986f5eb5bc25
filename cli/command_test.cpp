/*
 * Feeds whole command lines to Command::parse and checks the variant it gives back, either as one
 * printed line through outcome() or as Matches through matches_of. The first tests cover parsing:
 * which lines are refused and in what words, that global options may stand on either side of the
 * command, and that "--" ends the options. The later ones check the help and version texts, down
 * to the column where the descriptions start. Parsing uses up a tree, so outcome() builds one per
 * command line, while help() is asked of the same tree several times.
 */
#include "cli/command.hpp"

#include "cli/test_support.hpp"
#include "cli/usage_error.hpp"
#include "registry/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

using testing::CapturedUi;

// What the program would print for a command line: the usage line of an error, "shown" for a
// help or version text, or "ok <command>".
std::string outcome(const Ui& ui, const std::vector<std::string>& args) {
  // A tree parses once, so each command line gets a new one. Without user profiles the result
  // depends on no profiles file.
  Command tree(ui.registry(), core_ops::UserProfiles{});
  const Parsed parsed = tree.parse(args);
  if (const auto* error = std::get_if<ParseError>(&parsed)) return usage_error(ui, *error);
  if (std::holds_alternative<ShowText>(parsed)) return "shown";
  // The other two alternatives have returned above, so std::get cannot throw here.
  return "ok " + std::get<Matches>(parsed).command();
}

using testing::matches_of;

// Ties each command line to the exact line printed for it. A missing, invalid or unknown argument
// is named; a repeated flag or one-value option, an option without its value, a --mode value that
// is not UTF-8 and a line without a command share the general usage line.
TEST(CommandParse, RefusedCommandLinesGiveTheirOneLine) {
  const CapturedUi captured;
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string usage = "Wrong command line — see --help";
  // The limits are tried from both sides: --parity takes 4294967295, the largest unsigned 32-bit
  // number, and refuses 4294967296. The byte \xff is not valid UTF-8, so the message shows the
  // replacement character, bytes EF BF BD, in its place. --exclude may be repeated, --out may not.
  const std::vector<Case> cases = {
      {{"split", "a.kstx"}, "Missing: --volume <SIZE>"},
      {{"pack"}, "Missing: <PATH>..."},
      {{"list"}, "Missing: <ARCHIVE>"},
      {{"pack", "a", "--recovery", "300"}, "Invalid value for --recovery: 300"},
      {{"pack", "a", "--recovery", "7"}, "ok pack"},
      {{"pack", "a", "--parity", "word"}, "Invalid value for --parity: word"},
      {{"pack", "a", "--parity", "4294967296"}, "Invalid value for --parity: 4294967296"},
      {{"pack", "a", "--parity", "4294967295"}, "ok pack"},
      // The parser takes a negative number for the option's value, which no count is.
      {{"pack", "a", "--parity", "-1"}, "Invalid value for --parity: -1"},
      {{"pack", "a", "--bogus"}, "Unknown argument: --bogus"},
      {{"--bogus", "pack", "a"}, "Unknown argument: --bogus"},
      {{"help"}, "Unknown argument: help"},
      {{"pack", "a", "--version"}, "Unknown argument: --version"},
      {{"list", "a", "b"}, "Unknown argument: b"},
      {{"list", "a", "b\xff"}, "Unknown argument: b\xEF\xBF\xBD"},
      {{"pack", "a", "--out", "x", "--out", "y"}, usage},
      {{"pack", "a", "--hidden", "--hidden"}, usage},
      {{"--json", "pack", "a", "--json"}, usage},
      {{"pack", "a", "--out"}, usage},
      {{"pack", "a", "--mode", "fa\xffst"}, usage},
      {{}, usage},
      {{"--json"}, usage},
      {{"pack", "a", "--exclude", "x", "--exclude", "y"}, "ok pack"},
      {{"pack", "--", "-a"}, "ok pack"},
      {{"--help"}, "shown"},
      {{"pack", "--help"}, "shown"},
      {{"--version"}, "shown"},
      {{"-V"}, "shown"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // All cases report from the same EXPECT_EQ, so the trace tells which command line failed.
    SCOPED_TRACE(joined);
    EXPECT_EQ(outcome(captured.ui, c.args), c.line);
  }
}

// The expected lines are built from the catalogue and not written out, so a reworded translation
// does not break this test.
TEST(CommandParse, ErrorLinesAreInTheInterfaceLanguage) {
  const CapturedUi uk("uk");
  EXPECT_EQ(outcome(uk.ui, {"pack", "a", "--bogus"}),
            uk.ui.r("cli.err_unknown", {{"arg", "--bogus"}}));
  // The value name between the angle brackets is translated too, while the option keeps its
  // spelling in every language.
  EXPECT_EQ(outcome(uk.ui, {"split", "a"}),
            uk.ui.r("cli.err_missing", {{"arg", "--volume <" + uk.ui.t("cli.v_size") + ">"}}));
}

// The same words in three orders must give the same Matches: global options before the command,
// after it, and split around it with one behind the command name and another before the path.
TEST(CommandParse, GlobalOptionsReadTheSameBeforeAndAfterTheCommand) {
  const CapturedUi captured;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "-y", "--settings", "s.toml", "list", "a.kstx"},
           {"list", "a.kstx", "--json", "-y", "--settings", "s.toml"},
           {"--json", "list", "--settings", "s.toml", "-y", "a.kstx"}}) {
    const Matches m = matches_of(captured.ui, args);
    EXPECT_EQ(m.command(), "list");
    EXPECT_TRUE(m.flag("json"));
    // Values are looked up by id, not by spelling: -y is stored under "yes".
    EXPECT_TRUE(m.flag("yes"));
    // A flag that was not given reads as false, so the two checks above cannot pass by every flag
    // being set.
    EXPECT_FALSE(m.flag("ask_password"));
    EXPECT_EQ(m.value("settings"), "s.toml");
    EXPECT_EQ(m.values("archive"), std::vector<std::string>{"a.kstx"});
  }
}

TEST(CommandParse, ValuesAreReadByTheirIds) {
  const CapturedUi captured;
  // One long command line mixes short and long options, repeated ones and two paths, so a value
  // that lands under a neighbour's id shows up.
  const Matches m = matches_of(captured.ui, {"pack", "a", "b\xff", "-o", "out.kstx", "--recovery", "7",
                                             "--parity", "3", "--exclude", "*.tmp", "--exclude", "*.bak",
                                             "--volume", "700 MiB", "--keep-junk", "--format", "zip"});
  EXPECT_EQ(m.values("sources"), (std::vector<std::string>{"a", "b\xff"}));  // paths need not be UTF-8
  EXPECT_EQ(m.value("out"), "out.kstx");
  EXPECT_EQ(m.number("recovery"), 7u);
  EXPECT_EQ(m.number("parity"), 3u);
  // Both masks are kept, in the order given.
  EXPECT_EQ(m.values("exclude"), (std::vector<std::string>{"*.tmp", "*.bak"}));
  EXPECT_EQ(m.value("volume"), "700 MiB");
  EXPECT_TRUE(m.flag("keep_junk"));
  EXPECT_FALSE(m.flag("hidden"));
  EXPECT_EQ(m.value("format"), "zip");
  // has() tells an absent option from one with a value; no default is filled in for --mode.
  EXPECT_FALSE(m.has("mode"));
  EXPECT_EQ(matches_of(captured.ui, {"undo"}).command(), "undo");
}

// After the first "--" every word is a path, whatever it looks like, wherever "--" stands.
TEST(CommandParse, WordsAfterTheEndOfOptionsArePaths) {
  const CapturedUi captured;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
    // The id under which the command keeps its paths. The pack cases use this default; the list
    // cases name "archive" instead.
    std::string path_id = "sources";
  };
  // Only the first "--" is dropped. In the third case everything behind it becomes a path, so
  // --help shows no help, -o takes no value and the second "--" is itself a path.
  const std::vector<Case> cases = {
      {{"pack", "a", "--", "b"}, {"a", "b"}},
      {{"pack", "--out", "o.kstx", "a", "--", "b", "c"}, {"a", "b", "c"}},
      {{"pack", "--", "--yes", "-o", "--help", "--"}, {"--yes", "-o", "--help", "--"}},
      {{"pack", "a", "--"}, {"a"}},
      {{"list", "--", "-x.kstx"}, {"-x.kstx"}, "archive"},
      {{"list", "--json", "--", "a.kstx"}, {"a.kstx"}, "archive"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Matches m = matches_of(captured.ui, c.args);
    EXPECT_EQ(m.values(c.path_id), c.paths);
    // Holds for the case with "--yes" behind "--" as well: the word is counted among the paths and
    // must not set the flag too.
    EXPECT_FALSE(m.flag("yes"));
  }
  // Options in front of "--" keep their meaning, with a value or as a flag.
  EXPECT_EQ(matches_of(captured.ui, {"pack", "--out", "o.kstx", "a", "--", "b"}).value("out"), "o.kstx");
  EXPECT_TRUE(matches_of(captured.ui, {"list", "--json", "--", "a.kstx"}).flag("json"));

  // What a command cannot take stays refused, named by the first word too many.
  EXPECT_EQ(outcome(captured.ui, {"list", "a", "--", "b"}), "Unknown argument: b");
  // list takes one path: a fills it, and b is the first word too many.
  EXPECT_EQ(outcome(captured.ui, {"list", "--", "a", "b"}), "Unknown argument: b");
  EXPECT_EQ(outcome(captured.ui, {"undo", "--", "x"}), "Unknown argument: x");
  // With "--" in front, pack is no longer read as the command, so the line counts as one without a
  // command.
  EXPECT_EQ(outcome(captured.ui, {"--", "pack", "a"}), "Wrong command line — see --help");
  // "--" does not count as a path, so the required one is still missing.
  EXPECT_EQ(outcome(captured.ui, {"pack", "--"}), "Missing: <PATH>...");
}

// A help request must show exactly what help() returns, so the golden texts below hold for the
// command line as well.
TEST(CommandHelp, VersionAndHelpRequestsShowTheirTexts) {
  const CapturedUi captured;
  auto shown = [&](const std::vector<std::string>& args) {
    Command tree(captured.ui.registry(), core_ops::UserProfiles{});
    Parsed parsed = tree.parse(args);
    // "-" stands for any other outcome. It equals none of the expected texts, so a refused request
    // fails the comparison.
    return std::holds_alternative<ShowText>(parsed) ? std::get<ShowText>(parsed).text : std::string("-");
  };
  // This tree is never parsed; it only supplies the expected texts. help() gives an optional, and
  // an empty one would compare unequal to any string.
  const Command tree(captured.ui.registry(), core_ops::UserProfiles{});
  EXPECT_EQ(shown({"--version"}), "kestrix 0.3.3\n");
  EXPECT_EQ(shown({"--help"}), tree.help());
  EXPECT_EQ(shown({"pack", "-h"}), tree.help("pack"));
  // Before the command, -h asks for the root's help, even when a command follows.
  EXPECT_EQ(shown({"-h", "pack"}), tree.help());
}

// The usage line of undo ends with a blank after the brackets.
constexpr std::string_view kRootHelp = R"(Kestrix — a dependable archiver

Usage: kestrix [OPTIONS] <COMMAND>

Commands:
  pack                        Pack files and folders into an archive
  unpack                      Extract an archive
  list                        List what an archive holds
  test                        Test an archive for damage
  info                        Show information about an archive
  repair                      Repair an archive from its recovery data
  join                        Join volumes into one file
  split                       Split an archive into volumes
  undo                        Undo the last operation

Options:
  -V, --version               Show the version
      --password-file <PATH>  Read the password from the first line of a file
  -p, --ask-password          Ask for the password
      --use-saved-password    Use the password saved for this archive
      --json                  Print the result as JSON
  -y, --yes                   Answer yes to every question
      --settings <PATH>       Settings file to use
  -h, --help                  Show help
)";
// The longest entry, "--password-file <PATH>", sets the column: 6 characters of indent, 22 of its
// own and 2 blanks put each description after 30 characters. "Work" is the user profile of the
// golden test, quoted to set it apart from the built-in names. -V is listed for the root alone, as
// pack refuses --version.
constexpr std::string_view kPackHelp = R"(Pack files and folders into an archive

Usage: kestrix pack [OPTIONS] <PATH>...

Arguments:
  <PATH>...                   Files and folders to pack

Options:
  -o, --out <PATH>            Where to write the result
      --profile <NAME>        Profile: normal, fast, mail, backup, secure, "Work"
      --mode <NAME>           Compression mode: fast, normal
      --hidden                Hidden mode: without the password the archive looks like random bytes
      --recovery <PERCENT>    Recovery record size in percent: 0, 1, 3, 5, 10, 20
      --volume <SIZE>         Volume size: none, email, cd, dvd, bluray, or a size such as 700 MiB
      --parity <COUNT>        Number of recovery volumes: 0, 1, 2, 3, 5, 10
      --exclude <MASK>        Leave out files matching a mask (can be repeated)
      --keep-junk             Keep the system's service files (.DS_Store and the like)
      --format <FORMAT>       Archive format: kstx, zip, 7z, tar, tar.gz, tar.zst
      --method <NAME>         Compression method: zip: deflate, store; 7z: deflate, zstd, store
      --overwrite <POLICY>    When a file exists: ask, skip, rename or newer
      --password-file <PATH>  Read the password from the first line of a file
  -p, --ask-password          Ask for the password
      --use-saved-password    Use the password saved for this archive
      --json                  Print the result as JSON
  -y, --yes                   Answer yes to every question
      --settings <PATH>       Settings file to use
  -h, --help                  Show help
)";
// There is no Arguments part, since undo takes no paths, yet the global options are listed as for
// pack.
constexpr std::string_view kUndoHelp = R"(Undo the last operation

Usage: kestrix undo [OPTIONS] 

Options:
      --password-file <PATH>  Read the password from the first line of a file
  -p, --ask-password          Ask for the password
      --use-saved-password    Use the password saved for this archive
      --json                  Print the result as JSON
  -y, --yes                   Answer yes to every question
      --settings <PATH>       Settings file to use
  -h, --help                  Show help
)";

// Compares whole texts, so a changed catalogue entry, a new option or a shifted column needs the
// constants above changed with it.
TEST(CommandHelp, EnglishHelpMatchesItsGoldenTexts) {
  const CapturedUi captured;
  const auto profiles = core_ops::UserProfiles::parse(
      "[[profile]]\nname = \"Work\"\nmode = \"fast\"\nrecovery_pct = 3\nvolume = \"cd\"\n",
      captured.ui.registry());
  // Stops here if the profile was not read; otherwise the pack text would differ for a reason that
  // is hard to see.
  ASSERT_EQ(profiles.list().size(), 1u);
  const Command tree(captured.ui.registry(), profiles);
  EXPECT_EQ(tree.help(), kRootHelp);
  EXPECT_EQ(tree.help("pack"), kPackHelp);
  EXPECT_EQ(tree.help("undo"), kUndoHelp);
}

TEST(CommandHelp, ProfileListHasOnlyBuiltInNamesWithoutAProfilesFile) {
  const CapturedUi captured;
  const Command tree(captured.ui.registry(), core_ops::UserProfiles{});
  const std::string help = *tree.help("pack");
  // The line end right after "secure" proves that the list stops with the built-in names.
  EXPECT_NE(help.find("Profile: normal, fast, mail, backup, secure\n"), std::string::npos) << help;
  // User profile names are the quoted ones, so a help text without a quote lists none.
  EXPECT_EQ(help.find('"'), std::string::npos);
}

// Cyrillic letters take two bytes each in UTF-8, so padding counted in bytes would shift the
// descriptions. Ukrainian text brings that out where English would not.
TEST(CommandHelp, ColumnsAlignByCharactersInUkrainian) {
  const CapturedUi uk("uk");
  const Command tree(uk.ui.registry(), core_ops::UserProfiles{});
  const std::string help = *tree.help("split");
  // Every help text of the options starts in the same column, counted in characters.
  std::size_t column = 0;
  std::size_t start = 0;
  while (start < help.size()) {
    const std::size_t end = help.find('\n', start);
    const std::string line = help.substr(start, end - start);
    start = end + 1;
    // Headings and the usage line are not indented and have no second column.
    if (line.rfind("  ", 0) != 0) continue;
    // The gap is the first pair of blanks after the entry's start. The single blanks inside an
    // entry such as "-o, --out <PATH>" do not end it.
    const std::size_t gap = line.find("  ", line.find_first_not_of(' '));
    const auto chars = registry::text::characters(line.substr(0, line.find_first_not_of(' ', gap)));
    // The first indented line sets the column that the others must match.
    if (column == 0) column = chars.size();
    EXPECT_EQ(chars.size(), column) << line;
  }
  // Without this the test would pass even if no line had been measured.
  EXPECT_NE(column, 0u);
}

}  // namespace
}  // namespace cli
