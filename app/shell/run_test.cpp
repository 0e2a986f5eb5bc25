// The program's run with its real backend: a cold request to extract an archive carried out
// without the window, the window shown when that takes long, and the backend's threads ended
// before the window goes.
#include "app/backend/sinks.hpp"
#include "app/backend/test_support.hpp"
#include "app/integration/requests.hpp"
#include "app/shell/run.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace ui = app::ui;
using app::backend::testing::Gate;
using app::backend::testing::kPatience;
constexpr int kPatienceMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count());

// The user's folders of the test: settings, state, logs and previews stay inside it. The
// settings read the process's environment, so it is set for the test and restored after.
class OwnHome {
 public:
  OwnHome() {
    for (const auto& [name, sub] : kFolders) {
      const char* was = std::getenv(name);
      saved_.emplace_back(name, was == nullptr ? std::nullopt : std::optional<std::string>(was));
      fs::create_directories(dir_.path() / sub);
      ::setenv(name, (dir_.path() / sub).c_str(), 1);
    }
  }
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;
  ~OwnHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  [[nodiscard]] fs::path path() const { return dir_.path(); }
  [[nodiscard]] registry::EnvLookup env() const {
    return [home = dir_.path()](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return home.string();
      return std::nullopt;
    };
  }

 private:
  static constexpr std::pair<const char*, const char*> kFolders[] = {
      {"HOME", "."}, {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"}};
  sys::testing::TempDir dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A small archive of our own format, alone in `dir`: one folder with one file. What making it
// leaves (the source, the log) stays in `scratch`.
fs::path make_archive(const fs::path& dir, const fs::path& scratch, const registry::Registry& settings) {
  const auto env = app::backend::testing::test_env(scratch, std::make_shared<core_log::testing::ManualClock>(
                                                                core_log::testing::at(2026, 3, 5, 7, 8, 1)),
                                                   settings);
  fs::create_directories(scratch / "docs");
  fs::create_directories(dir);
  core_ops::testing::write_file(scratch / "docs" / "readme.txt", "hello readme\n");
  auto spec = *core_ops::OpSpec::from_profile(core_ops::Op::Create, env.registry, std::nullopt);
  spec.what.sources.push_back(scratch / "docs");
  const auto archive = dir / "small.kstx";
  spec.deliver.target = archive;
  auto planned = core_ops::plan::plan(std::move(spec), env);
  EXPECT_TRUE(planned.has_value());
  if (!planned) return archive;
  app::backend::QuietSink sink;
  EXPECT_TRUE(core_ops::plan::run(std::move(*planned), sink, core_ops::CancelToken()).ok());
  return archive;
}

// Counts the window's Show events from before the event loop runs to the end.
class ShowCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
  int shows = 0;
};

// The program's backend with a store that keeps nothing, and extractions that first pass `gate`
// when one is given.
ui::MakeBackend backend_of(std::optional<Gate> gate) {
  ui::BackendParts parts;
  parts.keys = [](const registry::Registry&) { return app::backend::keys_off(); };
  if (gate) {
    const auto real = core_ops::plan::Dispatch::built_in();
    parts.seams.dispatch = core_ops::plan::Dispatch{
        real.planner, [real, gate = *gate](const core_ops::OpSpec& spec, core_ops::plan::PlanKind& plan,
                                          const core_ops::Env& env, core_ops::RunCtx& ctx) {
          if (spec.op == core_ops::Op::Extract) gate.pass();
          return real.runner(spec, plan, env, ctx);
        }};
  }
  return ui::program_backend(std::move(parts));
}

// Gives up on a run that never ends, with a status no run answers.
void give_up_later() {
  QTimer::singleShot(kPatienceMs, [] {
    ADD_FAILURE() << "the run did not end";
    QCoreApplication::exit(99);
  });
}

TEST(AppRun, AColdExtractionRunsWithoutTheWindowAndShowsItOnlyWhenItTakesLong) {
  struct Case {
    const char* name;
    int show_after_ms;
    bool held;  // the extraction waits until the window has been shown
  };
  for (const Case c : {Case{"quick", 3'600'000, false}, Case{"held", 30, true}}) {
    SCOPED_TRACE(c.name);
    const OwnHome home;
    const auto settings = app::model::testing::registry_of(app::model::testing::defaults_with(
        "show_after_ms = 1500", "show_after_ms = " + std::to_string(c.show_after_ms)));
    const auto archive = make_archive(home.path() / "work", home.path() / "scratch", settings);
    std::optional<Gate> gate;
    if (c.held) gate.emplace();

    ShowCounter counter;
    bool shown_while_held = false;
    ui::RunOptions options;
    options.env = home.env();
    options.backend = backend_of(gate);
    options.hook = [&](ui::App& app) {
      app.window().installEventFilter(&counter);
      give_up_later();
      if (!gate) return;
      shown_while_held = QTest::qWaitFor([&] { return app.window().isVisible(); }, kPatienceMs);
      gate->open();
    };
    const int status = ui::run(settings, app::integration::split_ask({"--extract", archive.string()}, settings),
                               std::move(options));

    EXPECT_EQ(status, 0) << "the application quit by itself once the extraction went well";
    // Its one folder lands beside it.
    EXPECT_EQ(core_ops::testing::names_in(archive.parent_path()), (std::vector<std::string>{"docs", "small.kstx"}));
    EXPECT_EQ(core_ops::testing::read_file(archive.parent_path() / "docs" / "readme.txt"), "hello readme\n");
    if (c.held) {
      EXPECT_TRUE(shown_while_held);
      EXPECT_EQ(counter.shows, 1);
    } else {
      EXPECT_EQ(counter.shows, 0) << "the window never appeared";
    }
  }
}

// The command line's request started the process: it stays cold however long the backend took
// to start (a keyring may take seconds), so the extraction runs without the window and ends it.
TEST(AppRun, TheCommandLinesRequestIsColdAfterASlowStart) {
  const OwnHome home;
  const auto settings = app::model::testing::registry_of(
      app::model::testing::defaults_with("cold_ms = 3000", "cold_ms = 1"));
  const auto archive = make_archive(home.path() / "work", home.path() / "scratch", settings);
  ShowCounter counter;
  ui::RunOptions options;
  options.env = home.env();
  options.backend = [real = backend_of(std::nullopt)](const registry::Registry& registry, ui::Answer answer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // outlasts cold_ms
    return real(registry, std::move(answer));
  };
  options.hook = [&](ui::App& app) {
    app.window().installEventFilter(&counter);
    give_up_later();
  };
  const int status =
      ui::run(settings, app::integration::split_ask({"--extract", archive.string()}, settings), std::move(options));
  EXPECT_EQ(status, 0) << "the application quit by itself once the extraction went well";
  EXPECT_EQ(counter.shows, 0) << "the window never appeared";
  EXPECT_EQ(core_ops::testing::read_file(archive.parent_path() / "docs" / "readme.txt"), "hello readme\n");
}

// A test of the archive that would run for long: closing the window cancels it, and the run ends
// as soon as the command has seen that, not when the command would have ended by itself.
TEST(AppRun, ClosingTheWindowCancelsTheBackendsCommands) {
  const OwnHome home;
  const auto& settings = app::model::testing::fixed_registry();
  const auto archive = make_archive(home.path() / "work", home.path() / "scratch", settings);
  struct Seen {
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
  };
  const auto seen = std::make_shared<Seen>();
  ui::BackendParts parts;
  parts.keys = [](const registry::Registry&) { return app::backend::keys_off(); };
  const auto real = core_ops::plan::Dispatch::built_in();
  parts.seams.dispatch = core_ops::plan::Dispatch{
      real.planner, [real, seen](const core_ops::OpSpec& spec, core_ops::plan::PlanKind& plan, const core_ops::Env& env,
                                 core_ops::RunCtx& ctx) {
        if (spec.op == core_ops::Op::Test) {
          seen->started = true;
          const auto until = std::chrono::steady_clock::now() + kPatience;
          while (!ctx.cancel().is_cancelled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          seen->cancelled = ctx.cancel().is_cancelled();
        }
        return real.runner(spec, plan, env, ctx);
      }};
  ui::RunOptions options;
  options.env = home.env();
  options.backend = ui::program_backend(std::move(parts));
  options.hook = [&](ui::App& app) {
    give_up_later();
    app.perform(app::model::effect::Test{archive, nullptr});
    QTimer::singleShot(0, [&app, seen] {
      EXPECT_TRUE(QTest::qWaitFor([&] { return seen->started.load(); }, kPatienceMs));
      app.window().close();
    });
  };
  EXPECT_EQ(ui::run(settings, {}, std::move(options)), 0);
  EXPECT_TRUE(seen->started);
  EXPECT_TRUE(seen->cancelled) << "the command ran on after the window closed";
}

// Work the user started is not cancelled by a stray click: closing asks, the window stays, and
// only the answer closes it.
TEST(AppRun, ClosingWhileAJobRunsAsksFirst) {
  const OwnHome home;
  bool stayed = false;
  bool asked = false;
  ui::RunOptions options;
  options.env = home.env();
  options.hook = [&](ui::App& app) {
    give_up_later();
    app::jobs::Job job;
    job.id = 1;
    job.op = core_ops::Op::Extract;
    job.state = app::jobs::job_state::Running{};
    app.model().jobs.push_back(std::move(job));
    QTimer::singleShot(0, [&] {
      EXPECT_TRUE(QTest::qWaitFor([&] { return app.window().isVisible(); }, kPatienceMs));
      app.window().close();
      stayed = app.window().isVisible();
      asked = app.model().confirm &&
              std::holds_alternative<app::model::confirm_kind::Quit>(app.model().confirm->kind);
      app.update(app::model::Msg(app::model::msg::Confirm{1}));
    });
  };
  EXPECT_EQ(ui::run(app::model::testing::fixed_registry(), {}, std::move(options)), 0);
  EXPECT_TRUE(stayed) << "the window closed without asking";
  EXPECT_TRUE(asked);
}

// The state is written off the window's thread, the latest change only; the run still ends with
// the last change on disk, however quickly the window quits after it.
TEST(AppRun, TheLastStateChangeIsOnDiskWhenTheRunEnds) {
  const OwnHome home;
  const auto& settings = app::model::testing::fixed_registry();
  const auto& languages = settings.defaults().app.languages;
  ui::RunOptions options;
  options.env = home.env();
  options.backend = backend_of(std::nullopt);
  options.hook = [&](ui::App& app) {
    give_up_later();
    for (const auto& code : languages) app.update(app::model::Msg(app::model::msg::FirstLanguage{code}));
    app.update(app::model::Msg(app::model::msg::FirstLanguage{"ar"}));
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  };
  EXPECT_EQ(ui::run(settings, {}, std::move(options)), 0);
  const auto state = app::AppState::load(app::AppState::path(settings), settings, home.env());
  EXPECT_EQ(state.language, "ar");
}

TEST(AppRun, HomeIsTheLastSetConfigurationVariableWhenItNamesAFolder) {
  const sys::testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    fs::path expected;
  };
  const Case cases[] = {
      {"HOME names a folder", {{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", "/"}}, dir.path()},
      {"HOME unset: the variable before it", {{"XDG_CONFIG_HOME", dir.path().string()}}, dir.path()},
      {"HOME names no folder: the search ends", {{"HOME", (dir.path() / "gone").string()}, {"XDG_CONFIG_HOME", "/"}}, "."},
      {"HOME empty", {{"HOME", ""}}, "."},
      {"nothing set", {}, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const registry::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      for (const auto& [key, value] : c.variables) {
        if (key == name) return value;
      }
      return std::nullopt;
    };
    EXPECT_EQ(ui::home_folder(app::model::testing::fixed_registry(), env), c.expected);
  }
}

// A fake backend whose one thread holds the answer callable until a job is cancelled.
TEST(AppRun, ClosingCancelsUnfinishedJobsAndWaitsForTheBackendsThreads) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::uint64_t> cancelled;
    std::atomic<bool> ended{false};
    std::optional<app::model::Effect> first;  // on the window's thread
  };
  const OwnHome home;
  const auto shared = std::make_shared<Shared>();
  ui::RunOptions options;
  options.env = home.env();
  options.backend = [shared](const registry::Registry&, ui::Answer answer) -> ui::Backend {
    std::thread([shared, answer = std::move(answer)] {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait_for(lock, kPatience, [&] { return !shared->cancelled.empty(); });
      shared->ended = true;
    }).detach();
    return [shared](app::model::Effect effect) {
      if (!shared->first) shared->first = effect;
      if (const auto* cancel = std::get_if<app::model::effect::Cancel>(&effect)) {
        {
          const std::lock_guard lock(shared->mutex);
          shared->cancelled.push_back(cancel->id);
        }
        shared->wake.notify_all();
      }
    };
  };
  options.hook = [](ui::App& app) {
    for (const std::uint64_t id : {3U, 4U, 5U}) {
      app::jobs::Job job;
      job.id = id;
      if (id == 3) job.state = app::jobs::job_state::Running{};
      if (id == 4) job.state = app::jobs::job_state::Failed{};
      if (id == 5) job.state = app::jobs::job_state::Paused{};
      app.model().jobs.push_back(std::move(job));
    }
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  };
  EXPECT_EQ(ui::run(app::model::testing::fixed_registry(), {}, std::move(options)), 0);
  EXPECT_TRUE(shared->ended) << "the backend's thread ended before the run returned";
  ASSERT_TRUE(shared->first);
  EXPECT_TRUE(std::holds_alternative<app::model::effect::SaveState>(*shared->first))
      << "the first message was the start, which records the running version";
  const std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->cancelled, (std::vector<std::uint64_t>{3, 5}));
}

}  // namespace
