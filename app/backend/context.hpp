#pragma once
// What every backend thread shares: the event callable through which answers reach the window,
// and the environment of the runs behind its read-write lock. Threads work on copies of the
// environment taken under the read lock, so a language switch never reaches a started run.

#include "app/backend/throttle.hpp"
#include "app/model/vocabulary.hpp"
#include "core-ops/env.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string_view>

namespace app::backend {

// Takes one event; called from any backend thread, so it must be safe for that (the window puts
// the event on its channel).
using Emit = std::function<void(model::BackendEvent)>;
using SharedEmit = std::shared_ptr<const Emit>;

class SharedEnv {
 public:
  explicit SharedEnv(core_ops::Env env) : env_(std::move(env)) {}

  // The whole environment, copied under the read lock.
  [[nodiscard]] core_ops::Env copy() const;
  // Switches the interface language under the write lock; an unknown code changes nothing.
  void localize(std::string_view code);

 private:
  mutable std::shared_mutex mutex_;
  core_ops::Env env_;
};

// The environment's steady clock, for the progress throttles.
[[nodiscard]] SteadyClock steady_of(const core_ops::Env& env);

// The environment's wall clock as nanoseconds since 1970; 0 before 1970.
[[nodiscard]] std::int64_t now_nanos(const core_ops::Env& env);

// [app].progress_ms: how often progress may reach the window, and the longest a waiting job
// sleeps before it looks at its cancel flag again.
[[nodiscard]] std::chrono::milliseconds tick_of(const core_ops::Env& env);

// The failure that stands for something that should not happen (a request that cannot be
// built, a report of an unexpected kind, a breakdown): "ops.internal", kind failed, no log.
[[nodiscard]] model::Failure internal_failure(const core_ops::Env& env);

}  // namespace app::backend
