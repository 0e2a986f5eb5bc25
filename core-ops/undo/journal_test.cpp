/*
 * Tests the undo journal through what it leaves on disk: its JSON lines, its folders and the files
 * it stashes away. Most tests share a fixture that begins journals under a temporary folder at a
 * fixed time, then read the journal file or list the undo folder to judge the result. A change is
 * journalled as an intent line and then a done line, and it is the done line that lets older
 * journals be pruned. Seams handed to begin replace the flush, fail chosen lines or report the
 * points reached, so order and failure can be provoked at will. Two tests go beyond one process:
 * one forks a second writer, the other runs this same binary again under strace.
 */
#include "core-ops/undo/journal.hpp"

#include "core-ops/test_support.hpp"
#include "sys/root.hpp"
#include "sys/status.hpp"
#include "sys/test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace core_ops::undo {
namespace {

using sys::testing::TempDir;
namespace fs = std::filesystem;

// The LL suffixes keep the product in 64 bits: a day is 86,400,000,000,000 ns, far past 32 bits.
constexpr std::int64_t kDayNs = 86'400LL * 1'000'000'000LL;
// A fixed present, so that ages do not depend on the machine's clock. At 1.8e18 it leaves room
// below the 64-bit maximum of about 9.22e18 to add a day or subtract hundreds of them.
constexpr std::int64_t kNow = 1'800'000'000LL * 1'000'000'000LL;

// A file that is missing or cannot be opened reads as empty text, so a comparison with "" does not
// by itself prove that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline that ends the file adds no empty last element, while a last line without a newline
// still counts as one.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_text(const fs::path& path, std::string_view text, mode_t mode = 0644) {
  // The stream is a temporary, closed at the end of this statement, so the content is written out
  // before the permissions change. They are set explicitly afterwards, so the umask has no say in
  // the final mode.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

using core_ops::testing::set_mtime;

std::string mode_of(const fs::path& path) {
  struct stat st {};
  // lstat reports a symbolic link itself and not its target.
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::ostringstream text;
  // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file
  // with st_mode 0100600 gives "600".
  text << std::oct << (st.st_mode & 07777);
  return text.str();
}

class JournalTest : public ::testing::Test {
 protected:
  // With a depth of 1 only the journal making a change outlives its pruning. Tests that need older
  // journals or another limit alter the settings before they call begin.
  Settings settings{"journal.jsonl", "stash", 1, 10ULL << 30, 7};
  TempDir dir;
  // Has to stay declared after dir, which initialises it. The folder is not made here: begin
  // creates it, and tests that plant older journals create it first.
  fs::path undo = dir / "undo";

  // Throws on failure because the gtest ASSERT macros need a function returning void; gtest
  // reports the exception as a failure of the running test. A test that expects begin to fail
  // calls Journal::begin itself.
  Journal begin(std::string_view name, Seams seams = {}, std::int64_t now = kNow) {
    auto journal = Journal::begin(undo, settings, name, now, std::move(seams));
    if (!journal) throw std::runtime_error(journal.error().message());
    return std::move(*journal);
  }
  // Begins a journal and records one change in it, done: only then are older journals pruned.
  Journal begin_changing(std::string_view name, Seams seams = {}, std::int64_t now = kNow) {
    auto journal = begin(name, std::move(seams), now);
    // The folder is never created on disk: the done line alone makes this count as a change.
    const CreatedDir made{dir / "made"};
    auto seq = journal.intent(made);
    // The check of seq comes first, so it is not dereferenced when the intent failed.
    if (!seq || !journal.write_line(Line{*seq, LineState::Done, made})) throw std::runtime_error("change not journalled");
    return journal;
  }
  fs::path journal_file(std::string_view name) { return undo / std::string(name) / "journal.jsonl"; }
  // Lists every kind of entry, plain files and links included. Directory iteration has no fixed
  // order, hence the sort before names are compared.
  std::vector<std::string> names_in_undo() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(undo)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// ---------------------------------------------------------------------------------------------
// Lines

struct EncodeCase {
  std::string name;
  Line line;
  // The exact bytes expected, without the newline that ends a line in the file.
  std::string text;
};

// A line made in a function of its own: g++ 12 at -O2 takes the optional action of a line
// built in place inside a table of cases for one read before it is set.
Line journal_line(std::uint64_t seq, LineState state, std::optional<Action> action) {
  return Line{seq, state, std::move(action)};
}

// Pins the format in both directions: the text must match byte for byte, and reading it back must
// give an equal line. Values not yet known are written as null, and the stash of an intent as an
// empty text, while an undone marker has no action key at all.
TEST(JournalLine, EncodesEveryKindExactly) {
  const std::vector<EncodeCase> cases = {
      {"intent before stashing", journal_line(3, LineState::Intent, Overwrote{"/d/a b.txt", ""}),
       R"({"seq":3,"state":"intent","action":{"action":"overwrote","path":"/d/a b.txt","stash":""}})"},
      {"done after the move", journal_line(3, LineState::Done, Overwrote{"/d/\"q\".txt", "/u/op/stash/3"}),
       R"({"seq":3,"state":"done","action":{"action":"overwrote","path":"/d/\"q\".txt","stash":"/u/op/stash/3"}})"},
      {"undone marker", journal_line(0, LineState::Undone, std::nullopt), R"({"seq":0,"state":"undone"})"},
      {"created file before writing", journal_line(1, LineState::Intent, CreatedFile{"/d/файл", 0, {}, {}, {}, {}}),
       R"({"seq":1,"state":"intent","action":{"action":"created_file","path":"/d/файл","size":0,"mtime":null,"hash":null,"dev":null,"ino":null}})"},
      {"created file before 1970",
       journal_line(2, LineState::Done, CreatedFile{"/d/f", 5, -1'500'000'000, std::string(64, 'a'), 2049, 17}),
       R"({"seq":2,"state":"done","action":{"action":"created_file","path":"/d/f","size":5,"mtime":-1500000000,"hash":")" +
           std::string(64, 'a') + R"(","dev":2049,"ino":17}})"},
      {"created link", journal_line(4, LineState::Done, CreatedLink{"/d/l", "../t"}),
       R"({"seq":4,"state":"done","action":{"action":"created_link","path":"/d/l","target":"../t"}})"},
      {"created folder with control character", journal_line(5, LineState::Intent, CreatedDir{"/d/a\tb"}),
       R"({"seq":5,"state":"intent","action":{"action":"created_dir","path":"/d/a\tb"}})"},
  };
  const bool jq = sys::testing::have_tool("jq");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = encode_line(c.line);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
    auto back = read_line(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.line);
    if (jq) {
      // jq -c prints compact JSON with the keys in their given order, so output equal to the input
      // shows that the line is valid and already compact. printf '%s\n' passes backslashes through
      // untouched, which the escaped paths depend on.
      auto out = sys::testing::command_output("printf '%s\\n' " + sys::testing::shell_quote(*text) + " | jq -c .");
      ASSERT_TRUE(out) << "jq refused the line";
      EXPECT_EQ(*out, c.text + "\n");
    }
  }
  // Comes last so that the comparisons above have run even without jq; the skip only records that
  // the outside check was left out.
  if (!jq) GTEST_SKIP() << "jq is not installed: lines not checked by an independent parser";
}

// Lines are written without the JSON library, yet must read as what it writes: every ASCII
// byte and a multi-byte character in a path, in each kind of field, against its dump.
TEST(JournalLine, EscapesAsTheJsonLibraryDoes) {
  // Starts at 1 because a path cannot hold a NUL byte. The text is only encoded and never names a
  // real file.
  std::string every;
  for (int byte = 1; byte < 0x80; ++byte) every += static_cast<char>(byte);
  const std::string path = "/d/" + every + "ї";
  // The \x01 must stay at the end of the literal: a hex escape takes in every hex digit that
  // follows it.
  const std::string hash = "a\"b\\c\x01";
  const std::vector<Line> lines = {
      {7, LineState::Done, CreatedFile{path, 3, 4, hash, 5, 6}},
      {8, LineState::Intent, CreatedLink{path, every}},
      {9, LineState::Done, Overwrote{path, path + "/s"}},
  };
  for (const auto& line : lines) {
    auto text = encode_line(line);
    ASSERT_TRUE(text) << text.error().message();
    // ordered_json keeps the keys as they came, so the dump differs from the text only where
    // spacing, escapes or number forms differ. The arguments of dump ask for no indentation, leave
    // non-ASCII characters unescaped and throw on invalid UTF-8.
    const auto parsed = nlohmann::ordered_json::parse(*text);
    EXPECT_EQ(*text, parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
    auto back = read_line(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, line);
  }
}

TEST(JournalLine, NonUtf8PathCannotBeEncoded) {
  // The byte 0xff occurs nowhere in valid UTF-8. The encoder returns an error and puts no
  // replacement character in its place, which would name a different file.
  auto text = encode_line({1, LineState::Intent, CreatedDir{"/d/\xff"}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

struct ReadCase {
  std::string name;
  std::string text;
  bool accepted;
};

// The reader is lenient about key order, unknown keys, surrounding white space and absent optional
// values, and strict about the rest. A repeated known key is refused even when each value is valid
// alone. Numbers are not wrapped: 18446744073709551615 is the largest seq taken, and one more is
// an error and not 0.
TEST(JournalLine, ReaderAcceptsAndRejects) {
  const std::vector<ReadCase> cases = {
      {"keys in another order and an unknown key",
       R"({"extra":[1,{"x":2}],"action":{"stash":"/s/1","path":"/p","action":"overwrote"},"state":"done","seq":1})", true},
      {"null action", R"({"seq":7,"state":"done","action":null})", true},
      {"white space around and carriage return", " \t{\"seq\":1,\"state\":\"intent\"} \r", true},
      {"mtime and hash absent", R"({"seq":1,"state":"done","action":{"action":"created_file","path":"/p","size":0}})", true},
      {"largest seq", R"({"seq":18446744073709551615,"state":"done"})", true},
      {"unknown state", R"({"seq":1,"state":"maybe"})", false},
      {"no state", R"({"seq":1})", false},
      {"no seq", R"({"state":"done"})", false},
      {"text after the value", R"({"seq":1,"state":"done"} x)", false},
      {"a second value", R"({"seq":1,"state":"done"}{})", false},
      {"repeated top key", R"({"seq":1,"seq":2,"state":"done"})", false},
      {"repeated action field", R"({"seq":1,"state":"done","action":{"action":"created_dir","path":"/a","path":"/b"}})", false},
      {"negative seq", R"({"seq":-1,"state":"done"})", false},
      {"seq over 64 bits", R"({"seq":18446744073709551616,"state":"done"})", false},
      {"fractional seq", R"({"seq":1.5,"state":"done"})", false},
      {"unknown tag", R"({"seq":1,"state":"done","action":{"action":"moved","path":"/p"}})", false},
      {"missing tag", R"({"seq":1,"state":"done","action":{"path":"/p"}})", false},
      {"overwrote without stash", R"({"seq":1,"state":"done","action":{"action":"overwrote","path":"/p"}})", false},
      {"link without target", R"({"seq":1,"state":"done","action":{"action":"created_link","path":"/p"}})", false},
      {"file without size", R"({"seq":1,"state":"done","action":{"action":"created_file","path":"/p"}})", false},
      {"mtime past 64 bits", R"({"seq":1,"state":"done","action":{"action":"created_file","path":"/p","size":0,"mtime":9223372036854775808}})", false},
      {"path not a text", R"({"seq":1,"state":"done","action":{"action":"created_dir","path":1}})", false},
      {"an array", R"([1,"done"])", false},
      {"not UTF-8", "{\"seq\":1,\"state\":\"done\",\"x\":\"\xff\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = read_line(c.text);
    // error() is read only when there is no value, since it may not be called on a result that
    // holds one.
    EXPECT_EQ(line.has_value(), c.accepted) << (line ? "" : line.error());
  }
  // The first two cases are used again by index, so a new case must not be put before them.
  auto reordered = read_line(cases[0].text);
  ASSERT_TRUE(reordered);
  EXPECT_EQ(*reordered, (Line{1, LineState::Done, Overwrote{"/p", "/s/1"}}));
  auto bare = read_line(cases[1].text);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->action.has_value());
}

// Seconds and nanoseconds are joined as seconds * 1e9 + nanoseconds, with nullopt where that does
// not fit. Half a second before 1970 arrives as -1 s and 500,000,000 ns, giving -500,000,000. The
// largest time accepted is 9,223,372,036 s and 854,775,807 ns, which is 2^63 - 1.
TEST(JournalLine, NanosecondsOfKernelTimes) {
  EXPECT_EQ(nanoseconds_of(-1, 500'000'000), -500'000'000);
  EXPECT_EQ(nanoseconds_of(1, 2), 1'000'000'002);
  EXPECT_EQ(nanoseconds_of(9'223'372'036, 854'775'807), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(nanoseconds_of(9'223'372'036, 854'775'808), std::nullopt);
  // The sum would just fit, but -9,223,372,037 s in nanoseconds is already below the 64-bit
  // minimum before the rest is added; nullopt is the pinned answer.
  EXPECT_EQ(nanoseconds_of(-9'223'372'037, 145'224'192), std::nullopt);  // exactly -2^63
}

TEST_F(JournalTest, FileStateReadsNegativeTimesAndTheLinkItself) {
  fs::create_directories(dir.path());
  write_text(dir / "old", "abc");
  set_mtime(dir / "old", -2 * 1'000'000'000LL);
  fs::create_symlink("old", dir / "link");
  auto state = file_state(dir / "old");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size, 3U);
  EXPECT_EQ(state->mtime, -2'000'000'000);
  auto link = file_state(dir / "link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->size, 3U);  // the link's own length: its target text "old"
  // The file "abc" and the link text "old" are both 3 bytes long, so the size cannot show whether
  // the link was followed; the inode can.
  EXPECT_NE(link->ino, state->ino);
  EXPECT_FALSE(file_state(dir / "missing"));
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(JournalTest, SequenceNumbersAndFailedIntents) {
  auto journal = begin("op");
  auto first = journal.intent(CreatedDir{"/d/a"});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1U);
  ASSERT_TRUE(journal.write_line({*first, LineState::Done, CreatedDir{"/d/a"}}));
  // Taken before the intent that fails, to show that it leaves not even part of a line in the
  // file.
  const auto before = read_text(journal_file("op"));
  auto failed = journal.intent(CreatedDir{"/d/\xff"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_text(journal_file("op")), before);
  auto third = journal.intent(CreatedDir{"/d/b"});
  ASSERT_TRUE(third);
  // The failed intent used up number 2. Numbers may therefore have gaps, but none is given out
  // twice.
  EXPECT_EQ(*third, 3U);
  // close writes a done line that carries only the number; the action is to be found in the intent
  // with the same seq.
  ASSERT_TRUE(journal.close(*third));
  EXPECT_EQ(lines_of(journal_file("op")),
            (std::vector<std::string>{
                R"({"seq":1,"state":"intent","action":{"action":"created_dir","path":"/d/a"}})",
                R"({"seq":1,"state":"done","action":{"action":"created_dir","path":"/d/a"}})",
                R"({"seq":3,"state":"intent","action":{"action":"created_dir","path":"/d/b"}})",
                R"({"seq":3,"state":"done"})"}));
}

TEST_F(JournalTest, RecordCreatedJournalsStateAndIdentity) {
  auto journal = begin("op");
  write_text(dir / "vol", "12345");
  set_mtime(dir / "vol", 3'000'000'007);
  // Called once the file exists, so size, time, device and inode are known at once and both lines
  // carry the same full action. No hash is recorded. The call's result is judged from the file
  // alone.
  journal.record_created(dir / "vol");
  const auto state = file_state(dir / "vol");
  ASSERT_TRUE(state);
  const Action expected = CreatedFile{dir / "vol", 5, 3'000'000'007, std::nullopt, state->dev, state->ino};
  auto lines = lines_of(journal_file("op"));
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(read_line(lines[0]).value(), (Line{1, LineState::Intent, expected}));
  EXPECT_EQ(read_line(lines[1]).value(), (Line{1, LineState::Done, expected}));
}

TEST_F(JournalTest, FoldersAndFileArePrivate) {
  auto journal = begin("op");
  EXPECT_EQ(mode_of(undo), "700");
  EXPECT_EQ(mode_of(undo / "op"), "700");
  EXPECT_EQ(mode_of(undo / "op" / "stash"), "700");
  EXPECT_EQ(mode_of(journal_file("op")), "600");
  // A second opinion from the stat tool, left out when the command cannot be run.
  if (auto out = sys::testing::command_output("stat -c %a " + sys::testing::shell_quote(journal_file("op")))) {
    EXPECT_EQ(*out, "600\n");
  }
}

TEST_F(JournalTest, SecondBeginWithOneNameFails) {
  settings.depth = 3;
  auto journal = begin("op");
  // Called directly because the fixture's helper would turn the expected error into an exception.
  // The first journal is still open here.
  auto again = Journal::begin(undo, settings, "op", kNow);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, std::errc::file_exists);
}

// This overload takes its folder from an Env; when none is set it returns an error and begins no
// journal.
TEST(JournalBegin, UnsetUndoFolderFails) {
  auto env = Env::create(testing::registry_in(), "0");
  env.undo_dir.reset();
  auto journal = Journal::begin(env, "op");
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error().message(), "тека скасування не задана");
}

// ---------------------------------------------------------------------------------------------
// Pruning

struct PruneCase {
  std::string name;
  // Counts the new journal too: 3 leaves room for two older ones. The new journal stays even at 0.
  std::uint32_t depth;
  // 0 switches the age limit off, leaving position alone to decide.
  std::uint32_t retention_days;
  std::int64_t oldest_age_ns;             // the age of folder "20260101" (the oldest)
  std::vector<std::string> survivors;     // besides the new journal and the plain entries
};

class JournalPrune : public JournalTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(JournalPrune, KeepsByPositionAndAge) {
  const auto& c = GetParam();
  settings.depth = c.depth;
  settings.retention_days = c.retention_days;
  fs::create_directories(undo);
  // Bare folders with no journal file inside: they are pruned like any other journal.
  for (const char* name : {"20260101", "20260102", "20260103"}) fs::create_directory(undo / name);
  // Neither this file nor the link below is a real folder, so both must survive in every case,
  // whatever the depth.
  write_text(undo / "00plain", "x");
  fs::create_directory_symlink("20260101", undo / "00link");
  set_mtime(undo / "20260101", kNow - c.oldest_age_ns);
  set_mtime(undo / "20260102", kNow - kDayNs);
  // Its age is negative, which must not be taken for a very large one.
  set_mtime(undo / "20260103", kNow + kDayNs);  // in the future: position alone
  auto journal = begin_changing("20260104");
  auto expected = c.survivors;
  for (const char* always : {"00link", "00plain", "20260104"}) expected.emplace_back(always);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in_undo(), expected);
}

// The new journal takes one place. At depth 3 the two newest fill the rest, so 20260101 goes
// although it is one day old. At depth 4 position spares all three and age decides: exactly 7 days
// stays, 1 ns more goes. With retention 0 even 700 days is no reason to remove it.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalPrune,
    ::testing::Values(PruneCase{"depth 0", 0, 7, kDayNs, {}},
                      PruneCase{"depth 1", 1, 7, kDayNs, {}},
                      PruneCase{"depth 3 keeps the two newest", 3, 7, kDayNs, {"20260102", "20260103"}},
                      PruneCase{"depth 4 exactly seven days old", 4, 7, 7 * kDayNs,
                                {"20260101", "20260102", "20260103"}},
                      PruneCase{"depth 4 seven days and 1 ns old", 4, 7, 7 * kDayNs + 1, {"20260102", "20260103"}},
                      PruneCase{"depth 4 retention 0", 4, 0, 700 * kDayNs, {"20260101", "20260102", "20260103"}}),
    [](const auto& param_info) { return sys::testing::case_name(param_info.param.name); });

// A run that changes nothing (a retry whose every file is skipped) must not cost the undo of the
// last real change: older journals stay until a change is done, and a journal ended without any
// intent goes. One whose intent never got its done line may have changed something: it stays.
TEST_F(JournalTest, OlderJournalsStayUntilAChangeIsDone) {
  { auto earlier = begin_changing("20260101"); }
  {
    auto idle = begin("20260102");
    EXPECT_EQ(names_in_undo(), (std::vector<std::string>{"20260101", "20260102"}));
    // The folder is looked for only after this block, when end has run and the journal is
    // destroyed; the test fixes the outcome, not which of the two removes it.
    ASSERT_TRUE(idle.end());
  }
  EXPECT_EQ(names_in_undo(), (std::vector<std::string>{"20260101"}));
  {
    auto unfinished = begin("20260103");
    // Dropped without a done line. The journal stays for now, but its running mark goes with the
    // object, so it has no lasting protection from a later prune.
    ASSERT_TRUE(unfinished.intent(CreatedDir{dir / "never"}));
  }
  EXPECT_EQ(names_in_undo(), (std::vector<std::string>{"20260101", "20260103"}));
  {
    auto changing = begin("20260104");
    EXPECT_EQ(names_in_undo().size(), 3U);
    const CreatedDir made{dir / "made"};
    auto seq = changing.intent(made);
    ASSERT_TRUE(seq);
    EXPECT_EQ(names_in_undo().size(), 3U) << "an intent alone changed nothing yet";
    // Older journals are removed within this call, since the list is read while the journal is
    // still open. At depth 1 both 20260101 and the unfinished 20260103 go.
    ASSERT_TRUE(changing.write_line(Line{*seq, LineState::Done, made}));
    EXPECT_EQ(names_in_undo(), (std::vector<std::string>{"20260104"}));
  }
}

TEST_F(JournalTest, JournalInUseSurvivesPruningUntilItsWriterEnds) {
  fs::create_directories(undo);
  // The first pipe tells the parent that the child's journal is open; the second keeps the child
  // waiting, and the journal in use, until the parent has tried to prune it.
  std::array<int, 2> ready{};
  std::array<int, 2> finish{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  ASSERT_EQ(::pipe(finish.data()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through the pipe because a failed gtest assertion here would not reach the
    // parent. It leaves by _exit, which runs no destructors, so its journal is dropped as by a
    // killed process: only the kernel closes its files.
    auto journal = Journal::begin(undo, settings, "20260101", kNow);
    const char flag = journal ? 'y' : 'n';
    (void)::write(ready[1], &flag, 1);
    char ignored = 0;
    (void)::read(finish[0], &ignored, 1);
    ::_exit(0);
  }
  char flag = 0;
  ASSERT_EQ(::read(ready[0], &flag, 1), 1);
  ASSERT_EQ(flag, 'y');
  { auto second = begin_changing("20260102"); }
  // Depth is 1 and 20260102 has made a change, so only being in use keeps this journal.
  EXPECT_TRUE(fs::exists(journal_file("20260101")));
  (void)::write(finish[1], "x", 1);
  int status = 0;
  // Waits until the child is gone and its files are closed; without this the next prune could
  // still find the journal in use.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
  // The abandoned journal holds no intent, so nothing in it is left to take back and it can now be
  // pruned together with 20260102.
  auto third = begin_changing("20260103");
  EXPECT_EQ(names_in_undo(), (std::vector<std::string>{"20260103"}));
}

// ---------------------------------------------------------------------------------------------
// Several writers, one flush for many lines

// Each flush notes how many bytes of the journal existed when it began; each line notes, on the
// thread that wrote it and before its call returns, the flushes finished by then.
TEST_F(JournalTest, ManyWritersShareFlushesAndNoLineReturnsBeforeAFlushCoversIt) {
  // Guards finished and seen_by, which the two seams touch from several threads. They are read
  // without it further down, after the writers have been joined.
  std::mutex mutex;
  std::vector<off_t> finished;                            // bytes covered by each finished flush
  std::map<std::uint64_t, std::vector<off_t>> seen_by;    // per intent: the flushes finished before it returned
  Seams seams;
  seams.sync = [&](int fd) {
    // The size is taken before the flush starts. Taken afterwards, it would credit the flush with
    // lines that were appended while it ran.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::error_code(errno, std::generic_category());
    // Makes each flush slow enough for other writers to queue lines meanwhile, which the next
    // flush can then cover together.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (::fdatasync(fd) != 0) return std::error_code(errno, std::generic_category());
    const std::lock_guard lock(mutex);
    finished.push_back(st.st_size);
    return std::error_code();
  };
  seams.at_point = [&](Point point, std::uint64_t seq) {
    if (point != Point::AfterLine) return;
    const std::lock_guard lock(mutex);
    // Copies the list as it stands now, so a flush that finishes after this writer returns cannot
    // be counted in its favour.
    seen_by[seq] = finished;
  };
  constexpr int kThreads = 12;
  constexpr int kLines = 25;
  {
    auto journal = begin("op", std::move(seams));
    // Declared after the journal and so destroyed first: the jthreads join before the journal goes
    // away, and both are gone before the file is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&journal, t] {
        for (int i = 0; i < kLines; ++i) {
          EXPECT_TRUE(journal.intent(CreatedDir{"/d/" + std::to_string(t) + "/" + std::to_string(i)}));
        }
      });
    }
  }
  // Where each intent line ends in the file.
  std::map<std::uint64_t, off_t> line_end;
  off_t at = 0;
  for (const auto& text : lines_of(journal_file("op"))) {
    // The added 1 is the newline that getline removed, so at is the offset just past this line.
    // Every line moves it on, though only intents are recorded.
    at += static_cast<off_t>(text.size() + 1);
    auto line = read_line(text);
    ASSERT_TRUE(line) << text;
    if (line->state == LineState::Intent) line_end[line->seq] = at;
  }
  // The map is keyed by number, so 300 entries for 12 threads of 25 lines also shows that no
  // number was used twice.
  ASSERT_EQ(line_end.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& [seq, end] : line_end) {
    const auto& flushes = seen_by[seq];
    // A flush covers the line only if the file already reached the line's end when that flush
    // began.
    EXPECT_TRUE(std::any_of(flushes.begin(), flushes.end(), [end = end](off_t covered) { return covered >= end; }))
        << "line " << seq << " returned before a flush covered it";
  }
  // Numbers follow the order of the lines in the file.
  std::uint64_t previous = 0;
  for (const auto& [seq, end] : line_end) {
    EXPECT_GT(seq, previous);
    previous = seq;
  }
  // A flush for each line would make 300; fewer than 150 shows that one flush often served several
  // writers.
  EXPECT_LT(finished.size(), line_end.size() / 2) << "the writers did not share their flushes";
}

// Seams whose journal flush only counts.
Seams counting_flushes(std::atomic<int>& flushes) {
  Seams seams;
  // Holds a reference to the caller's counter, which must therefore be declared before the journal
  // so that it outlives it.
  seams.sync = [&flushes](int) {
    ++flushes;
    return std::error_code();
  };
  return seams;
}

TEST_F(JournalTest, ALoneWriterFlushesEachLineOnce) {
  std::atomic<int> flushes{0};
  auto journal = begin("op", counting_flushes(flushes));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(journal.intent(CreatedDir{"/d/" + std::to_string(i)}));
  // With no other writer to share with, each intent waits for a flush of its own. The count also
  // shows that begin makes no call to this seam.
  EXPECT_EQ(flushes.load(), 5);
}

// A caller about to flush the whole file system can spare the journal a flush of its own.
// before_file_system_flush puts the waiting lines on the file and returns a callback; once the
// flush is over, calling it marks exactly those lines as flushed, and await_line then returns for
// them at once.
TEST_F(JournalTest, AFlushOfItsFileSystemCoversTheLinesWrittenBeforeIt) {
  std::atomic<int> flushes{0};
  auto journal = begin("op", counting_flushes(flushes));
  const auto device = sys::status_of(journal_file("op"))->dev;
  const auto line = [&](const char* path) { return journal.append_line(Line{0, LineState::Intent, CreatedDir{path}}); };
  const auto a = line("/d/a");
  const auto b = line("/d/b");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(journal.before_file_system_flush(device + 1)) << "another file system covers nothing";
  const auto covered = journal.before_file_system_flush(device);
  ASSERT_TRUE(covered);
  // On the file before the flush begins; a line appended meanwhile is not covered.
  EXPECT_EQ(lines_of(journal_file("op")).size(), 2U);
  // Appended after the callback was obtained, so the callback must not vouch for it even though it
  // runs later.
  const auto c = line("/d/c");
  ASSERT_TRUE(c);
  covered();
  EXPECT_TRUE(journal.await_line(*a));
  EXPECT_TRUE(journal.await_line(*b));
  EXPECT_EQ(flushes.load(), 0);
  // The first line without cover, so this wait writes it and makes the one flush counted below.
  EXPECT_TRUE(journal.await_line(*c));
  EXPECT_EQ(flushes.load(), 1);
  EXPECT_EQ(lines_of(journal_file("op")).size(), 3U);
}

// For a change a restart undoes by itself the line need only be on the file: each wait returns
// once its own line is there, whoever wrote it, and none flushes.
TEST_F(JournalTest, AWaitForALineToBeWrittenReturnsOnceItIsOnTheFile) {
  std::atomic<int> flushes{0};
  auto journal = begin("op", counting_flushes(flushes));
  const auto line = [&](const char* path) { return journal.append_line(Line{0, LineState::Intent, CreatedDir{path}}); };
  const auto a = line("/d/a");
  const auto b = line("/d/b");
  ASSERT_TRUE(a && b);
  // append_line only queues: nothing reaches the file until someone waits.
  EXPECT_TRUE(lines_of(journal_file("op")).empty());
  // Waiting for the second line writes the first as well, in the order they were appended.
  EXPECT_TRUE(journal.await_written(*b));
  EXPECT_EQ(lines_of(journal_file("op")).size(), 2U);
  const auto c = line("/d/c");
  ASSERT_TRUE(c);
  EXPECT_TRUE(journal.await_written(*a));  // written with b's
  EXPECT_TRUE(journal.await_written(*c));
  EXPECT_EQ(lines_of(journal_file("op")).size(), 3U);
  EXPECT_EQ(flushes.load(), 0);
}

TEST_F(JournalTest, AFailedFlushFailsTheLinesItCovered) {
  Seams seams;
  // The count lives inside the lambda, hence mutable, and moves into the journal with it. A lone
  // writer flushes once for each line, so the second call belongs to /d/b.
  seams.sync = [calls = 0](int) mutable {
    return ++calls == 2 ? std::make_error_code(std::errc::io_error) : std::error_code();
  };
  auto journal = begin("op", std::move(seams));
  EXPECT_TRUE(journal.intent(CreatedDir{"/d/a"}));
  auto failed = journal.intent(CreatedDir{"/d/b"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::errc::io_error);
  // The error belongs to the lines of that flush only; the journal goes on working afterwards.
  EXPECT_TRUE(journal.intent(CreatedDir{"/d/c"}));
}

// ---------------------------------------------------------------------------------------------
// The end line, and journals of runs that did not end

TEST_F(JournalTest, TheRunningMarkLivesAsLongAsTheRun) {
  {
    auto journal = begin("op");
    EXPECT_TRUE(fs::exists(undo / "op" / "running"));
    ASSERT_TRUE(journal.intent(CreatedDir{"/d/a"}));
    // end takes the mark away while the journal object is still alive; the block below shows that
    // destroying a journal without calling end does so too.
    ASSERT_TRUE(journal.end());
    EXPECT_FALSE(fs::exists(undo / "op" / "running"));
  }
  {
    auto dropped = begin("other");
    EXPECT_TRUE(fs::exists(undo / "other" / "running"));
  }
  EXPECT_FALSE(fs::exists(undo / "other" / "running"));
  // The journal's lines are as they were: the mark is no line.
  EXPECT_EQ(lines_of(journal_file("other")).size(), 0U);
}

struct LeftCase {
  std::string name;
  bool mark;  // the running mark is still there
  std::vector<std::string> lines;
  // The verdict expected of interrupted, which also decides whether the folder survives pruning.
  bool interrupted;
};

class JournalLeftOpen : public JournalTest, public ::testing::WithParamInterface<LeftCase> {};

// A journal whose run was killed keeps its folder until its changes are taken back, whatever
// the depth; a finished, undone or empty one is pruned as before, and so is one of a version
// that left no mark.
TEST_P(JournalLeftOpen, IsNeverPrunedWhileItsChangesAreOpen) {
  // Builds the folder by hand, as a dead process would have left it, and then asks for the verdict
  // in three ways: for the one journal, in the list of interrupted ones, and by whether a later
  // change prunes it. At depth 1 nothing else would save it.
  const auto& c = GetParam();
  fs::create_directories(undo / "20260101");
  std::string text;
  for (const auto& line : c.lines) text += line + "\n";
  write_text(journal_file("20260101"), text);
  // An empty file is enough, since its presence is what counts.
  if (c.mark) write_text(undo / "20260101" / "running", "");
  EXPECT_EQ(interrupted(undo / "20260101", settings), c.interrupted);
  EXPECT_EQ(interrupted_journals(undo, settings).size(), c.interrupted ? 1U : 0U);
  { auto next = begin_changing("20260102"); }
  EXPECT_EQ(fs::exists(undo / "20260101"), c.interrupted);
}

// An intent without its done line: the change may or may not have happened, so it counts as open.
const std::string kIntentLine = R"({"seq":1,"state":"intent","action":{"action":"created_dir","path":"/d/a"}})";

// A journal is interrupted only when the mark is there, an intent was written and no undone marker
// follows. Taking away any one of the three makes it prunable, and a broken last line does not
// hide the intent before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalLeftOpen,
    ::testing::Values(LeftCase{"killed after an intent", true, {kIntentLine}, true},
                      LeftCase{"killed in the middle of a line", true, {kIntentLine, R"({"seq":1,"sta)"}, true},
                      LeftCase{"ended", false, {kIntentLine}, false},
                      LeftCase{"undone", true, {kIntentLine, R"({"seq":0,"state":"undone"})"}, false},
                      LeftCase{"killed before any change", true, {}, false}),
    [](const auto& param_info) { return sys::testing::case_name(param_info.param.name); });

// ---------------------------------------------------------------------------------------------
// Stashing

TEST_F(JournalTest, StashMovesTheFileUnderItsNumber) {
  auto journal = begin("op");
  // Uses up the numbers 1 to 4, so the stash gets 5, and the stashed file is named after that
  // number.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(journal.intent(CreatedDir{"/d/" + std::to_string(i)}));
  write_text(dir / "old.txt", "hello", 0640);
  auto stashed = journal.stash(dir / "old.txt");
  EXPECT_EQ(stashed.outcome, StashOutcome::Journalled);
  EXPECT_EQ(stashed.stash_path, undo / "op" / "stash" / "5");
  EXPECT_FALSE(fs::exists(dir / "old.txt"));
  EXPECT_EQ(read_text(undo / "op" / "stash" / "5"), "hello");
  // These are bytes, the length of "hello"; that the sequence number is also 5 is a coincidence.
  EXPECT_EQ(journal.stashed(), 5U);
  auto lines = lines_of(journal_file("op"));
  ASSERT_EQ(lines.size(), 6U);
  // The intent goes out before the move with an empty stash; only the done line says where the
  // file went.
  EXPECT_EQ(read_line(lines[4]).value(), (Line{5, LineState::Intent, Overwrote{dir / "old.txt", ""}}));
  EXPECT_EQ(read_line(lines[5]).value(), (Line{5, LineState::Done, Overwrote{dir / "old.txt", stashed.stash_path}}));
}

struct LimitCase {
  std::string name;
  std::uint64_t stash_max;
  StashOutcome outcome;
  // 2 for an intent and its done line, 0 when the limit refuses the file: the size is checked
  // before anything is journalled.
  std::size_t lines;
};

class JournalStashLimit : public JournalTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(JournalStashLimit, CountsWhatIsAlreadyStashed) {
  settings.stash_max = GetParam().stash_max;
  auto journal = begin("op");
  // Stands for 6 bytes stashed earlier. The 4 bytes of "four" bring the total to 10, which a limit
  // of 10 still allows and a limit of 9 does not.
  journal.add_stashed(6);
  write_text(dir / "f", "four");
  EXPECT_EQ(journal.stash(dir / "f").outcome, GetParam().outcome);
  EXPECT_EQ(lines_of(journal_file("op")).size(), GetParam().lines);
  EXPECT_EQ(fs::exists(dir / "f"), GetParam().outcome == StashOutcome::NotMoved);
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalStashLimit,
                         ::testing::Values(LimitCase{"exactly the limit", 10, StashOutcome::Journalled, 2},
                                           LimitCase{"one byte over", 9, StashOutcome::NotMoved, 0}),
                         [](const auto& param_info) { return sys::testing::case_name(param_info.param.name); });

TEST_F(JournalTest, StashOfMissingPathLeavesABareIntent) {
  auto journal = begin("op");
  // Here the intent is written before the move is found to be impossible, so it stays in the file
  // without a done line. A refusal by the size limit leaves no line at all.
  auto stashed = journal.stash(dir / "missing");
  EXPECT_EQ(stashed.outcome, StashOutcome::NotMoved);
  EXPECT_TRUE(stashed.stash_path.empty());
  EXPECT_EQ(lines_of(journal_file("op")),
            (std::vector<std::string>{R"({"seq":1,"state":"intent","action":{"action":"overwrote","path":")" +
                                      (dir / "missing").string() + R"(","stash":""}})"}));
}

TEST_F(JournalTest, NonUtf8PathIsNotStashed) {
  auto journal = begin("op");
  // Linux allows any byte in a name except '/' and NUL, so such a file can exist although its path
  // cannot be written as JSON.
  write_text(dir / "a\xff", "data");
  EXPECT_EQ(journal.stash(dir / "a\xff").outcome, StashOutcome::NotMoved);
  EXPECT_EQ(read_text(dir / "a\xff"), "data");
  EXPECT_EQ(read_text(journal_file("op")), "");
  // The refused stash used up number 1, just as a failed intent does, though no line was written.
  EXPECT_EQ(journal.seq(), 1U);
}

TEST_F(JournalTest, FailedDoneLineStillReportsTheStashedFile) {
  Seams seams;
  // Lets the intent through and fails only the done line, so the error comes when the file has
  // already been moved.
  seams.fail_line = [](const Line& line) {
    return line.state == LineState::Done ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
  };
  std::vector<std::pair<Point, std::uint64_t>> points;
  seams.at_point = [&points](Point point, std::uint64_t seq) { points.emplace_back(point, seq); };
  auto journal = begin("op", std::move(seams));
  write_text(dir / "f", "keep me");
  auto stashed = journal.stash(dir / "f");
  // An outcome of its own, because the original path is already empty: the caller must still be
  // told where the file is.
  EXPECT_EQ(stashed.outcome, StashOutcome::MovedNotJournalled);
  EXPECT_EQ(read_text(stashed.stash_path), "keep me");
  EXPECT_EQ(lines_of(journal_file("op")).size(), 1U);
  // The last BeforeLine has no AfterLine since that line failed. The order also shows that the
  // intent is finished before the move begins.
  EXPECT_EQ(points, (std::vector<std::pair<Point, std::uint64_t>>{
                        {Point::BeforeLine, 1}, {Point::AfterLine, 1}, {Point::BeforeMove, 1},
                        {Point::AfterMove, 1}, {Point::BeforeLine, 1}}));
}

// Stashing across file systems copies through the confined folder: the copy is created
// private, then takes the original's bits.
TEST_F(JournalTest, StashByCopyKeepsContentAndPermissions) {
  const fs::path shm = "/dev/shm";
  struct stat a {}, b {};
  // A rename cannot cross file systems, so the copying path is reached only when the two folders
  // are on different devices.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system beside the test folder";
  // mkdtemp writes the name it chose over the six X's in this very buffer, which is why the path
  // is taken from it only afterwards.
  std::string pattern = (shm / "kx-journal-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path other = pattern;
  // Only the undo folder moves to the other file system; the files to stash stay in dir.
  undo = other / "undo";
  // TempDir does not cover this folder. The destructor also runs when an ASSERT returns early, and
  // being declared before the journal it removes the folder only after the journal is destroyed.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { std::error_code ignored; fs::remove_all(path, ignored); }
  } cleanup{other};
  auto journal = begin("op");
  std::string content(100'000, 'x');
  // The letters repeat every 26 bytes and 4096 is not a multiple of 26, so blocks of that size
  // that were swapped or written twice would show up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  write_text(dir / "secret", content, 0600);
  auto stashed = journal.stash(dir / "secret");
  ASSERT_EQ(stashed.outcome, StashOutcome::Journalled);
  EXPECT_FALSE(fs::exists(dir / "secret"));
  EXPECT_EQ(read_text(stashed.stash_path), content);
  EXPECT_EQ(mode_of(stashed.stash_path), "600");
  if (sys::testing::have_tool("b3sum")) {
    write_text(dir / "reference", content, 0600);
    const auto digest = [](const fs::path& path) {
      auto out = sys::testing::command_output("b3sum --no-names " + sys::testing::shell_quote(path.string()));
      // The path is part of the fallback text, so two failed runs give different values and cannot
      // pass as equal digests.
      return out.value_or("b3sum failed for " + path.string());
    };
    EXPECT_EQ(digest(stashed.stash_path), digest(dir / "reference"));
  }
  // A second mode shows that the copy takes its bits from the source and does not simply stay
  // private.
  write_text(dir / "shared", "public", 0644);
  auto second = journal.stash(dir / "shared");
  ASSERT_EQ(second.outcome, StashOutcome::Journalled);
  EXPECT_EQ(mode_of(second.stash_path), "644");
}

// ---------------------------------------------------------------------------------------------
// System calls of one stash, watched by strace: the subject below runs only inside the traced
// child that the watching test starts.

constexpr const char* kTracedDirVariable = "KX_JOURNAL_TRACED_DIR";

TEST(JournalTraced, Subject) {
  // Set by the strace test below; in an ordinary run it is absent and the test is skipped.
  const char* traced = std::getenv(kTracedDirVariable);
  if (traced == nullptr) GTEST_SKIP() << "runs only under the strace test";
  const fs::path base = traced;
  Settings settings{"journal.jsonl", "stash", 1, 1 << 20, 7};
  write_text(base / "renamed", "by rename");
  write_text(base / "copied", "by copy", 0600);
  // The undo folder lies beside the files, so this stash can be a plain rename. It has to come
  // before the copying one, because the watching test takes what follows the rename in the trace
  // to be the second stash.
  auto same = Journal::begin(base / "undo", settings, "op", kNow);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->stash(base / "renamed").outcome, StashOutcome::Journalled);
  // The same folder name under /dev/shm as the watching test creates, so that its cleanup removes
  // this one too.
  auto other = Journal::begin("/dev/shm" / base.filename() / "undo", settings, "op", kNow);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->stash(base / "copied").outcome, StashOutcome::Journalled);
}

// The flush and rename calls of a trace, in order, each with its line.
std::vector<std::pair<std::string, std::string>> sync_calls(const std::vector<std::string>& trace) {
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& line : trace) {
    // The opening parenthesis ties the match to a call. "fsync(" does not occur inside
    // "fdatasync(", so no line is counted twice; the parenthesis is cut off again when the name is
    // stored.
    for (const char* name : {"fdatasync(", "fsync(", "renameat2("}) {
      if (line.find(name) != std::string::npos) calls.emplace_back(std::string(name, std::strlen(name) - 1), line);
    }
  }
  return calls;
}

TEST(JournalStrace, OneStashFlushesLinesAndFoldersInOrder) {
  if (!sys::testing::have_tool("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  // Named after the temporary folder because the traced child, which is given only that folder's
  // path, derives this one from it.
  const fs::path shm = fs::path("/dev/shm") / dir.path().filename();
  fs::create_directories(shm);
  struct Cleanup {
    fs::path path;
    ~Cleanup() { std::error_code ignored; fs::remove_all(path, ignored); }
  } cleanup{shm};
  const auto log = dir / "trace.log";
  // The leak checker cannot run under a tracer; leaks are the sanitizer run's business.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(kTracedDirVariable) + "=" + sys::testing::shell_quote(dir.path().string()) +
                              " strace -f -o " + sys::testing::shell_quote(log.string()) +
                              " -e trace=fdatasync,fsync,renameat2,flock,openat,open " +
                              sys::testing::shell_quote(fs::read_symlink("/proc/self/exe").string()) +
                              " --gtest_filter=JournalTraced.Subject >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(log))
    GTEST_SKIP() << "strace cannot trace here (ptrace not permitted?)";
  const auto trace = lines_of(log);
  const auto calls = sync_calls(trace);
  // The quotes are part of the search: strace prints path arguments in them, so this finds the
  // call given the bare name, relative to an open folder, and not one given a full path.
  const auto renamed = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
    return call.first == "renameat2" && call.second.find("\"renamed\"") != std::string::npos;
  });
  ASSERT_NE(renamed, calls.end()) << "no rename of the stashed file";
  ASSERT_NE(renamed, calls.begin());
  // The loop below reads one call before the rename and three after it; these checks keep the
  // iterators within the list.
  ASSERT_GE(calls.end() - renamed, 4);
  // With this flag the rename fails if the target already exists, so an earlier stashed file is
  // not replaced.
  EXPECT_NE(renamed->second.find("RENAME_NOREPLACE"), std::string::npos) << renamed->second;
  // The intent is flushed, then the move, both folders, and only then the done line.
  std::vector<std::string> around;
  for (auto it = renamed - 1; it != renamed + 4; ++it) around.push_back(it->first);
  EXPECT_EQ(around, (std::vector<std::string>{"fdatasync", "renameat2", "fsync", "fsync", "fdatasync"}));
  // The copy across file systems (after the first stash) never opens the source by its full path.
  const auto full = (dir / "copied").string();
  // The search starts at the first stash because the child itself created the file earlier through
  // its full path, and that open would match.
  const auto first_stash = std::find(trace.begin(), trace.end(), renamed->second);
  for (auto line = first_stash; line != trace.end(); ++line) {
    // Matches open and openat alike.
    if (line->find("open") != std::string::npos) {
      EXPECT_EQ(line->find("\"" + full + "\""), std::string::npos) << *line;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "copied"));
  // Two journals are begun in the child, and each takes two exclusive locks, hence at least 4.
  const auto locks = std::count_if(trace.begin(), trace.end(), [](const std::string& line) {
    return line.find("flock(") != std::string::npos && line.find("LOCK_EX") != std::string::npos;
  });
  EXPECT_GE(locks, 4) << "each begin locks the undo folder and its journal";
}

}  // namespace
}  // namespace core_ops::undo
