/*
 * Hands out locked copies of the runs' environment, and reads the clocks, the tick and the stock
 * failure from whichever environment it is given. The free functions take no lock, so they suit a
 * copy from SharedEnv::copy().
 */
#include "app/backend/context.hpp"

#include "core-log/time.hpp"

#include <algorithm>
#include <mutex>

namespace app::backend {

core_ops::Env SharedEnv::copy() const {
  const std::shared_lock lock(mutex_);
  return env_;
}

void SharedEnv::localize(std::string_view code) {
  const std::unique_lock lock(mutex_);
  env_.localize(code);
}

SteadyClock steady_of(const core_ops::Env& env) {
  // The closure holds what clock() returned, not env, so it keeps no reference to the environment
  // passed in.
  return [clock = env.log_process->clock()] { return clock->monotonic(); };
}

std::int64_t now_nanos(const core_ops::Env& env) {
  return std::max<std::int64_t>(0, core_log::time::unix_nanos(env.log_process->clock()->now()));
}

std::chrono::milliseconds tick_of(const core_ops::Env& env) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(env.registry.defaults().app.progress_ms));
}

model::Failure internal_failure(const core_ops::Env& env) {
  return model::Failure{env.registry.messages().text("ops.internal"), std::nullopt, core_ops::FailKind::Failed};
}

}  // namespace app::backend
