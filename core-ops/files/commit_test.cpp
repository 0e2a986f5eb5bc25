/*
 * Runs commit_volumes(), commit_with_undo() and discard_volumes() on real files in a temporary
 * folder and checks what is left on disk, in the journal and in the log. A test usually writes an
 * old set, has new_set() write and list the temporaries, and passes both to the commit along with
 * a CommitSeams that starts a journal or injects a failure. The journalled order expected here is
 * old files out of the way first, then new files to their final names, with an intent and a done
 * line for each action. The failure tests check the way back: old volumes in place, new ones under
 * their temporary names again.
 */
#include "core-ops/files/commit.hpp"

#include "core-format/volume.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/files/volumes.hpp"
#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace core_ops::files {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::read_file;
using core_ops::testing::TempDir;
using core_ops::testing::contents_of;
using core_ops::testing::lines_of;
using core_ops::testing::names_in;
using core_ops::testing::write_file;
using sys::testing::shell_quote;

// The product is 1.8e18, below the std::int64_t maximum of about 9.2e18; the LL suffixes keep the
// multiplication in 64 bits where int is narrower.
constexpr std::int64_t kNow = 1'800'000'000LL * 1'000'000'000LL;
// Serves twice: as the tag inside the temporary and aside file names, and as the name of the
// journal's folder under `undo`. Its parts match the start time given in open_log() and the 812
// given to the LogProcess.
constexpr const char* kTag = "20260305T070801000Z-812-0";

using core_ops::testing::english_registry;


// b3sum of the named files, or none when the tool is absent.
std::optional<std::string> b3sums(const fs::path& folder, const std::vector<std::string>& names) {
  // Without the tool the sums before and after are both nullopt and compare equal, so a test that
  // uses them also has to compare the contents itself.
  if (!sys::testing::have_tool("b3sum")) return std::nullopt;
  std::string command = "cd " + shell_quote(folder.string()) + " && b3sum";
  for (const auto& name : names) command += " " + shell_quote(name);
  return sys::testing::command_output(command);
}

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(out); }

  std::shared_ptr<core_log::OpLog> open_log() {
    return core_log::OpLog::open_at(*process, config, dir / "logs", "create", "Kestrix 0.3.3",
                                    core_log::testing::at(2026, 3, 5, 7, 8, 1));
  }

  // Both folders are cleared first, so that whatever Env::create() filled in cannot lead a test
  // outside its own TempDir. With `with_undo` false the undo folder stays unset, which is the case
  // of a run without a journal.
  Env make_env(bool with_undo) {
    auto env = Env::create(english_registry(), "0.3.3", process);
    env.log_root.reset();
    env.undo_dir.reset();
    if (with_undo) env.undo_dir = undo;
    return env;
  }

  // `always_numbered` stays off, so a set that ends up with one volume takes the plain archive
  // name unless the test switches the flag on.
  VolumeNaming naming(bool numbered = true) {
    auto made = VolumeNaming::with_ext(out / "photos.kstx", "kstx", kTag);
    made.numbered = numbered;
    return made;
  }

  void old_set() {
    write_file(out / "photos.001.kstx", "old volume one");
    write_file(out / "photos.002.kstx", "old volume two");
  }

  // `count` temporary volumes listed as the writer lists them.
  SharedCreated new_set(core_log::OpLog& log, const VolumeNaming& names, std::uint32_t count) {
    // Indexes count from 0 and contents from 1: index 0 holds "new volume 1" and is listed for
    // photos.001.kstx. The listed final name is the numbered one even when `count` is 1, as the
    // number of volumes is not known to final_path().
    auto created = Created::make(log);
    for (std::uint32_t i = 0; i < count; ++i) {
      write_file(names.temp_path(i), "new volume " + std::to_string(i + 1));
      created->add({names.temp_path(i), names.final_path(i, english_registry())});
    }
    return created;
  }

  // Gives a function for CommitSeams::begin_journal, which the commit calls later; the limit and
  // the seams are therefore captured by value. It also captures `this` for the `undo` path, so it
  // must not outlive the fixture. A `stash_max` of 1 << 20 leaves ample room for the few bytes of
  // the old volumes, while 0 leaves none.
  std::function<undo::JournalResult<undo::Journal>()> journal_with(std::uint64_t stash_max, undo::Seams seams = {}) {
    return [this, stash_max, seams] {
      return undo::Journal::begin(undo, undo::Settings{"journal.jsonl", "stash", 1, stash_max, 7}, kTag, kNow, seams);
    };
  }

  fs::path journal_file() const { return undo / kTag / "journal.jsonl"; }
  fs::path stash_dir() const { return undo / kTag / "stash"; }

  // The order of the members matters: `out` and `undo` are built from `dir`, and `process` from
  // `clock`, so each must be declared after what it uses.
  TempDir dir;
  fs::path out = dir / "out";
  fs::path undo = dir / "undo";
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>();
  std::shared_ptr<core_log::LogProcess> process =
      std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env());
  core_log::LogConfig config = core_log::testing::config("en");
};

// ---------------------------------------------------------------------------------------------
// Commit and discard without a journal

struct MovesCase {
  std::string name;
  std::uint32_t volumes;
  bool numbered;
  bool always_numbered;
  // The names expected in `out` after the commit, in volume order; their number equals `volumes`.
  std::vector<std::string> finals;
};

// Covers how the two flags and the volume count choose the names. One numbered volume becomes
// photos.kstx, but with `always_numbered` it stays photos.001.kstx; three volumes are numbered
// either way. With nothing written the commit succeeds and gives an empty list.
TEST_F(CommitTest, VolumesTakeTheirFinalNames) {
  const std::vector<MovesCase> cases{
      {"three volumes", 3, true, false, {"photos.001.kstx", "photos.002.kstx", "photos.003.kstx"}},
      {"one volume of a volume run", 1, true, false, {"photos.kstx"}},
      {"one volume of a split", 1, true, true, {"photos.001.kstx"}},
      {"one plain file", 1, false, false, {"photos.kstx"}},
      {"nothing written", 0, true, false, {}},
  };
  auto log = open_log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto names = naming(c.numbered);
    names.always_numbered = c.always_numbered;
    auto created = new_set(*log, names, c.volumes);
    // Kept for comparison after the commit. In the case of one volume of a volume run the list
    // says photos.001.kstx while the file goes to photos.kstx, and the list must still not be
    // rewritten.
    const auto listed = created->paths();
    auto finals = commit_volumes(*created, names, *log);
    ASSERT_TRUE(finals) << finals.error().display();
    std::vector<fs::path> expected;
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < c.finals.size(); ++i) {
      expected.push_back(out / c.finals[i]);
      files[c.finals[i]] = "new volume " + std::to_string(i + 1);
    }
    EXPECT_EQ(*finals, expected);
    EXPECT_EQ(contents_of(out), files);
    EXPECT_EQ(created->paths(), listed);
    // commit_volumes() is followed by an explicit committed() here, which settles the list before
    // it is dropped at the end of the pass.
    created->committed();
    // The cases share file names, so a file left from one would stand in the way of the next.
    for (const auto& name : names_in(out)) fs::remove(out / name);
  }
}

TEST_F(CommitTest, DiscardAfterTwoOfThreeWereMoved) {
  auto log = open_log();
  const auto names = naming();
  auto created = new_set(*log, names, 3);
  // Two renames by hand stand for a commit that stopped midway. The discard goes by temporary
  // names: the first two are gone, which is no failure, and only the third is removed. The final
  // names are not touched.
  for (std::uint32_t i = 0; i < 2; ++i) fs::rename(names.temp_path(i), names.final_path(i, english_registry()));
  EXPECT_TRUE(discard_volumes(*created).empty());
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"photos.001.kstx", "photos.002.kstx"}));
}

TEST_F(CommitTest, DiscardReportsWhatStays) {
  auto log = open_log();
  const auto names = naming();
  auto created = new_set(*log, names, 1);
  created->add({out / "busy", out / "x"});
  // The inner folder is needed, because std::filesystem::remove() would take away an empty folder
  // without an error.
  fs::create_directories(out / "busy" / "inside");  // a folder cannot be removed as a file
  const auto texts = discard_volumes(*created);
  ASSERT_EQ(texts.size(), 1U);
  // rfind() with position 0 can match only at the start, so this checks that the text begins with
  // the path; the system's own wording after it is left open.
  EXPECT_EQ(texts[0].rfind((out / "busy").string() + ": ", 0), 0U) << texts[0];
}

// ---------------------------------------------------------------------------------------------
// The journalled commit

TEST_F(CommitTest, MissingReplacedPathIsSkippedWithoutALine) {
  auto log = open_log();
  const auto names = naming();
  auto created = new_set(*log, names, 2);
  CommitSeams seams;
  seams.begin_journal = journal_with(1 << 20);
  auto done = commit_with_undo(make_env(true), *log, kTag, {out / "gone.kstx"}, *created, names, {}, seams);
  ASSERT_TRUE(done) << done.error().display();
  const auto lines = lines_of(journal_file());
  // Two volumes with an intent and a done line each make 4. A line for the missing gone.kstx would
  // show up here as an extra one, and below as an action other than CreatedFile.
  ASSERT_EQ(lines.size(), 4U);
  for (const auto& line : lines) {
    auto read = undo::read_line(line);
    ASSERT_TRUE(read) << line;
    ASSERT_TRUE(read->action.has_value());
    EXPECT_TRUE(std::holds_alternative<undo::CreatedFile>(*read->action)) << line;
  }
}

TEST_F(CommitTest, JournalsEveryMoveWithTheFileIdentity) {
  auto log = open_log();
  old_set();
  // Shares the beginning of its name with the set but is not in the list of replaced files, so the
  // commit has to leave it alone.
  write_file(out / "photos.kstx.txt", "unrelated");
  const auto names = naming();
  auto created = new_set(*log, names, 3);
  // Not listed in `created`; it reaches the commit as a pair of temporary and final path, and
  // comes back in `others` instead of `volumes`.
  write_file(names.temp_extra("p", 0), "parity");
  // Taken before the commit, while the file still has its temporary name. A rename keeps device,
  // inode, size and modification time, so the journal must show these same values under the final
  // path.
  const auto temp_state = undo::file_state(names.temp_path(0));
  ASSERT_TRUE(temp_state);
  CommitSeams seams;
  seams.begin_journal = journal_with(1 << 20);
  auto done = commit_with_undo(make_env(true), *log, kTag, {out / "photos.001.kstx", out / "photos.002.kstx"},
                               *created, names, {{names.temp_extra("p", 0), out / "photos.001.kstr"}}, seams);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->volumes, (std::vector<fs::path>{out / "photos.001.kstx", out / "photos.002.kstx",
                                                  out / "photos.003.kstx"}));
  EXPECT_EQ(done->others, std::vector<fs::path>{out / "photos.001.kstr"});
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"photos.001.kstr", "photos.001.kstx", "photos.002.kstx",
                                                     "photos.003.kstx", "photos.kstx.txt"}));
  EXPECT_EQ(read_file(out / "photos.002.kstx"), "new volume 2");
  EXPECT_EQ(read_file(stash_dir() / "1"), "old volume one");
  EXPECT_EQ(read_file(stash_dir() / "2"), "old volume two");

  std::vector<undo::Line> lines;
  for (const auto& text : lines_of(journal_file())) lines.push_back(*undo::read_line(text));
  // Two old volumes, three new ones and one parity file are 6 actions, with two lines each. Action
  // n therefore has its lines at indexes 2n - 2 and 2n - 1: action 3, the first new volume, is at
  // 4 and 5, and action 6, the parity file, at 10 and 11.
  ASSERT_EQ(lines.size(), 12U);
  EXPECT_EQ(lines[0], (undo::Line{1, undo::LineState::Intent, undo::Overwrote{out / "photos.001.kstx", stash_dir() / "1"}}));
  EXPECT_EQ(lines[1], (undo::Line{1, undo::LineState::Done, undo::Overwrote{out / "photos.001.kstx", stash_dir() / "1"}}));
  const undo::CreatedFile first{out / "photos.001.kstx", temp_state->size, temp_state->mtime, std::nullopt,
                                temp_state->dev, temp_state->ino};
  EXPECT_EQ(lines[4], (undo::Line{3, undo::LineState::Intent, first}));
  EXPECT_EQ(lines[5], (undo::Line{3, undo::LineState::Done, first}));
  EXPECT_EQ(lines[10].seq, 6U);
  EXPECT_EQ(std::get<undo::CreatedFile>(*lines[11].action).path, out / "photos.001.kstr");

  // Committed: dropping the list leaves the files.
  created.reset();
  EXPECT_TRUE(fs::exists(out / "photos.003.kstx"));
}

TEST_F(CommitTest, OverTheStashLimitOldFilesWaitBesideAndAreRemovedAfterwards) {
  auto log = open_log();
  old_set();
  const auto names = naming();
  auto created = new_set(*log, names, 3);
  CommitSeams seams;
  // With no room in the stash the old volumes wait under aside_path() in their own folder. They
  // are removed once the new set is in place, so neither `out` nor the stash holds them at the
  // end.
  seams.begin_journal = journal_with(0);
  auto done = commit_with_undo(make_env(true), *log, kTag, {out / "photos.001.kstx", out / "photos.002.kstx"},
                               *created, names, {}, seams);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"photos.001.kstx", "photos.002.kstx", "photos.003.kstx"}));
  EXPECT_TRUE(names_in(stash_dir()).empty());
  const auto first = undo::read_line(lines_of(journal_file()).at(1));
  ASSERT_TRUE(first);
  // The journal still records the overwrite, with the aside path in the place of the stash path.
  // For photos.001.kstx that is a name with a leading dot, the tag and ".old", in the same folder.
  EXPECT_EQ(first->action, undo::Action(undo::Overwrote{out / "photos.001.kstx", aside_path(out / "photos.001.kstx", kTag)}));
  EXPECT_EQ(aside_path(out / "photos.001.kstx", kTag).filename(), fs::path(std::string(".photos.001.kstx.") + kTag + ".old"));
}

// An old volume whose stash line cannot be written must not vanish into the stash, where undo
// would never look for it: it waits beside its place like an unjournalled one.
TEST_F(CommitTest, StashMoveWhoseLineFailsWaitsBesideInstead) {
  auto log = open_log();
  old_set();
  const auto names = naming();
  auto created = new_set(*log, names, 2);
  undo::Seams journal_seams;
  // Fails just the lines whose old file would go into the folder named "stash". The line for the
  // aside path has `out` as its parent and still gets through. The check of `action` comes first
  // because a line may carry none, like the closing "undone" one.
  journal_seams.fail_line = [](const undo::Line& line) {
    const auto* overwrote = line.action ? std::get_if<undo::Overwrote>(&*line.action) : nullptr;
    const bool into_stash = overwrote != nullptr && overwrote->stash.parent_path().filename() == "stash";
    return into_stash ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
  };
  CommitSeams seams;
  seams.begin_journal = journal_with(1 << 20, journal_seams);
  auto done = commit_with_undo(make_env(true), *log, kTag, {out / "photos.001.kstx", out / "photos.002.kstx"},
                               *created, names, {}, seams);
  // A stash line that cannot be written costs the way back through the stash, not the commit
  // itself.
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(names_in(stash_dir()).empty());
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"photos.001.kstx", "photos.002.kstx"}));
  EXPECT_EQ(read_file(out / "photos.001.kstx"), "new volume 1");
}

// Where the old volumes can wait during the commit: in the stash, nowhere journalled because there
// is no undo folder, or beside their places because the stash limit is 0.
enum class JournalKind { Stash, None, StashMaxZero };

struct FailCase {
  std::string name;
  JournalKind journal;
};

// Three new volumes over a two-volume set, the second move failing: the old set stands.
TEST_F(CommitTest, FailedMoveLeavesTheOldSetAsItWas) {
  const std::vector<FailCase> cases{
      {"with a journal", JournalKind::Stash}, {"without one", JournalKind::None}, {"stash_max 0", JournalKind::StashMaxZero}};
  const std::vector<std::string> old_names{"photos.001.kstx", "photos.002.kstx"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Every case uses the same tag and so the same journal folder; clearing it keeps one case's
    // lines and stash out of the next.
    fs::remove_all(undo, ignored);
    auto log = open_log();
    old_set();
    const auto before = b3sums(out, old_names);
    const auto names = naming();
    auto created = new_set(*log, names, 3);
    CommitSeams seams;
    if (c.journal == JournalKind::Stash) seams.begin_journal = journal_with(1 << 20);
    if (c.journal == JournalKind::StashMaxZero) seams.begin_journal = journal_with(0);
    // Indexes count from 0, so this stops the move to photos.002.kstx. By then volume 1 has its
    // final name, which makes the way back cover both a new file to return and old files to
    // restore.
    seams.replace.fail_move = [](std::size_t index, const Move&) {
      return index == 1 ? std::make_error_code(std::errc::io_error) : std::error_code();
    };
    auto done = commit_with_undo(make_env(c.journal != JournalKind::None), *log, kTag,
                                 {out / "photos.001.kstx", out / "photos.002.kstx"}, *created, names, {}, seams);
    ASSERT_FALSE(done);
    // The error names the final path that could not be taken, not the temporary file.
    EXPECT_EQ(done.error(), (FileError{out / "photos.002.kstx", std::make_error_code(std::errc::io_error)}));
    EXPECT_EQ(b3sums(out, old_names), before);
    EXPECT_EQ(read_file(out / "photos.001.kstx"), "old volume one");
    EXPECT_EQ(read_file(out / "photos.002.kstx"), "old volume two");
    EXPECT_FALSE(fs::exists(out / "photos.003.kstx"));
    EXPECT_TRUE(names_in(stash_dir()).empty());
    // The new volumes are back under their temporary names, for the caller to discard.
    EXPECT_TRUE(discard_volumes(*created).empty());
    EXPECT_EQ(names_in(out), old_names) << "nothing left aside";
    if (c.journal != JournalKind::None) {
      // Actions count from 1; the line with seq 0 concerns the journal as a whole and marks the
      // commit as taken back.
      EXPECT_EQ(lines_of(journal_file()).back(), R"({"seq":0,"state":"undone"})");
    }
    for (const auto& name : names_in(out)) fs::remove(out / name);
  }
}

TEST_F(CommitTest, FileThatAppearedAtAFinalNameSurvivesAndIsNamed) {
  auto log = open_log();
  old_set();
  const auto names = naming();
  auto created = new_set(*log, names, 3);
  // Not in the list of replaced files, so the commit has no leave to move or overwrite it. The
  // third move has to stop with file_exists, after the first two have already been made and must
  // be reversed.
  write_file(out / "photos.003.kstx", "made by someone else");
  CommitSeams seams;
  seams.begin_journal = journal_with(1 << 20);
  auto done = commit_with_undo(make_env(true), *log, kTag, {out / "photos.001.kstx", out / "photos.002.kstx"},
                               *created, names, {}, seams);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), (FileError{out / "photos.003.kstx", std::make_error_code(std::errc::file_exists)}));
  EXPECT_EQ(read_file(out / "photos.003.kstx"), "made by someone else");
  EXPECT_EQ(read_file(out / "photos.001.kstx"), "old volume one");
  EXPECT_EQ(read_file(out / "photos.002.kstx"), "old volume two");
  EXPECT_TRUE(discard_volumes(*created).empty());
  // The two old volumes and the foreign file; the three temporaries went with the discard.
  EXPECT_EQ(names_in(out).size(), 3U);
}

TEST_F(CommitTest, NoJournalIsLoggedAndTheCommitGoesOn) {
  auto log = open_log();
  old_set();
  const auto names = naming();
  auto created = new_set(*log, names, 1);
  // A single volume takes the name photos.kstx. Of the listed paths that one does not exist yet
  // and is skipped, and photos.001.kstx is removed; photos.002.kstx is not listed and stays.
  auto done = commit_with_undo(make_env(false), *log, kTag, {out / "photos.kstx", out / "photos.001.kstx"},
                               *created, names, {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"photos.002.kstx", "photos.kstx"}));
  EXPECT_FALSE(fs::exists(undo));
  log.reset();
  bool logged = false;
  for (const auto& name : names_in(dir / "logs")) {
    // The log files may lie at some depth, so each entry of the log folder is searched through.
    // The entries have to be folders, as the iterator throws on a plain file.
    for (const auto& day : fs::recursive_directory_iterator(dir / "logs" / name)) {
      if (day.is_regular_file()) logged = logged || read_file(day.path()).find("Details: undo") != std::string::npos;
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace core_ops::files
