#pragma once
// What the backend's tests share: a recorder of the events a backend sends, an environment whose
// logs, undo journals and clock belong to the test, and stand-in operations beside the real ones.

#include "app/backend/backend.hpp"
#include "app/model/vocabulary.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace app::backend::testing {

// Long enough for a sanitizer build on a loaded machine; waits end as soon as their condition holds.
inline constexpr std::chrono::seconds kPatience{120};

// Collects every event in the order the backend sent them; waits are woken by each new event.
class Recorder {
 public:
  // The callable for the backend. It holds the recorder's state, so events that come after the
  // test lost interest still have somewhere to go.
  [[nodiscard]] Emit emit() const {
    return [state = state_](model::BackendEvent event) {
      {
        const std::lock_guard lock(state->mutex);
        state->events.push_back(std::move(event));
      }
      state->wake.notify_all();
    };
  }

  [[nodiscard]] std::vector<model::BackendEvent> events() const {
    const std::lock_guard lock(state_->mutex);
    return state_->events;
  }

  // Waits until `ready` holds for the events so far; false after the patience ran out.
  template <class Ready>
  bool wait(Ready ready) const {
    std::unique_lock lock(state_->mutex);
    return state_->wake.wait_for(lock, kPatience, [&] { return ready(state_->events); });
  }

  // Waits for `count` events of the kind, and gives them.
  template <class Kind>
  std::vector<Kind> wait_for(std::size_t count = 1) const {
    wait([count](const std::vector<model::BackendEvent>& events) { return of<Kind>(events).size() >= count; });
    return of<Kind>(events());
  }

  // The events of one job, in order.
  [[nodiscard]] std::vector<model::JobEvent> job(std::uint64_t id) const { return job_of(events(), id); }

  // Waits for the job's last event (its failed plan or its end) and gives all its events.
  std::vector<model::JobEvent> job_end(std::uint64_t id) const {
    const bool ended = wait([id](const std::vector<model::BackendEvent>& events) {
      for (const auto& event : job_of(events, id)) {
        if (std::holds_alternative<model::job_event::Finished>(event) ||
            std::holds_alternative<model::job_event::PlanFailed>(event))
          return true;
      }
      return false;
    });
    EXPECT_TRUE(ended) << "job " << id << " did not end";
    return job(id);
  }

  // Waits until the job sent an event of the kind; gives it.
  template <class Kind>
  std::optional<Kind> job_wait(std::uint64_t id) const {
    wait([id](const std::vector<model::BackendEvent>& events) { return !job_of_kind<Kind>(events, id).empty(); });
    const auto found = job_of_kind<Kind>(events(), id);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // How many holders the state has: the recorder and every live copy of its callable.
  [[nodiscard]] long holders() const { return state_.use_count(); }

  template <class Kind>
  static std::vector<Kind> of(const std::vector<model::BackendEvent>& events) {
    std::vector<Kind> found;
    for (const auto& event : events) {
      if (const auto* kind = std::get_if<Kind>(&event)) found.push_back(*kind);
    }
    return found;
  }

  static std::vector<model::JobEvent> job_of(const std::vector<model::BackendEvent>& events, std::uint64_t id) {
    std::vector<model::JobEvent> found;
    for (const auto& job : of<model::event::Job>(events)) {
      if (job.id == id) found.push_back(job.event);
    }
    return found;
  }

  template <class Kind>
  static std::vector<Kind> job_of_kind(const std::vector<model::BackendEvent>& events, std::uint64_t id) {
    std::vector<Kind> found;
    for (const auto& event : job_of(events, id)) {
      if (const auto* kind = std::get_if<Kind>(&event)) found.push_back(*kind);
    }
    return found;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<model::BackendEvent> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The index of each of a job's events, so a sequence reads as numbers.
inline std::vector<std::size_t> kinds_of(const std::vector<model::JobEvent>& events) {
  std::vector<std::size_t> kinds;
  for (const auto& event : events) kinds.push_back(event.index());
  return kinds;
}

// The seams of a backend whose operations are `dispatch`, naming its folders after `pid`.
inline Seams seams_of(core_ops::plan::Dispatch dispatch, std::int64_t pid) {
  Seams seams;
  seams.dispatch = std::move(dispatch);
  seams.pid = pid;
  return seams;
}

// A password for an effect or a request.
inline model::SharedPassword password(const char* text) {
  return std::make_shared<const core_crypto::Password>(core_crypto::Password::create(text).value());
}

// The permission bits of the file (links followed).
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// An environment in English whose logs and undo journals lie in the test's folder, with a clock
// the test holds.
inline core_ops::Env test_env(const std::filesystem::path& dir, std::shared_ptr<core_log::Clock> clock,
                              registry::Registry registry = core_ops::testing::registry_in("en")) {
  auto env = core_ops::Env::create(std::move(registry), "0.3.3",
                                   std::make_shared<core_log::LogProcess>(std::move(clock), 4711,
                                                                          core_log::testing::no_env()));
  env.log_root = dir / "logs";
  env.undo_dir = dir / "undo";
  return env;
}

// Stand-in operations picked by the request's profile name or, for the commands that build their
// own requests, by the file name of its first source; every other request goes to the real ones.
class StandIns {
 public:
  using Planner = core_ops::plan::Dispatch::Planner;
  using Runner = core_ops::plan::Dispatch::Runner;

  void add(std::string profile, Planner planner, Runner runner) {
    table_->emplace(std::move(profile), core_ops::plan::Dispatch{std::move(planner), std::move(runner)});
  }
  // A stand-in that plans an undo (nothing the planner checks) and runs `runner`.
  void add_run(std::string profile, Runner runner) {
    add(std::move(profile),
        [](const core_ops::OpSpec&, const core_ops::Env&, core_ops::PlanCtx&) -> std::optional<core_ops::plan::PlanKind> {
          return core_ops::plan::PlanKind(core_ops::plan::kind::Undo{});
        },
        std::move(runner));
  }

  [[nodiscard]] core_ops::plan::Dispatch dispatch() const {
    const auto real = core_ops::plan::Dispatch::built_in();
    return core_ops::plan::Dispatch{
        [table = table_, real](const core_ops::OpSpec& spec, const core_ops::Env& env, core_ops::PlanCtx& ctx) {
          const auto* found = find(*table, spec);
          return found == nullptr ? real.planner(spec, env, ctx) : found->planner(spec, env, ctx);
        },
        [table = table_, real](const core_ops::OpSpec& spec, core_ops::plan::PlanKind& plan, const core_ops::Env& env,
                               core_ops::RunCtx& ctx) {
          const auto* found = find(*table, spec);
          return found == nullptr ? real.runner(spec, plan, env, ctx) : found->runner(spec, plan, env, ctx);
        }};
  }

 private:
  static const core_ops::plan::Dispatch* find(const std::map<std::string, core_ops::plan::Dispatch>& table,
                                              const core_ops::OpSpec& spec) {
    auto found = table.find(spec.profile);
    if (found == table.end() && !spec.what.sources.empty()) found = table.find(spec.what.sources.front().filename());
    return found == table.end() ? nullptr : &found->second;
  }

  // Filled before the backend starts, read-only afterwards.
  std::shared_ptr<std::map<std::string, core_ops::plan::Dispatch>> table_ =
      std::make_shared<std::map<std::string, core_ops::plan::Dispatch>>();
};

// A gate a stand-in operation waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      const std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->wake.notify_all();
  }
  // Returns once the gate is open (or the patience ran out).
  void pass() const {
    std::unique_lock lock(state_->mutex);
    state_->wake.wait_for(lock, kPatience, [this] { return state_->open; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace app::backend::testing
