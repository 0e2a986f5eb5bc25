// The journalled commit seen from outside: its system calls under strace, and its journal
// after the process is killed at each step.

#include "core-format/volume.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/files/commit.hpp"
#include "core-ops/files/volumes.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/spec.hpp"
#include "core-ops/test_support.hpp"
#include "core-ops/undo/run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace core_ops::files {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::read_file;
using core_ops::testing::TempDir;
using core_ops::testing::lines_of;
using core_ops::testing::write_file;
using sys::testing::shell_quote;

constexpr std::int64_t kCrashNow = 1'800'000'000LL * 1'000'000'000LL;
constexpr const char* kCrashTag = "20260305T070801000Z-812-0";
constexpr const char* kTracedDirVariable = "KX_COMMIT_TRACED_DIR";

using core_ops::testing::english_registry;

// The English log settings, made once: each commit and undo below runs in a fork, which would
// otherwise parse the catalogue again.
const core_log::LogConfig& english_log() {
  static const auto config = core_log::testing::config("en");
  return config;
}

// One run of a commit in `base`: an old set with its parity file and an unrelated file beside
// it, replaced by three new volumes (written by the archive writer's volume sink) and a new
// parity file.
struct Scripted {
  fs::path base;
  std::uint64_t stash_max = 1 << 20;
  fs::path out = base / "out";
  fs::path undo = base / "undo";

  void prepare() const {
    fs::create_directories(out);
    write_file(out / "photos.001.kstx", "old volume one");
    write_file(out / "photos.002.kstx", "old volume two");
    write_file(out / "photos.001.kstr", "old parity");
    write_file(out / "notes.txt", "unrelated");
  }

  // Writes the new set and commits it; the journal's points go to `at_point`.
  [[nodiscard]] bool run(std::function<void(undo::Point, std::uint64_t)> at_point = {}) const {
    auto clock = std::make_shared<core_log::testing::ManualClock>();
    auto process = std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env());
    auto log = core_log::OpLog::open_at(*process, english_log(), base / "logs", "create",
                                        "Kestrix 0.3.3", core_log::testing::at(2026, 3, 5, 7, 8, 1));
    auto created = Created::make(*log);
    auto naming = VolumeNaming::with_ext(out / "photos.kstx", "kstx", kCrashTag);
    naming.numbered = true;
    {
      core_format::volume::VolumeSink sink(std::make_unique<FileVolumes>(naming, english_registry(), created), 4096);
      if (!sink.prepare(true, core_format::volume::ArchiveId{7}, english_registry())) return false;
      const std::vector<std::uint8_t> stream(10'000, 0x5A);
      if (!sink.write_all(stream)) return false;
      auto totals = std::move(sink).finish();
      if (!totals || totals->volumes != 3) return false;
    }
    write_file(naming.temp_extra("p", 0), "new parity");
    auto env = Env::create(english_registry(), "0.3.3", process);
    env.undo_dir = undo;
    CommitSeams seams;
    undo::Seams journal_seams;
    journal_seams.at_point = std::move(at_point);
    // The names undo looks for, with this script's stash limit.
    auto settings = undo::settings_of(env);
    settings.stash_max = stash_max;
    seams.begin_journal = [&] { return undo::Journal::begin(undo, settings, kCrashTag, kCrashNow, journal_seams); };
    auto done = commit_with_undo(env, *log, kCrashTag,
                                 {out / "photos.kstx", out / "photos.001.kstx", out / "photos.002.kstx",
                                  out / "photos.003.kstx", out / "photos.001.kstr"},
                                 *created, naming, {{naming.temp_extra("p", 0), out / "photos.001.kstr"}}, seams);
    return done.has_value();
  }
};

// ---------------------------------------------------------------------------------------------
// System calls, watched by strace: the subject runs only inside the traced child.

TEST(CommitTraced, Subject) {
  const char* traced = std::getenv(kTracedDirVariable);
  if (traced == nullptr) GTEST_SKIP() << "runs only under the strace test";
  Scripted script{traced};
  script.prepare();
  EXPECT_TRUE(script.run());
}

TEST(CommitStrace, EveryMoveRefusesToReplaceAndFollowsTheFlushOfItsVolume) {
  if (!sys::testing::have_tool("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const auto log = dir / "trace.log";
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(kTracedDirVariable) + "=" +
                              shell_quote(dir.path().string()) + " strace -f -y -o " + shell_quote(log.string()) +
                              " -e trace=fsync,fdatasync,rename,renameat,renameat2 " +
                              shell_quote(fs::read_symlink("/proc/self/exe").string()) +
                              " --gtest_filter=CommitTraced.Subject >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(log))
    GTEST_SKIP() << "strace cannot trace here (ptrace not permitted?)";
  const auto trace = lines_of(log);
  std::size_t renames = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const auto& line = trace[i];
    if (line.find("rename") == std::string::npos || line.find("resumed") != std::string::npos) continue;
    ++renames;
    EXPECT_NE(line.find("renameat2("), std::string::npos) << line;
    EXPECT_NE(line.find("RENAME_NOREPLACE"), std::string::npos) << line;
  }
  EXPECT_GE(renames, 3U + 1 + 3);  // the volumes, the parity file, the old files set aside
  for (std::uint32_t v = 0; v < 3; ++v) {
    SCOPED_TRACE(v);
    const std::string temp = ".photos." + std::string(kCrashTag) + "." + std::to_string(v) + ".kstx";
    const auto synced = std::find_if(trace.begin(), trace.end(), [&](const std::string& line) {
      return line.find("fsync(") != std::string::npos && line.find(temp + ">") != std::string::npos;
    });
    const auto moved = std::find_if(trace.begin(), trace.end(), [&](const std::string& line) {
      return line.find("renameat2(") != std::string::npos && line.find(temp + "\"") != std::string::npos;
    });
    ASSERT_NE(synced, trace.end()) << "no fsync of " << temp;
    ASSERT_NE(moved, trace.end()) << "no move of " << temp;
    EXPECT_LT(synced - trace.begin(), moved - trace.begin());
  }
}

// ---------------------------------------------------------------------------------------------
// Crash injection. After each kill the undo operation itself takes the journal back, in a
// process of its own as after a real crash.

class SilentSink final : public EventSink {
 public:
  void event(const Event&) override {}
};

// Runs undo over the scripted undo folder in a child process; its counts, or its error's
// message id, come back as one line of text.
std::string undo_in_child(const Scripted& script) {
  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) return "pipe failed";
  const pid_t undoer = ::fork();
  if (undoer < 0) return "fork failed";
  if (undoer == 0) {
    ::close(pipe_fds[0]);
    auto clock = std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 9, 0));
    auto process = std::make_shared<core_log::LogProcess>(clock, 813, core_log::testing::no_env());
    auto env = Env::create(english_registry(), "0.3.3", process);
    env.undo_dir = script.undo;
    auto log = core_log::OpLog::open_at(*process, english_log(), script.base / "logs", "undo",
                                        "Kestrix 0.3.3", clock->now());
    SilentSink sink;
    RunCtx ctx(log, sink, CancelToken(), Op::Undo);
    const auto undone = undo::run(env, ctx);
    const std::string text = undone ? "restored " + std::to_string(undone->counts.restored) + ", removed " +
                                          std::to_string(undone->counts.removed) + ", kept " +
                                          std::to_string(undone->counts.kept)
                                    : "failed: " + std::string(undone.error().msg_id);
    const bool sent = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string text;
  std::array<char, 256> buffer{};
  for (ssize_t n = 0; (n = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(undoer, &status, 0) != undoer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the undo process died: " + text;
  }
  return text;
}

// The folder as bsdtar's mtree lists it, without the commit's own temporary names.
std::optional<std::string> snapshot(const fs::path& folder) {
  return sys::testing::command_output("cd " + shell_quote(folder.string()) +
                                      " && bsdtar --format=mtree --options='!all,type,mode,size,sha256,link'"
                                      " --exclude '.photos." + kCrashTag + ".*' --exclude '.*." + kCrashTag + ".old' -cf - .");
}

struct CrashCase {
  std::uint64_t stash_max;
  // What undo says after a commit that finished; none when it cannot bring the old set back.
  std::optional<std::string> after_finish;
};

// Kills the scripted commit at each journal point in turn and takes it back. One suite per
// case, so that each stays well within the time a test may take.
void kill_at_every_point(const CrashCase& c) {
  // Loaded here, so that the forks below inherit them.
  (void)english_registry();
  (void)english_log();
  int killed = 0;
  for (int point = 1; point < 200; ++point) {
    SCOPED_TRACE(point);
    TempDir dir;
    Scripted script{dir.path()};
    script.stash_max = c.stash_max;
    script.prepare();
    const auto before = snapshot(script.out);
    ASSERT_TRUE(before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      const bool ran = script.run([&](undo::Point, std::uint64_t) {
        if (++seen == point) ::raise(SIGKILL);
      });
      ::_exit(ran ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      // Past the last point: the commit finished.
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the commit failed without a kill";
      if (c.after_finish) {
        EXPECT_EQ(undo_in_child(script), *c.after_finish);
        EXPECT_EQ(snapshot(script.out), before);
      }
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killed;
    const auto undone = undo_in_child(script);
    // Killed before its first journal line, the commit changed nothing: there is nothing to undo.
    const bool nothing = point == 1 && undone == "failed: ops.undo_nothing";
    EXPECT_TRUE(nothing || (undone.starts_with("restored ") && undone.ends_with(", kept 0"))) << undone;
    EXPECT_EQ(snapshot(script.out), before);
  }
  // Three old files and four new ones, an intent and a done line each, two points per line.
  EXPECT_EQ(killed, 7 * 2 * 2);
}

TEST(CommitCrash, UndoAfterAKillAtAnyJournalPointBringsBackThePreState) {
  if (!sys::testing::have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed (libarchive-tools)";
  kill_at_every_point(CrashCase{1 << 20, "restored 3, removed 4, kept 0"});
}

// Over the stash limit the old files wait beside their places; the journal names those.
TEST(CommitCrashAside, UndoAfterAKillAtAnyJournalPointBringsBackThePreState) {
  if (!sys::testing::have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed (libarchive-tools)";
  kill_at_every_point(CrashCase{0, std::nullopt});
}

}  // namespace
}  // namespace core_ops::files
