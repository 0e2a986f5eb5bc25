// An extraction of 2,000 files over a folder holding 500 of them already, killed at points all
// through the run (eight writers at work), and then taken back by the undo operation: every file
// that was there before comes back byte for byte, and undo removes only what the run made.

#include "core-format/archive_fixture.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/create/test_support.hpp"
#include "core-ops/extract/run.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace core_ops::extract::crash_test {
namespace {

namespace fs = std::filesystem;
namespace ix = core_format::index;
using core_format::fixture::RawEntry;
using core_ops::testing::read_file;
using core_ops::testing::write_file;

constexpr int kFolders = 10;
constexpr int kFiles = 2000;
constexpr int kExisting = 500;  // every fourth file stands in the target already
constexpr std::int64_t kOld = 1'500'000'000'000'000'000;
constexpr std::int64_t kNew = 1'600'000'000'000'000'000;

class QuietSink final : public EventSink {
 public:
  void event(const Event&) override {}
};

std::string folder_of(int i) { return "d" + std::to_string(i % kFolders); }
std::string name_of(int i) { return "f" + std::to_string(i) + ".txt"; }
std::string new_text(int i) { return "new contents of file " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'n'); }
std::string old_text(int i) { return "what the user had in file " + std::to_string(i); }

// Regular files under `folder`, relative path to contents.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) out[fs::relative(item.path(), folder).string()] = read_file(item.path());
  }
  return out;
}

// The tables, loaded once before the first fork: every run and undo copies them rather than
// parsing them again.
const Env& loaded_env() {
  static const Env env = create::testing::env_on(create::testing::roomy_machine());
  return env;
}

// Each process its own log process, so that operation ids never meet across a fork.
Env env_in(const fs::path& base) {
  auto env = Env::create(loaded_env().registry, "0.3.3",
                    std::make_shared<core_log::LogProcess>(std::make_shared<core_log::SystemClock>(), ::getpid(),
                                                           core_log::testing::no_env()));
  env.log_root = base / "logs";
  env.undo_dir = base / "undo";
  return env;
}

class ExtractCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    // On tmpfs when there is one: the kills need no real disk, and its flushes cost nothing.
    std::string pattern = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()).string() +
                          "/kx-extract-crash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base = pattern;
    (void)loaded_env();
    std::vector<RawEntry> entries;
    for (int d = 0; d < kFolders; ++d) {
      RawEntry folder;
      folder.name = "d" + std::to_string(d);
      folder.kind = ix::EntryKind::Dir;
      entries.push_back(folder);
    }
    for (int i = 0; i < kFiles; ++i) {
      RawEntry file;
      file.name = name_of(i);
      file.parent = static_cast<ix::EntryId>(i % kFolders + 1);
      const auto text = new_text(i);
      file.data.assign(text.begin(), text.end());
      file.mtime = kNew;
      entries.push_back(file);
    }
    core_format::fixture::Builder builder({});
    const auto built = builder.build_raw(entries);
    const auto& bytes = built.volumes.at(0);
    write_file(archive(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  [[nodiscard]] fs::path archive() const { return base / "a.kstx"; }
  [[nodiscard]] fs::path target() const { return base / "out"; }

  // The target as the user had it: half the folders, every fourth file in an older version, and
  // files of the user's own that the archive does not hold.
  void prepare() const {
    std::error_code ignored;
    fs::remove_all(target(), ignored);
    fs::remove_all(base / "undo", ignored);
    for (int i = 0; i < kFiles; i += kFiles / kExisting) {
      const auto path = target() / folder_of(i) / name_of(i);
      fs::create_directories(path.parent_path());
      write_file(path, old_text(i));
      core_ops::testing::set_mtime(path, kOld);
    }
    write_file(target() / "d0" / "notes.txt", "the user's notes");
    write_file(target() / "todo.txt", "the user's list");
  }

  // Runs the extraction in a child killed at its `kill_at`-th point (0: never); gives the points
  // it passed, or none when it was killed.
  std::optional<int> extract_in_child(int kill_at) const {
    std::array<int, 2> pipe_fds{};
    if (::pipe(pipe_fds.data()) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      std::atomic<int> seen{0};
      const auto point = [&] {
        if (++seen == kill_at) ::raise(SIGKILL);
      };
      RunOptions options;
      options.writers = 8;
      options.seams.before_rename = [&](const core_fs::RelPath&) { point(); };
      options.begin_journal = [&](const Env& e, std::string_view name) {
        undo::Seams seams;
        seams.at_point = [&](undo::Point, std::uint64_t) { point(); };
        return undo::Journal::begin(*e.undo_dir, undo::settings_of(e), name, 0, seams);
      };
      const Env env = env_in(base);
      auto dispatch = plan::Dispatch::built_in();
      dispatch.runner = [&options](const OpSpec& s, plan::PlanKind& kind, const Env& e, RunCtx& ctx) {
        return run(s, std::move(*std::get<plan::kind::Extract>(kind).plan), e, ctx, options);
      };
      auto planned = plan::plan(spec(), env, std::move(dispatch));
      if (!planned) ::_exit(2);
      planned->confirm();
      QuietSink sink;
      const bool ok = plan::run(std::move(*planned), sink, CancelToken()).ok();
      const int passed = seen.load();
      (void)::write(pipe_fds[1], &passed, sizeof passed);
      ::_exit(ok ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    int passed = 0;
    const bool told = ::read(pipe_fds[0], &passed, sizeof passed) == static_cast<ssize_t>(sizeof passed);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the extraction failed without a kill";
    EXPECT_TRUE(told);
    return passed;
  }

  [[nodiscard]] OpSpec spec() const {
    OpSpec spec;
    spec.op = Op::Extract;
    spec.what.sources = {archive()};
    spec.deliver.target = target();
    spec.deliver.overwrite = core_fs::OnCollision::Newer;
    return spec;
  }

  Report undo() const {
    const Env env = env_in(base);
    OpSpec spec;
    spec.op = Op::Undo;
    auto planned = plan::plan(spec, env);
    QuietSink sink;
    return plan::run(std::move(*planned), sink, CancelToken());
  }

  // No file under a final name is partly written: each is the user's or the archive's, whole.
  void expect_only_whole_files() const {
    std::map<std::string, std::string> allowed;
    for (int i = 0; i < kFiles; ++i) allowed[folder_of(i) + "/" + name_of(i)] = new_text(i);
    for (const auto& [rel, text] : files_in(target())) {
      const std::string name = fs::path(rel).filename().string();
      if (name.starts_with(".") && name.ends_with(".tmp")) continue;  // a temporary, still hidden
      const bool user_file = before.contains(rel) && before.at(rel) == text;
      const bool whole_new = allowed.contains(rel) && allowed.at(rel) == text;
      EXPECT_TRUE(user_file || whole_new) << rel << " holds " << text.size() << " bytes of neither version";
    }
  }

  fs::path base;
  std::map<std::string, std::string> before;
};

TEST_F(ExtractCrash, EveryFileThatWasThereComesBackAfterAKillAtAnyPoint) {
  prepare();
  before = files_in(target());
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kExisting + 2));
  const auto points = extract_in_child(0);
  ASSERT_TRUE(points);
  ASSERT_GT(*points, kFiles * 4);
  // Early, late and everywhere between; the last is the run's very last point.
  std::vector<int> kills = {1, 60};
  for (int k = 1; k <= 5; ++k) kills.push_back(*points * k / 6);
  kills.push_back(*points - 1);
  kills.push_back(*points);
  for (const int kill_at : kills) {
    SCOPED_TRACE("killed at point " + std::to_string(kill_at) + " of " + std::to_string(*points));
    prepare();
    ASSERT_FALSE(extract_in_child(kill_at)) << "the run was not killed";
    expect_only_whole_files();
    // The user adds a file after the kill: undo must leave it.
    fs::create_directories(target() / "d3");
    write_file(target() / "d3" / "added later.txt", "the user's new file");
    const auto undone = undo();
    // Killed before its first journal line, the run changed nothing: there is nothing to undo.
    const auto* failed = std::get_if<status::Failed>(&undone.status);
    const bool nothing = failed != nullptr && failed->notice.msg_id == "ops.undo_nothing";
    EXPECT_TRUE(undone.ok() || (kill_at == 1 && nothing))
        << (undone.notices.empty() ? std::string() : undone.notices.front().msg_id);
    auto after = files_in(target());
    EXPECT_EQ(after.erase("d3/added later.txt"), 1U);
    EXPECT_EQ(after, before);
    // Nor is any folder the run made left behind, apart from the one holding the user's new file.
    for (int d = 0; d < kFolders; ++d) {
      const bool had = d % 2 == 0 || d == 3;  // every fourth file lands in the even folders
      EXPECT_EQ(fs::exists(target() / ("d" + std::to_string(d))), had) << d;
    }
  }
}

}  // namespace
}  // namespace core_ops::extract::crash_test
