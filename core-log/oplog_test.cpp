/*
 * Runs the operation log against real files in a temporary directory and reads them back as raw
 * lines or parsed JSON. The fixture supplies a hand-driven clock, a fixed process number and a
 * config, so identifiers, timestamps and whole lines can be compared literally. A typical test
 * opens a log, writes records, finishes or drops it, then compares the file with the returned
 * summary. Clock and config are shared within a test and changed in place, so a change must come
 * before the call it is meant to affect.
 */
#include "core-log/oplog.hpp"

#include "core-log/history.hpp"
#include "core-log/test_support.hpp"
#include "sys/test_support.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <thread>

namespace core_log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::at;
using testing::read_lines;

// The 456 ms end up in the operation identifier. Records are stamped from the clock, which starts
// one millisecond later, so an opening record reads .457Z under an identifier that says 456Z.
const Instant kOpened = at(2024, 3, 5, 7, 8, 1, 456'000'000);
constexpr std::string_view kPassword = "correct horse ☃ battery";
// Made of the opening instant down to the millisecond, the process number 812 given to the
// fixture's LogProcess, and a counter that starts at 0 for that process object.
constexpr std::string_view kOpId = "20240305T070801456Z-812-0";

class OpLogTest : public ::testing::Test {
 protected:
  // Logs held by a test body are already destroyed here, so lines written on drop are covered by
  // the check too. The directory still exists because members go after TearDown.
  void TearDown() override {
    testing::check_written_files(dir.path(), kPassword);
  }

  // The opening instant is passed separately from the clock, which lets a test tell the time in
  // the identifier from the time in the records.
  std::shared_ptr<OpLog> open(std::string_view op = "create", std::string_view actor = "Kestrix 0.3.3",
                              Instant opened = kOpened) {
    return OpLog::open_at(process, config, root, op, actor, opened);
  }

  // A malformed line makes the parser throw, which fails the calling test.
  static nlohmann::ordered_json parse(const std::string& line) {
    return nlohmann::ordered_json::parse(line);
  }

  // Members are initialised in declaration order: root is built from dir, and process takes the
  // clock. Moving either above its source would use an object that does not exist yet.
  sys::testing::TempDir dir;
  fs::path root = dir / "logs";
  std::shared_ptr<testing::ManualClock> clock =
      std::make_shared<testing::ManualClock>(kOpened + 1ms);
  LogProcess process{clock, 812, testing::no_env()};
  LogConfig config = testing::config("en");
};

// Two complete lines are compared as text, which pins key order, spacing and null handling as well
// as the values.
TEST_F(OpLogTest, ReproducesTheExampleLines) {
  const fs::path file = root / "2024-03-05" / (std::string(kOpId) + ".jsonl");
  {
    // The non-ASCII actor is expected back as plain UTF-8, not as an escape sequence.
    auto log = open("create", "…");
    EXPECT_EQ(log->path(), file);
    log->step(LogStep::What, std::nullopt, "ops.scan");
    log->warn(LogStep::What, "a.txt", "warn.meta_partial");
    for (int i = 0; i < 5; ++i) log->step(LogStep::Run, "f", "ops.store");
    // Three entries give processed 3 and 50000 + 2000 + 428 = 52428 bytes.
    log->entry_done(50'000);
    log->entry_done(2'000);
    log->entry_done(428);
    log->subject(fs::path("/tmp/a.kstx"), std::nullopt);
    // Wall time and monotonic time are set separately because they feed different values. The wall
    // time gives "ts", cut to .123, and "ended", which keeps its nanoseconds. The monotonic time
    // gives the duration: 7,667,999,999 ns is cut to 7667 ms, not rounded up to 7668.
    clock->set(at(2024, 3, 5, 7, 8, 9, 123'456'000));
    clock->advance_monotonic(7'667'999'999ns);
    log->finish();
  }
  const auto lines = read_lines(file);
  // One start record, the scan, the warning, five store steps and the summary make nine. Counting
  // entries and naming the subject add no line.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines.front(),
            R"({"ts":"2024-03-05T07:08:01.457Z","op_id":"20240305T070801456Z-812-0","seq":1,"lvl":"info","msg_id":"log.started","msg":"Started: create","actor":"…"})");
  EXPECT_EQ(lines.back(),
            R"({"ts":"2024-03-05T07:08:09.123Z","op_id":"20240305T070801456Z-812-0","seq":9,"lvl":"summary","msg_id":"summary.done","msg":"Done","summary":{"op_id":"20240305T070801456Z-812-0","op":"create","processed":3,"skipped":0,"errors":0,"warnings":1,"bytes":52428,"duration_ms":7667,"fatal":false,"interrupted":false,"log_failures":0,"log_path":")" +
                file.string() +
                R"(","log_error":null,"archive":"/tmp/a.kstx","folder":null,"quiet":false,"cancelled":false,"ended":1709622489123456000}})");
}

TEST_F(OpLogTest, OpensUnderTheLogBaseOnTheDayOfTheClock) {
  // This base resolves from the environment lookup it is handed, so the same config gives a path
  // or none depending on the process used to open the log.
  config.log_base = [this](std::string_view name, const registry::EnvLookup& env)
      -> std::optional<fs::path> {
    if (!env("XDG_STATE_HOME")) return std::nullopt;
    return dir / *env("XDG_STATE_HOME") / name;
  };
  LogProcess with_env(clock, 812, [](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_STATE_HOME") return "state";
    return std::nullopt;
  });
  // No opening instant is passed to OpLog::open, so both the day folder and the identifier must
  // follow the clock.
  clock->set(at(2025, 1, 2, 3, 4, 5));
  auto log = OpLog::open(with_env, config, "create", "a");
  EXPECT_EQ(log->path(), dir / "state/logs/2025-01-02/20250102T030405000Z-812-0.jsonl");

  // The fixture's process has no XDG_STATE_HOME, so the base resolves to nothing. The log still
  // opens, but has no path.
  auto without_base = OpLog::open(process, config, "create", "a");
  EXPECT_EQ(without_base->path(), std::nullopt);
}

TEST_F(OpLogTest, IdentifiersStayUniqueWithinOneMillisecond) {
  auto first = open();
  auto second = open();
  // Takes its instant from the clock, hence 457 instead of 456, yet continues the same counter.
  // The first two logs share an instant and differ in the last number alone, which also keeps
  // their file names apart.
  auto third = OpLog::append_to(process, config, dir / "one.jsonl", "update", "app");
  EXPECT_EQ(first->op_id(), kOpId);
  EXPECT_EQ(second->op_id(), "20240305T070801456Z-812-1");
  EXPECT_EQ(third->op_id(), "20240305T070801457Z-812-2");
  EXPECT_NE(first->path(), second->path());
}

TEST_F(OpLogTest, FilesAndFoldersArePrivateWhateverTheMask) {
  // A zero mask strips no permission bits, so the modes checked below are those the log itself
  // asked for. The mask belongs to the whole process and is put back as soon as both files exist.
  const mode_t previous = ::umask(0);
  auto log = open();
  auto appended = OpLog::append_to(process, config, dir / "update.jsonl", "update", "app");
  ::umask(previous);
  struct stat st {};
  ASSERT_EQ(::stat(log->path()->c_str(), &st), 0);
  // The mask drops the file type from st_mode but keeps the set-id and sticky bits, so a stray one
  // of those would also fail the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir / "update.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const fs::path& folder : {root, root / "2024-03-05"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(OpLogTest, WritesEachKindOfRecordWithItsKeysAndCounters) {
  struct Case {
    std::string_view name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*write)(OpLog&);
    std::string_view expected_tail;  // the line after "seq":2,
    std::uint64_t errors;
    std::uint64_t warnings;
    bool fatal;
  };
  // Step, entry and raw are left out when absent instead of being written as null. A message key
  // the catalogue lacks is used as the message itself, and a fatal record also counts as one
  // error.
  const Case cases[] = {
      {"info without step or entry", [](OpLog& l) { l.step(std::nullopt, std::nullopt, "log.started", {{"op", "x"}}); },
       R"("lvl":"info","msg_id":"log.started","msg":"Started: x"})", 0, 0, false},
      {"warning", [](OpLog& l) { l.warn(LogStep::Deliver, "dir/é.txt", "no.such.key"); },
       R"("lvl":"warn","step":"deliver","entry":"dir/é.txt","msg_id":"no.such.key","msg":"no.such.key"})", 0, 1, false},
      {"error with everything", [](OpLog& l) { l.error(LogStep::Run, "a\"b", "log.raw", {{"label", "io"}}, "EIO\n"); },
       R"("lvl":"error","step":"run","entry":"a\"b","msg_id":"log.raw","msg":"Details: io","raw":"EIO\n"})", 1, 0, false},
      {"fatal never has an entry", [](OpLog& l) { l.fatal(LogStep::Protect, "log.raw", {{"label", "k"}}, "bad"); },
       R"("lvl":"fatal","step":"protect","msg_id":"log.raw","msg":"Details: k","raw":"bad"})", 1, 0, true},
      {"raw", [](OpLog& l) { l.raw(LogStep::How, "spec", "{\"a\":1}"); },
       R"("lvl":"info","step":"how","msg_id":"log.raw","msg":"Details: spec","raw":"{\"a\":1}"})", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = open();
    c.write(*log);
    const auto lines = read_lines(*log->path());
    ASSERT_EQ(lines.size(), 2u);
    // Each round opens another log in the same process, so the identifier's counter moves on and
    // must be read from the log. The timestamp stays fixed because the clock is not advanced.
    const std::string prefix = R"({"ts":"2024-03-05T07:08:01.457Z","op_id":")" + log->op_id() + R"(","seq":2,)";
    EXPECT_EQ(lines[1], prefix + std::string(c.expected_tail));
    const OpSummary summary = log->finish();
    EXPECT_EQ(summary.errors, c.errors);
    EXPECT_EQ(summary.warnings, c.warnings);
    EXPECT_EQ(summary.fatal, c.fatal);
    EXPECT_EQ(summary.msg_id(), c.errors > 0 ? "summary.failed" : "summary.done");
  }
}

TEST_F(OpLogTest, OnlyTheFirstRecordNamesTheActor) {
  auto log = open("extract", "Kestrix 0.3.3");
  // Uses the same message key as the opening record, which shows that the actor depends on being
  // first and not on the key.
  log->step(LogStep::Run, std::nullopt, "log.started", {{"op", "again"}});
  log->finish();
  const auto lines = read_lines(*log->path());
  ASSERT_EQ(lines.size(), 3u);
  const auto first = parse(lines[0]);
  EXPECT_EQ(first["seq"], 1);
  EXPECT_EQ(first["msg_id"], "log.started");
  EXPECT_EQ(first["actor"], "Kestrix 0.3.3");
  EXPECT_FALSE(parse(lines[1]).contains("actor"));
  EXPECT_FALSE(parse(lines[2]).contains("actor"));
}

TEST_F(OpLogTest, WithoutARootEveryLineIsALogFailure) {
  auto log = OpLog::open_at(process, config, std::nullopt, "create", "a", kOpened);
  log->step(LogStep::Run, "e", "ops.store");
  log->warn(LogStep::Run, "e", "ops.store");
  const OpSummary summary = log->finish();
  EXPECT_EQ(summary.log_failures, 3u + 1u);  // three records and the summary line
  EXPECT_EQ(summary.log_path, std::nullopt);
  // Without a root there is no file to try, so the failures are counted but no error text exists.
  EXPECT_EQ(summary.log_error, std::nullopt);
  EXPECT_EQ(log->path(), std::nullopt);
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(OpLogTest, AFolderThatCannotBeMadeIsReportedInTheSummary) {
  // Creates an empty regular file. Using it as the root makes creating the day folder beneath it
  // fail with ENOTDIR.
  std::ofstream(dir / "file");
  auto log = OpLog::open_at(process, config, dir / "file", "create", "a", kOpened);
  log->raw(LogStep::Run, "x", "y");
  const OpSummary summary = log->finish();
  const fs::path file = dir / "file" / "2024-03-05" / (std::string(kOpId) + ".jsonl");
  // The error is prefixed with the full path the log file would have had, not with the entry that
  // blocked it.
  EXPECT_EQ(summary.log_error, file.string() + ": " + sys::testing::system_text(ENOTDIR));
  EXPECT_EQ(summary.log_path, std::nullopt);
  // The first record, the retention pass's complaint about the root, the raw record and the
  // summary line.
  EXPECT_EQ(summary.log_failures, 4u);
  EXPECT_EQ(log->path(), std::nullopt);
}

TEST_F(OpLogTest, FinishesOnceAndDroppingAfterwardsWritesNothing) {
  fs::path file;
  OpSummary first;
  {
    auto log = open();
    file = *log->path();
    log->entry_done(7);
    first = log->finish();
    // Moves the time between the two calls. Equal results then mean that the second call returns
    // the stored summary, since a new one would carry a later end.
    clock->set(kOpened + 10s);
    EXPECT_EQ(log->finish(), first);
    log->step(LogStep::Run, std::nullopt, "ops.store");  // still appended, after the summary
  }
  const auto lines = read_lines(file);
  // The start record, one summary and the late step. Neither the second finish nor the drop adds a
  // line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(parse(lines[1])["lvl"], "summary");
  EXPECT_EQ(parse(lines[2])["seq"], 3);
  EXPECT_FALSE(first.interrupted);
  EXPECT_EQ(first.ended, time::unix_nanos(kOpened + 1ms));
  EXPECT_EQ(history::read_summary(file), std::nullopt);  // no longer ends with its summary
}

TEST_F(OpLogTest, DroppingWithoutFinishingMarksTheLogInterrupted) {
  fs::path file;
  {
    auto log = open();
    file = *log->path();
    // Cancelling does not finish the log, so the drop at the end of this block still has to write
    // the summary and mark it interrupted.
    log->cancelled();
  }
  const auto summary = history::read_summary(file);
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(summary->interrupted);
  EXPECT_TRUE(summary->cancelled);
  // No error was logged; the interrupted flag alone turns the closing message into a failure.
  EXPECT_EQ(parse(read_lines(file).back())["msg_id"], "summary.failed");
}

TEST_F(OpLogTest, CountersReachTheSummaryAndTheSnapshot) {
  auto log = open();
  // The byte total is already at its maximum, so the next entry's single byte leaves it there
  // instead of wrapping to 0, while the processed count still reaches 2.
  log->entry_done(std::numeric_limits<std::uint64_t>::max());
  log->entry_done(1);
  log->entry_skipped();
  log->quiet();
  log->subject(fs::path("/a.kstx"), fs::path("/out"));
  // 1000.9 ms, which the summary cuts to 1000.
  clock->advance_monotonic(1'000'900'000ns);
  const OpSummary snapshot = log->snapshot();
  EXPECT_EQ(snapshot.processed, 2u);
  EXPECT_EQ(snapshot.bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(snapshot.skipped, 1u);
  EXPECT_TRUE(snapshot.quiet);
  EXPECT_EQ(snapshot.duration_ms, 1000u);
  // A snapshot has no end time. That is the single field cleared below before comparing it with
  // the finished summary; the duration matches because the monotonic clock stands still in
  // between.
  EXPECT_EQ(snapshot.ended, 0);
  EXPECT_FALSE(snapshot.interrupted);
  EXPECT_EQ(read_lines(*log->path()).size(), 1u);  // a snapshot writes nothing
  OpSummary finished = log->finish();
  finished.ended = 0;
  EXPECT_EQ(finished, snapshot);
}

TEST_F(OpLogTest, ALineThatCannotBeWrittenIsCountedAndTheNextOneTriesAgain) {
  auto log = open();
  // The byte 0xFF cannot occur in UTF-8, so this record is not written, but it still uses up
  // number 2. The next record therefore carries 3 on the second line of the file.
  log->step(LogStep::Run, std::string_view("bad\xff name"), "ops.store");
  log->step(LogStep::Run, "good", "ops.store");
  // An archive path that is not UTF-8 makes the summary line unwritable as well. The returned
  // summary counts that failure, although the file cannot show it.
  log->subject(fs::path("/tmp/\xfe.kstx"), std::nullopt);
  const OpSummary summary = log->finish();
  EXPECT_EQ(summary.log_failures, 2u);  // the bad entry and the summary line
  const auto lines = read_lines(*log->path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse(lines[1])["seq"], 3);
  EXPECT_EQ(parse(lines[1])["entry"], "good");
}

TEST_F(OpLogTest, AHiddenPasswordNeverReachesTheFile) {
  auto password = core_crypto::Password::create(kPassword);
  ASSERT_TRUE(password.has_value());
  auto log = open();
  // Hiding has to come before the records, as it applies to texts written from then on.
  ASSERT_TRUE(log->hide(*password).has_value());
  const std::string with_password = "x/" + std::string(kPassword) + "/y";
  log->step(LogStep::Protect, with_password, "log.raw", {{"label", with_password}});
  log->warn(LogStep::Protect, with_password, "log.started", {{"op", kPassword}});
  log->error(LogStep::Run, with_password, "ops.store", {}, "error: " + with_password);
  // Two copies of the password in one text, to show that every occurrence is replaced and the text
  // around them is kept.
  log->fatal(LogStep::Run, "log.raw", {{"label", kPassword}}, with_password + with_password);
  log->raw(LogStep::Run, "spec", with_password);
  log->finish();
  const std::string text = testing::read_text(*log->path());
  // The teardown search alone would also pass if these records had been lost, so the replaced
  // texts are looked for explicitly.
  EXPECT_NE(text.find(R"("entry":"x/[hidden]/y")"), std::string::npos);
  EXPECT_NE(text.find(R"("raw":"x/[hidden]/yx/[hidden]/y")"), std::string::npos);
  EXPECT_NE(text.find(R"("msg":"Started: [hidden]")"), std::string::npos);
  // The test's teardown searches every file for the password.
}

TEST_F(OpLogTest, RetentionRemovesOldDayFoldersAndSaysSo) {
  struct Case {
    std::uint32_t retention;
    bool pruned;
  };
  // With 90 days the folder dated exactly 90 days back stays and the older one goes. With 0
  // nothing is removed, not even the 1970 folder.
  for (const Case c : {Case{90, true}, Case{0, false}}) {
    SCOPED_TRACE(c.retention);
    // Clears the log and day folders left by the previous round, so both rounds start from the
    // same tree.
    fs::remove_all(root);
    fs::create_directories(root / "1970-01-01");
    fs::create_directories(root / "2023-12-06");  // 90 days before the opening day
    // Must be set before opening: pruning runs while the log opens, and its record is already in
    // the file when the lines are read.
    config.log.retention_days = c.retention;
    auto log = open();
    const auto lines = read_lines(*log->path());
    EXPECT_EQ(fs::exists(root / "1970-01-01"), !c.pruned);
    EXPECT_TRUE(fs::exists(root / "2023-12-06"));
    if (c.pruned) {
      ASSERT_EQ(lines.size(), 2u);
      const auto record = parse(lines[1]);
      EXPECT_EQ(record["step"], "run");
      EXPECT_EQ(record["msg_id"], "log.pruned");
      EXPECT_EQ(record["msg"], "Old log folders removed: 1");
    } else {
      EXPECT_EQ(lines.size(), 1u);
    }
  }
}

TEST_F(OpLogTest, RetentionProblemsBecomeRawRecords) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores the permission bits this test relies on";
  fs::create_directories(root / "2020-01-01" / "inner");
  // Without write permission the folder can be listed but its child cannot be removed, so pruning
  // this old day folder fails.
  fs::permissions(root / "2020-01-01", fs::perms::owner_read | fs::perms::owner_exec);
  auto log = open();
  const auto lines = read_lines(*log->path());
  ASSERT_EQ(lines.size(), 2u);
  const auto record = parse(lines[1]);
  EXPECT_EQ(record["msg_id"], "log.raw");
  EXPECT_EQ(record["msg"], "Details: prune");
  // Searching backwards from position 0 can match at the start alone, so this asks whether the
  // text begins with the folder's path.
  EXPECT_EQ(record["raw"].get<std::string>().rfind((root / "2020-01-01").string() + ": ", 0), 0u);
  // Gives the permission back so that the temporary directory can be removed.
  fs::permissions(root / "2020-01-01", fs::perms::owner_all);
}

TEST_F(OpLogTest, AppendsToOneFileAcrossLogs) {
  const fs::path file = dir / "update.jsonl";
  {
    auto first = OpLog::append_to(process, config, file, "update", "app");
    first->finish();
  }
  {
    auto second = OpLog::append_to(process, config, file, "update", "helper");
    EXPECT_EQ(second->path(), file);
    second->finish();
  }
  const auto lines = read_lines(file);
  // Two logs with a start record and a summary each. Numbering restarts with every log, so the
  // fourth line has number 2.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(parse(lines[0])["op_id"], parse(lines[2])["op_id"]);
  EXPECT_EQ(parse(lines[2])["actor"], "helper");
  EXPECT_EQ(parse(lines[3])["seq"], 2);
  EXPECT_FALSE(fs::exists(root));  // no day folder, no retention pass
}

TEST_F(OpLogTest, CopiesTheLogBesideTheArchive) {
  const fs::path archives = dir / "x";
  fs::create_directories(archives);
  auto off = open();
  EXPECT_EQ(off->copy_next_to_archive(archives / "a.kstx"), std::nullopt);

  config.log.copy_next_to_archive = true;
  auto log = open();
  log->raw(LogStep::Run, "log copy", "before");
  const fs::path expected = archives / ("a.kstx." + log->op_id() + ".jsonl");
  // A trailing slash must not change the copy's name. The second round also writes over the copy
  // made by the first.
  for (const fs::path& archive : {archives / "a.kstx", fs::path(archives.string() + "/a.kstx/")}) {
    SCOPED_TRACE(archive.string());
    const auto copy = log->copy_next_to_archive(archive);
    // The outer value tells whether a copy was due at all, the inner one whether it succeeded.
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->has_value());
    EXPECT_EQ(**copy, expected);
    EXPECT_EQ(testing::read_text(expected), testing::read_text(*log->path()));
  }
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A byte that is not UTF-8 becomes U+FFFD in the copy's name, and the copy is still made.
  const auto odd = log->copy_next_to_archive(archives / "b\xff.kstx");
  ASSERT_TRUE(odd && odd->has_value());
  EXPECT_EQ(**odd, archives / ("b\uFFFD.kstx." + log->op_id() + ".jsonl"));
  // None of these paths ends in a usable file name, so no copy is attempted.
  for (const fs::path& no_name : {fs::path("/"), fs::path(""), archives / ".."}) {
    EXPECT_EQ(log->copy_next_to_archive(no_name), std::nullopt) << no_name;
  }
  // Here a copy is due but the target folder does not exist, so the outer value is present and the
  // inner one holds a failure.
  const auto missing = log->copy_next_to_archive(dir / "absent" / "a.kstx");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto rootless = OpLog::open_at(process, config, std::nullopt, "create", "a", kOpened);
  EXPECT_EQ(rootless->copy_next_to_archive(archives / "a.kstx"), std::nullopt);
}

TEST_F(OpLogTest, ThreadsWritingAtOnceKeepSequenceTimeAndLineOrderInStep) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  auto log = open();
  {
    // The threads join when the vector leaves this block, so finish below runs after the last
    // record.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRecords; ++i) {
          // Moving the shared clock before each record makes an ordering mistake visible: a time
          // read outside the step that assigns the number could land behind a later one.
          clock->advance(1ms);
          if (i % 10 == 0) log->warn(LogStep::Run, "t" + std::to_string(t), "ops.store");
          else log->step(LogStep::Run, "t" + std::to_string(t), "ops.store");
          log->entry_done(1);
        }
      });
    }
  }
  const OpSummary summary = log->finish();
  EXPECT_EQ(summary.processed, std::uint64_t{kThreads * kRecords});
  // Every tenth record warns, which is 20 of 200 per thread and 160 over eight threads.
  EXPECT_EQ(summary.warnings, std::uint64_t{kThreads * kRecords / 10});
  const auto lines = read_lines(*log->path());
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kRecords + 2});
  std::string previous_ts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto record = parse(lines[i]);
    ASSERT_EQ(record["seq"], i + 1);
    const std::string ts = record["ts"];
    // The timestamps have a fixed width, so comparing them as text compares them in time. Equal
    // neighbours are allowed, and the initial empty string sorts before any of them.
    ASSERT_LE(previous_ts, ts);
    previous_ts = ts;
  }
}

}  // namespace
}  // namespace core_log
