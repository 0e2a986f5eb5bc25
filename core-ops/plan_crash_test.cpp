// The crash table: an operation that replaces what the user has (unpacking newer files over
// older ones, packing over an existing archive, splitting over an older split) is killed at
// twenty points spread over its run; the user then retries it the natural way and undoes it.
// At no kill point is a partly written file under a final name; after the retry no temporary
// file is left; after the undo every file the user had is as it was, byte for byte.

#include "core-log/test_support.hpp"
#include "core-ops/create/run.hpp"
#include "core-ops/create/test_support.hpp"
#include "core-ops/extract/run.hpp"
#include "core-ops/open.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/resplit/run.hpp"
#include "core-ops/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace core_ops::plan::crash_test {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::read_file;
using core_ops::testing::write_file;

constexpr int kMoments = 20;
constexpr std::int64_t kOld = 1'500'000'000'000'000'000;

using Files = std::map<std::string, std::string>;
using Point = std::function<void()>;

// Regular files under `base` by relative path, apart from the program's own folders.
Files user_files(const fs::path& base) {
  Files out;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), base);
    if (it.depth() == 0 && (rel == "undo" || rel == "logs" || rel == "kit")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel.string()] = read_file(it->path());
  }
  return out;
}

// Hidden names: the user has none, so any is a temporary file of a run.
std::vector<std::string> hidden_files(const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& [rel, text] : user_files(base)) {
    if (fs::path(rel).filename().string().starts_with(".")) out.push_back(rel);
  }
  return out;
}

// The tables, loaded once before the first fork: every run, retry and undo copies them rather
// than parsing them again.
const Env& loaded_env() {
  static const Env env = create::testing::env_on(create::testing::roomy_machine());
  return env;
}

Env env_in(const fs::path& base) {
  auto env = Env::create(loaded_env().registry, "0.3.3",
                    std::make_shared<core_log::LogProcess>(std::make_shared<core_log::SystemClock>(), ::getpid(),
                                                           core_log::testing::no_env()));
  env.log_root = base / "logs";
  env.undo_dir = base / "undo";
  return env;
}

// Every progress event is a kill point too.
class PointSink final : public EventSink {
 public:
  explicit PointSink(Point point) : point_(std::move(point)) {}
  void event(const Event& event) override {
    if (std::holds_alternative<event::Progress>(event)) point_();
  }

 private:
  Point point_;
};

class QuietSink final : public EventSink {
 public:
  void event(const Event&) override {}
};

undo::JournalResult<undo::Journal> journal_with_points(const Env& env, std::string_view name, const Point& point) {
  undo::Seams seams;
  seams.at_point = [point](undo::Point, std::uint64_t) { point(); };
  return undo::Journal::begin(*env.undo_dir, undo::settings_of(env), name, 0, seams);
}

struct Scenario {
  std::string name;
  std::function<void(const fs::path& base)> prepare;  // the user's files
  std::function<OpSpec(const fs::path& base)> spec;
  // The operation's run with every seam it has calling `point`.
  std::function<Report(const OpSpec&, PlanKind&, const Env&, RunCtx&, const Point& point)> run;
  // What may stand under a final name at a kill point.
  std::function<void(const fs::path& base, const Files& before)> expect_whole;
};

// What a report says, for a failed expectation: its status and every notice.
std::string told(const Report& report) {
  std::string text;
  if (const auto* failed = std::get_if<status::Failed>(&report.status)) text = "failed: " + failed->notice.msg_id;
  else if (std::holds_alternative<status::Partial>(report.status)) text = "partial";
  else if (std::holds_alternative<status::Cancelled>(report.status)) text = "cancelled";
  for (const auto& notice : report.notices) text += "; " + notice.msg_id;
  return text;
}

// Plans `spec` as the front ends do, confirms it and runs it.
Report run_plan(const OpSpec& spec, const Env& env, Dispatch dispatch, EventSink& sink) {
  auto planned = plan::plan(spec, env, std::move(dispatch));
  if (!planned) {
    ADD_FAILURE() << "not planned: " << planned.error().front().notice.msg_id;
    return Report{};
  }
  planned->confirm();
  return plan::run(std::move(*planned), sink, CancelToken());
}

// Runs the scenario's operation in a child killed at its `kill_at`-th point (0: never); gives
// the points it passed, or none when it was killed.
std::optional<int> run_in_child(const Scenario& scenario, const fs::path& base, int kill_at) {
  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::atomic<int> seen{0};
    const Point point = [&seen, kill_at] {
      if (++seen == kill_at) ::raise(SIGKILL);
    };
    const Env env = env_in(base);
    auto dispatch = Dispatch::built_in();
    dispatch.runner = [&](const OpSpec& s, PlanKind& kind, const Env& e, RunCtx& ctx) {
      return scenario.run(s, kind, e, ctx, point);
    };
    PointSink sink(point);
    const bool ok = run_plan(scenario.spec(base), env, std::move(dispatch), sink).ok();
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
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed without a kill";
  EXPECT_TRUE(told);
  return passed;
}

void play(const Scenario& scenario, const fs::path& base) {
  const auto fresh = [&] {
    for (const auto& item : fs::directory_iterator(base)) {
      if (item.path().filename() != "kit") fs::remove_all(item.path());
    }
    scenario.prepare(base);
  };
  fresh();
  const auto points = run_in_child(scenario, base, 0);
  ASSERT_TRUE(points);
  ASSERT_GE(*points, kMoments) << "too few points to kill at";
  for (int moment = 1; moment <= kMoments; ++moment) {
    const int kill_at = std::max(1, *points * moment / (kMoments + 1));
    SCOPED_TRACE(scenario.name + ", killed at point " + std::to_string(kill_at) + " of " + std::to_string(*points));
    fresh();
    const auto before = user_files(base);
    ASSERT_FALSE(run_in_child(scenario, base, kill_at)) << "the run was not killed";
    scenario.expect_whole(base, before);

    // The natural retry: the same request again, as the user types it.
    const Env env = env_in(base);
    QuietSink sink;
    auto retried = run_plan(scenario.spec(base), env, Dispatch::built_in(), sink);
    const auto* failed = std::get_if<status::Failed>(&retried.status);
    if (failed != nullptr && failed->kind == FailKind::Declined) {
      // Taking back the killed run put back what the retry must now ask about (an archive it
      // replaces): the user is asked, and says yes.
      retried = run_plan(scenario.spec(base), env, Dispatch::built_in(), sink);
    }
    EXPECT_TRUE(retried.ok()) << told(retried);
    EXPECT_EQ(hidden_files(base), std::vector<std::string>{}) << "temporary files left after the next run";

    OpSpec undo;
    undo.op = Op::Undo;
    const auto undone = run_plan(undo, env, Dispatch::built_in(), sink);
    EXPECT_TRUE(undone.ok()) << told(undone);
    EXPECT_EQ(user_files(base), before);
  }
}

// ---------------------------------------------------------------------------------------------
// The three operations

constexpr int kUnpacked = 60;

std::string unpack_name(int i) { return "docs/file" + std::to_string(i) + ".txt"; }
std::string unpack_new(int i) { return "the new version of file " + std::to_string(i) + std::string(static_cast<std::size_t>(3000 + i), 'n'); }
std::string unpack_old(int i) { return "the user's older version of file " + std::to_string(i); }

Scenario unpack_newer(const fs::path& kit, const Env& kit_env) {
  // The archive, made once.
  fs::create_directories(kit / "src" / "docs");
  for (int i = 0; i < kUnpacked; ++i) write_file(kit / "src" / unpack_name(i), unpack_new(i));
  auto pack = create::testing::create_spec({kit / "src" / "docs"});
  pack.deliver.target = kit / "docs.kstx";
  QuietSink sink;
  EXPECT_TRUE(run_plan(pack, kit_env, Dispatch::built_in(), sink).ok());
  Scenario s;
  s.name = "unpack --overwrite newer";
  s.prepare = [](const fs::path& base) {
    fs::create_directories(base / "out" / "docs");
    for (int i = 0; i < kUnpacked; ++i) {
      write_file(base / "out" / unpack_name(i), unpack_old(i));
      core_ops::testing::set_mtime(base / "out" / unpack_name(i), kOld);
    }
    write_file(base / "out" / "mine.txt", "not in the archive");
  };
  s.spec = [kit](const fs::path& base) {
    OpSpec spec;
    spec.op = Op::Extract;
    spec.what.sources = {kit / "docs.kstx"};
    spec.deliver.target = base / "out";
    spec.deliver.overwrite = core_fs::OnCollision::Newer;
    return spec;
  };
  s.run = [](const OpSpec& spec, PlanKind& kind, const Env& env, RunCtx& ctx, const Point& point) {
    extract::RunOptions options;
    options.seams.before_rename = [point](const core_fs::RelPath&) { point(); };
    options.begin_journal = [point](const Env& e, std::string_view name) { return journal_with_points(e, name, point); };
    return extract::run(spec, std::move(*std::get<kind::Extract>(kind).plan), env, ctx, options);
  };
  s.expect_whole = [](const fs::path& base, const Files& before) {
    for (const auto& [rel, text] : user_files(base)) {
      if (fs::path(rel).filename().string().starts_with(".")) continue;
      const auto number = rel.starts_with("out/docs/file") ? std::stoi(rel.substr(13)) : -1;
      const bool whole = (before.contains(rel) && before.at(rel) == text) || (number >= 0 && text == unpack_new(number));
      EXPECT_TRUE(whole) << rel << " is partly written";
    }
  };
  return s;
}

// Whether the archive at `path` opens and every entry reads back whole.
bool whole_archive(const fs::path& path, const Env& env) {
  auto opened = open::open_archive(path, Protect{}, env, false, recovery::RecProgress(CancelToken()));
  if (!opened) return false;
  for (const auto& entry : opened->reader.index().entries) {
    if (entry.kind == core_format::index::EntryKind::File && !opened->reader.verify_entry(entry.entry_id)) return false;
  }
  return true;
}

Scenario pack_over_archive(const fs::path& kit) {
  Scenario s;
  s.name = "pack over an existing archive";
  s.prepare = [](const fs::path& base) {
    fs::create_directories(base / "photos");
    for (int i = 0; i < 12; ++i)
      write_file(base / "photos" / ("p" + std::to_string(i) + ".jpg"), create::testing::random_bytes(70000, 10u + static_cast<unsigned>(i)));
    write_file(base / "photos.kstx", "the user's older archive");
  };
  s.spec = [](const fs::path& base) {
    auto spec = create::testing::create_spec({base / "photos"});
    spec.deliver.target = base / "photos.kstx";
    spec.protect.recovery_pct = 5;
    return spec;
  };
  s.run = [](const OpSpec& spec, PlanKind& kind, const Env& env, RunCtx& ctx, const Point& point) {
    create::RunSeams seams;
    seams.after_item = [point](std::size_t) { point(); };
    seams.before_commit = point;
    seams.commit.begin_journal = [&env, &ctx, point] { return journal_with_points(env, ctx.log().op_id(), point); };
    return create::run(spec, std::move(*std::get<kind::Create>(kind).plan), env, ctx, seams);
  };
  s.expect_whole = [kit](const fs::path& base, const Files& before) {
    // Between the old archive's move into the stash and the new one's into place, no archive
    // stands there: nothing partly written, and the old one is in the stash.
    const auto now = user_files(base);
    if (now.contains("photos.kstx") && now.at("photos.kstx") != before.at("photos.kstx")) {
      EXPECT_TRUE(whole_archive(base / "photos.kstx", env_in(kit))) << "a partly written archive";
    }
  };
  return s;
}

Scenario split_over_volumes(const fs::path& kit, const Env& kit_env) {
  // The archive to split, made once, and the volumes its split gives.
  fs::create_directories(kit / "data");
  for (int i = 0; i < 4; ++i)
    write_file(kit / "data" / ("d" + std::to_string(i) + ".bin"), create::testing::random_bytes(90000, 40u + static_cast<unsigned>(i)));
  auto pack = create::testing::create_spec({kit / "data"});
  pack.deliver.target = kit / "whole" / "set.kstx";
  pack.protect.recovery_pct = 3;
  fs::create_directories(kit / "whole");
  QuietSink sink;
  EXPECT_TRUE(run_plan(pack, kit_env, Dispatch::built_in(), sink).ok());
  const auto split_spec = [](const fs::path& source) {
    OpSpec spec;
    spec.op = Op::Split;
    spec.what.sources = {source};
    spec.deliver.volume = VolumeChoice::size(100000);
    spec.deliver.overwrite = core_fs::OnCollision::Ask;
    return spec;
  };
  fs::create_directories(kit / "reference");
  fs::copy_file(kit / "whole" / "set.kstx", kit / "reference" / "set.kstx");
  EXPECT_TRUE(run_plan(split_spec(kit / "reference" / "set.kstx"), kit_env, Dispatch::built_in(), sink).ok());
  Files reference;
  for (const auto& [rel, text] : user_files(kit / "reference")) reference["split/" + rel] = text;
  EXPECT_GE(reference.size(), 4U) << "the split gives too few volumes";

  Scenario s;
  s.name = "split over an older split";
  s.prepare = [kit](const fs::path& base) {
    fs::create_directories(base / "split");
    fs::copy_file(kit / "whole" / "set.kstx", base / "split" / "set.kstx");
    write_file(base / "split" / "set.001.kstx", "an older split, volume one");
    write_file(base / "split" / "set.002.kstx", "an older split, volume two");
  };
  s.spec = [split_spec](const fs::path& base) { return split_spec(base / "split" / "set.kstx"); };
  s.run = [](const OpSpec& spec, PlanKind& kind, const Env& env, RunCtx& ctx, const Point& point) {
    resplit::RunSeams seams;
    seams.after_copy = [point](const std::vector<fs::path>&) { point(); };
    seams.commit.begin_journal = [&env, &ctx, point] { return journal_with_points(env, ctx.log().op_id(), point); };
    return resplit::run(spec, *std::get<kind::Resplit>(kind).plan, env, ctx, seams);
  };
  s.expect_whole = [reference](const fs::path& base, const Files& before) {
    for (const auto& [rel, text] : user_files(base)) {
      if (fs::path(rel).filename().string().starts_with(".")) continue;
      const bool whole = (before.contains(rel) && before.at(rel) == text) ||
                         (reference.contains(rel) && reference.at(rel) == text);
      EXPECT_TRUE(whole) << rel << " is partly written";
    }
  };
  return s;
}

// On tmpfs when there is one: the kills need no real disk, and its flushes cost nothing. One
// suite per operation, so that they can run side by side.
class CrashTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()).string() +
                          "/kx-crash-table-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base = pattern;
    (void)loaded_env();
    kit = base / "kit";
    fs::create_directories(kit);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  fs::path base;
  fs::path kit;  // made once; never touched by the runs
};

class CrashTableUnpack : public CrashTable {};
class CrashTablePack : public CrashTable {};
class CrashTableSplit : public CrashTable {};

TEST_F(CrashTableUnpack, NewerOverExistingFiles) { play(unpack_newer(kit, env_in(kit)), base); }
TEST_F(CrashTablePack, OverAnExistingArchive) { play(pack_over_archive(kit), base); }
TEST_F(CrashTableSplit, OverAnOlderSplit) { play(split_over_volumes(kit, env_in(kit)), base); }

}  // namespace
}  // namespace core_ops::plan::crash_test
