#include "core-log/history.hpp"

#include "core-log/oplog.hpp"
#include "core-log/test_support.hpp"
#include "sys/test_support.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace core_log {
namespace {

namespace fs = std::filesystem;
using history::State;

constexpr std::string_view kRecord =
    R"({"ts":"2024-03-05T07:08:01.457Z","op_id":"x","seq":1,"lvl":"info","msg_id":"log.started","msg":"Started: create","actor":"a"})";

OpSummary summary(std::string op, std::int64_t ended) {
  OpSummary s;
  s.op_id = "id-" + std::to_string(ended);
  s.op = std::move(op);
  s.ended = ended;
  s.processed = 2;
  s.bytes = 10;
  return s;
}

std::string line_of(const OpSummary& s) { return *summary_line("t", 2, "Done", s); }

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A log file holding an ordinary record and then the summary, followed by `tail`.
void write_log(const fs::path& path, const OpSummary& s, std::string_view tail = "\n") {
  write_file(path, std::string(kRecord) + "\n" + line_of(s) + std::string(tail));
}

TEST(HistoryReadSummary, FindsTheSummaryOnTheLastNonEmptyLine) {
  sys::testing::TempDir dir;
  const OpSummary s = summary("create", 5);
  const std::string long_path(10'000, 'p');
  OpSummary long_line = s;
  long_line.archive = "/" + long_path;
  std::string many_records;
  for (int i = 0; i < 500; ++i) many_records += std::string(kRecord) + "\n";
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<OpSummary> expected;
  };
  const Case cases[] = {
      {"line feed", std::string(kRecord) + "\n" + line_of(s) + "\n", s},
      {"blank lines after", std::string(kRecord) + "\n" + line_of(s) + "\n\n\r\n\r\n\n", s},
      {"crlf tail", std::string(kRecord) + "\r\n" + line_of(s) + "\r\n", s},
      {"no final line feed", line_of(s), s},
      {"only line", line_of(s) + "\n", s},
      {"line longer than a block", many_records + line_of(long_line) + "\n", long_line},
      {"blank lines span blocks", many_records + line_of(s) + std::string(9000, '\n'), s},
      {"still running", line_of(s) + "\n" + std::string(kRecord) + "\n", std::nullopt},
      {"records after the summary", line_of(s) + "\n" + std::string(kRecord), std::nullopt},
      {"cut off", line_of(s).substr(0, 60) + "\n", std::nullopt},
      {"not a summary level",
       R"({"lvl":"info","summary":{"op":"create"}})" "\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"only line ends", "\r\n\n\r", std::nullopt},
      {"not UTF-8", line_of(s).substr(0, line_of(s).size() - 2) + "\xff}}\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "log.jsonl";
    write_file(file, c.text);
    EXPECT_EQ(history::read_summary(file), c.expected);
  }
  EXPECT_EQ(history::read_summary(dir / "absent.jsonl"), std::nullopt);
}

TEST(HistoryReadSummary, PassesOverFoldersAndPipesWithoutWaiting) {
  sys::testing::TempDir dir;
  fs::create_directory(dir / "folder.jsonl");
  ASSERT_EQ(::mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(history::read_summary(dir / "folder.jsonl"), std::nullopt);
  EXPECT_EQ(history::read_summary(dir / "pipe.jsonl"), std::nullopt);
}

TEST(HistoryState, FollowsTheFirstRuleThatApplies) {
  struct Case {
    std::string_view name;
    void (*change)(OpSummary&);
    State state;
  };
  const Case cases[] = {
      {"clean", [](OpSummary&) {}, State::Done},
      {"warnings only", [](OpSummary& s) { s.warnings = 3; }, State::Done},
      {"skipped", [](OpSummary& s) { s.skipped = 1; }, State::Partial},
      {"errors", [](OpSummary& s) { s.errors = 1; }, State::Partial},
      {"fatal", [](OpSummary& s) { s.fatal = true, s.errors = 1; }, State::Failed},
      {"interrupted and skipped", [](OpSummary& s) { s.interrupted = true, s.skipped = 4; },
       State::Failed},
      {"cancelled with errors", [](OpSummary& s) { s.cancelled = true, s.errors = 2; },
       State::Cancelled},
      {"cancelled and interrupted", [](OpSummary& s) { s.cancelled = s.interrupted = true; },
       State::Cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpSummary s;
    c.change(s);
    EXPECT_EQ(history::state_of(s), c.state);
  }
}

class HistoryRead : public ::testing::Test {
 protected:
  std::vector<history::Item> read() { return history::read(dir.path(), log, settings); }

  std::vector<std::string> ids(const std::vector<history::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.log.filename().string());
    return out;
  }

  sys::testing::TempDir dir;
  LogSettings log = testing::default_log_settings();
  HistorySettings settings = testing::default_history_settings();
};

TEST_F(HistoryRead, ListsNewestDayFirstAndNewestEndFirstWithinADay) {
  write_log(dir / "2024-03-04/a.jsonl", summary("create", 400));
  write_log(dir / "2024-03-05/b.jsonl", summary("extract", 100));
  write_log(dir / "2024-03-05/c.jsonl", summary("repair", 300));
  write_log(dir / "2024-03-05/d.jsonl", summary("undo", 200));
  write_log(dir / "2023-12-31/e.jsonl", summary("create", 900));
  // Days are not re-sorted by `ended` across folders.
  EXPECT_EQ(ids(read()), (std::vector<std::string>{"c.jsonl", "d.jsonl", "b.jsonl", "a.jsonl",
                                                   "e.jsonl"}));
  const auto items = read();
  EXPECT_EQ(items[0], (history::Item{"repair", dir / "2024-03-05/c.jsonl", std::nullopt,
                                     std::nullopt, 300, 2, 10, State::Done}));
}

TEST_F(HistoryRead, LeavesOutWhatIsNotAPastOperationOfTheChosenKinds) {
  OpSummary quiet = summary("create", 1);
  quiet.quiet = true;
  OpSummary with_subject = summary("extract", 2);
  with_subject.archive = "/a.kstx";
  with_subject.folder = "/out";
  with_subject.errors = 1;
  write_log(dir / "2024-03-05/quiet.jsonl", quiet);
  write_log(dir / "2024-03-05/list.jsonl", summary("list", 3));
  write_log(dir / "2024-03-05/test.jsonl", summary("test", 4));
  write_log(dir / "2024-03-05/upper.JSONL", summary("create", 5));
  write_log(dir / "2024-03-05/other.txt", summary("create", 6));
  write_log(dir / "2024-03-05/noext", summary("create", 7));
  write_log(dir / "2024-03-05/running.jsonl", summary("create", 8), "\n" + std::string(kRecord));
  write_file(dir / "2024-03-05/damaged.jsonl", "{\"lvl\":\"summary\",\"summ");
  write_log(dir / "2024-03-05/kept.jsonl", with_subject, "\r\n\r\n");
  write_log(dir / "2024-03-05.bak/x.jsonl", summary("create", 9));
  write_log(dir / "logs-2024-03-05/x.jsonl", summary("create", 10));
  write_log(dir / "2024-02-30/x.jsonl", summary("create", 11));
  write_log(dir / "2024-03-01/x.jsonl", summary("create", 12));
  fs::create_directory_symlink(dir / "2024-03-01", dir / "2024-03-06");
  write_log(dir / "2024-03-07", summary("create", 13));  // a file with a day name

  const auto items = read();
  EXPECT_EQ(ids(items), (std::vector<std::string>{"kept.jsonl", "x.jsonl"}));
  EXPECT_EQ(items[0].archive, fs::path("/a.kstx"));
  EXPECT_EQ(items[0].folder, fs::path("/out"));
  EXPECT_EQ(items[0].state, State::Partial);
  EXPECT_EQ(items[1].log, dir / "2024-03-01/x.jsonl");

  settings.ops = {"list"};
  EXPECT_EQ(ids(read()), std::vector<std::string>{"list.jsonl"});
  log.file_ext = "JSONL";
  settings.ops = {"create"};
  EXPECT_EQ(ids(read()), std::vector<std::string>{"upper.JSONL"});
}

TEST_F(HistoryRead, StopsAtTheFirstFolderThatFillsTheList) {
  write_log(dir / "2024-03-05/a.jsonl", summary("create", 10));
  write_log(dir / "2024-03-05/b.jsonl", summary("create", 30));
  write_log(dir / "2024-03-05/c.jsonl", summary("create", 20));
  write_log(dir / "2024-03-04/d.jsonl", summary("create", 99));

  // Every open of the older folder or of a file in it shows up as an event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  const sys::UniqueFd watcher(watch);
  ASSERT_GE(::inotify_add_watch(watch, (dir / "2024-03-04").c_str(), IN_OPEN | IN_ACCESS), 0);
  auto events = [&] {
    char buffer[4096];
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(got);
    return total;
  };

  settings.max = 2;
  EXPECT_EQ(ids(read()), (std::vector<std::string>{"b.jsonl", "c.jsonl"}));
  EXPECT_EQ(events(), 0u) << "the older folder was read";

  settings.max = 4;
  EXPECT_EQ(ids(read()), (std::vector<std::string>{"b.jsonl", "c.jsonl", "a.jsonl", "d.jsonl"}));
  EXPECT_GT(events(), 0u);

  settings.max = 0;
  EXPECT_TRUE(read().empty());
}

TEST_F(HistoryRead, AMissingRootGivesAnEmptyList) {
  EXPECT_TRUE(history::read(dir / "absent", log, settings).empty());
}

TEST_F(HistoryRead, ReadsBackWhatTheOperationLogWrote) {
  auto clock = std::make_shared<testing::ManualClock>(testing::at(2024, 3, 5, 10));
  LogProcess process(clock, 7, testing::no_env());
  const LogConfig config = testing::config("en");
  const fs::path root = dir / "logs";
  {
    auto created = OpLog::open_at(process, config, root, "create", "a", clock->now());
    created->subject(fs::path("/a.kstx"), std::nullopt);
    created->entry_done(100);
    created->finish();
    clock->advance(std::chrono::seconds(1));
    auto listed = OpLog::open_at(process, config, root, "list", "a", clock->now());
    clock->advance(std::chrono::seconds(1));
    auto dropped = OpLog::open_at(process, config, root, "extract", "a", clock->now());
    dropped->entry_skipped();
    clock->advance(std::chrono::seconds(1));
  }
  testing::check_written_files(root, "");
  const auto items = history::read(root, log, settings);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].op, "extract");
  EXPECT_EQ(items[0].state, State::Failed);  // dropped without finishing
  EXPECT_EQ(items[1].op, "create");
  EXPECT_EQ(items[1].archive, fs::path("/a.kstx"));
  EXPECT_EQ(items[1].bytes, 100u);
  EXPECT_EQ(items[1].state, State::Done);
}

}  // namespace
}  // namespace core_log
