#pragma once
// The job queue and its one worker. Jobs (an id the window chose and a request) wait in a
// first-in-first-out queue; the worker takes them one at a time, plans each on its own copy of
// the environment, asks for confirmation when the plan needs it, runs it with a `JobSink` and
// reports the end. Each job is contained: whatever breaks inside it ends that job with one
// failed report, and the next job runs.

#include "app/backend/context.hpp"
#include "app/backend/control.hpp"
#include "app/backend/job_events.hpp"
#include "core-log/catalog.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/report.hpp"
#include "core-ops/spec.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace app::backend {

// The queue and the controls of every queued or running job, shared by the window's thread and
// the worker. The controls lock is never held while the queue lock is taken.
class Shared {
 public:
  // Registers the job's control (replacing one stored under the same id), then queues the job and
  // wakes the worker.
  void enqueue(std::uint64_t id, core_ops::OpSpec spec, std::shared_ptr<Control> control);
  // The control stored under the id, or none.
  [[nodiscard]] std::shared_ptr<Control> control(std::uint64_t id) const;
  void forget(std::uint64_t id);

  // Blocks until a job is queued; none once the queue is closed and empty.
  [[nodiscard]] std::optional<std::pair<std::uint64_t, core_ops::OpSpec>> next();
  // No job is expected any more: an idle worker ends, a busy one ends once the queue is empty.
  void close();

 private:
  mutable std::mutex controls_mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Control>> controls_;  // under controls_mutex_
  std::mutex queue_mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::uint64_t, core_ops::OpSpec>> queue_;  // under queue_mutex_
  bool closed_ = false;                                           // under queue_mutex_
};

// A job cancelled before it started: nothing ran and no log was written.
[[nodiscard]] core_ops::Report cancelled_report(core_ops::Op op);
// A job that broke down: "ops.internal", kind failed, no log.
[[nodiscard]] core_ops::Report internal_report(core_ops::Op op, const core_log::Catalog& catalog);

// The plan's issues that ask for confirmation, in plan order.
[[nodiscard]] std::vector<core_ops::SpecIssue> confirm_items(const core_ops::Plan& plan);
// The bytes the plan expects to process: the planned total of creation and extraction, the
// stream of a join or split; 0 for the other operations.
[[nodiscard]] std::uint64_t planned_total(const core_ops::plan::PlanKind& kind);
// The archive a compression writes; none for the other operations.
[[nodiscard]] std::optional<std::filesystem::path> planned_archive(const core_ops::plan::PlanKind& kind);

// Plans, confirms and runs one job, sending its events. May throw: the worker contains it.
void run_job(core_ops::OpSpec spec, const core_ops::Env& env, Control& control, JobEvents& events,
             const core_ops::plan::Dispatch& dispatch);

// The worker: takes job after job until the queue is closed and empty.
void work(const std::shared_ptr<Shared>& shared, const std::shared_ptr<const SharedEnv>& env, const SharedEmit& emit,
          const core_ops::plan::Dispatch& dispatch);

}  // namespace app::backend
