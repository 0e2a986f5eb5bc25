#pragma once
// The event sinks the backend hands to runs. `JobSink` forwards a job's steps, progress and
// notices to the window, holds the job while it is paused and asks the window about name
// collisions. `CheckSink` forwards only the progress of an archive test. `QuietSink` forwards
// nothing and skips every collision: listing, information and single-entry extraction use it.
// Runs call the first two from their worker threads too, so both are safe for that.

#include "app/backend/context.hpp"
#include "app/backend/control.hpp"
#include "app/backend/job_events.hpp"
#include "app/backend/throttle.hpp"
#include "core-ops/env.hpp"
#include "core-ops/event.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace app::backend {

class JobSink final : public core_ops::EventSink {
 public:
  // The registry of `env` renders the step texts: the language of the moment the job started.
  JobSink(const JobEvents& events, Control& control, const core_ops::Env& env);

  void event(const core_ops::Event& event) override;
  // Sends the question, then waits for the window's answer; a cancelled job skips this and
  // every later collision.
  [[nodiscard]] core_ops::CollisionAnswer ask_collision(std::string_view path, bool folder) override;

 private:
  const JobEvents& events_;
  Control& control_;
  const core_ops::Env& env_;
  Throttle throttle_;
};

class CheckSink final : public core_ops::EventSink {
 public:
  CheckSink(std::filesystem::path archive, std::chrono::milliseconds tick, SharedEmit emit, SteadyClock clock);

  // Progress only, throttled without the end clause; steps and notices are dropped.
  void event(const core_ops::Event& event) override;

 private:
  std::filesystem::path archive_;
  SharedEmit emit_;
  Throttle throttle_;
};

class QuietSink final : public core_ops::EventSink {
 public:
  void event(const core_ops::Event&) override {}
};

}  // namespace app::backend
