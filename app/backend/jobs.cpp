#include "app/backend/jobs.hpp"

#include "app/backend/sinks.hpp"
#include "core-ops/create/plan.hpp"
#include "core-ops/extract/plan.hpp"
#include "core-ops/resplit/plan.hpp"

#include <algorithm>
#include <string>
#include <variant>

namespace app::backend {

namespace {

using core_ops::plan::IssueLevel;
namespace job_event = model::job_event;

core_log::OpSummary summary_of(core_ops::Op op) {
  core_log::OpSummary summary;
  summary.op = std::string(core_ops::spec::lower_name(op));
  return summary;
}

// The worker's own steps around one job; whatever they or the job throw ends only that job.
void work_one(std::uint64_t id, core_ops::OpSpec spec, Shared& shared, const SharedEnv& shared_env, const Emit& emit,
              const core_ops::plan::Dispatch& dispatch) {
  const core_ops::Op op = spec.op;
  JobEvents events(id, emit);
  try {
    const core_ops::Env env = shared_env.copy();
    // A job whose id has no control (an id reused while its first job ran) gets one nobody can reach.
    auto control = shared.control(id);
    if (!control) control = std::make_shared<Control>(tick_of(env));
    run_job(std::move(spec), env, *control, events, dispatch);
  } catch (...) {
    if (!events.ended()) {
      try {
        events.end(job_event::Finished{internal_report(op, core_log::Catalog(shared_env.copy().registry.messages()))});
      } catch (...) {
        // Nothing reaches the window any more; the worker still goes on with the next job.
      }
    }
  }
  shared.forget(id);
}

}  // namespace

void Shared::enqueue(std::uint64_t id, core_ops::OpSpec spec, std::shared_ptr<Control> control) {
  {
    const std::lock_guard lock(controls_mutex_);
    controls_[id] = std::move(control);
  }
  {
    const std::lock_guard lock(queue_mutex_);
    queue_.emplace_back(id, std::move(spec));
  }
  wake_.notify_all();
}

std::shared_ptr<Control> Shared::control(std::uint64_t id) const {
  const std::lock_guard lock(controls_mutex_);
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

void Shared::forget(std::uint64_t id) {
  const std::lock_guard lock(controls_mutex_);
  controls_.erase(id);
}

std::optional<std::pair<std::uint64_t, core_ops::OpSpec>> Shared::next() {
  std::unique_lock lock(queue_mutex_);
  wake_.wait(lock, [this] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  auto job = std::move(queue_.front());
  queue_.pop_front();
  return job;
}

void Shared::close() {
  {
    const std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

core_ops::Report cancelled_report(core_ops::Op op) {
  core_ops::Report report;
  report.op = op;
  report.status = core_ops::status::Cancelled{};
  report.summary = summary_of(op);
  report.summary.cancelled = true;
  report.output = core_ops::output::None{};
  return report;
}

// The window asked, and the user said no: that is the user's own cancel, not a failure, and the
// one error the log counts for the decline is no problem of the job either.
core_ops::Report as_cancelled(core_ops::Report report) {
  const auto* failed = std::get_if<core_ops::status::Failed>(&report.status);
  if (failed == nullptr || failed->kind != core_ops::FailKind::Declined) return report;
  report.status = core_ops::status::Cancelled{};
  report.summary.fatal = false;
  report.summary.cancelled = true;
  if (report.summary.errors > 0) --report.summary.errors;
  return report;
}

core_ops::Report internal_report(core_ops::Op op, const core_log::Catalog& catalog) {
  core_ops::Report report;
  report.op = op;
  report.status = core_ops::status::Failed{
      core_ops::Notice::create(catalog, core_log::LogLevel::Fatal, "ops.internal"), core_ops::FailKind::Failed};
  report.summary = summary_of(op);
  report.summary.fatal = true;
  report.output = core_ops::output::None{};
  return report;
}

std::vector<core_ops::SpecIssue> confirm_items(const core_ops::Plan& plan) {
  std::vector<core_ops::SpecIssue> items;
  std::copy_if(plan.issues.begin(), plan.issues.end(), std::back_inserter(items),
               [](const core_ops::SpecIssue& issue) { return issue.level == IssueLevel::Confirm; });
  return items;
}

std::uint64_t planned_total(const core_ops::plan::PlanKind& kind) {
  namespace kinds = core_ops::plan::kind;
  if (const auto* create = std::get_if<kinds::Create>(&kind)) return create->plan ? create->plan->total : 0;
  if (const auto* extract = std::get_if<kinds::Extract>(&kind)) return extract->plan ? extract->plan->total : 0;
  if (const auto* resplit = std::get_if<kinds::Resplit>(&kind)) return resplit->plan ? resplit->plan->stream_len : 0;
  return 0;
}

std::optional<std::filesystem::path> planned_archive(const core_ops::plan::PlanKind& kind) {
  const auto* create = std::get_if<core_ops::plan::kind::Create>(&kind);
  if (create == nullptr || !create->plan) return std::nullopt;
  return create->plan->target;
}

void run_job(core_ops::OpSpec spec, const core_ops::Env& env, Control& control, JobEvents& events,
             const core_ops::plan::Dispatch& dispatch) {
  const core_ops::Op op = spec.op;
  // Cancelled while it waited in the queue: nothing is planned, so no log is written either.
  if (control.token().is_cancelled()) {
    events.end(job_event::Finished{cancelled_report(op)});
    return;
  }
  auto planned = core_ops::plan::plan(std::move(spec), env, dispatch);
  if (!planned) {
    events.end(job_event::PlanFailed{std::move(planned.error())});
    return;
  }
  core_ops::Plan plan = std::move(*planned);
  // An answer no, or a cancel while waiting, leaves the plan unconfirmed: the run declines it
  // (its log says so), and the job still ends with a report.
  bool declined = false;
  if (plan.needs_confirmation()) {
    events.send(job_event::NeedsConfirm{confirm_items(plan)});
    if (control.await_confirmation()) {
      plan.confirm();
    } else {
      declined = true;
    }
  }
  events.send(job_event::Started{planned_total(plan.kind), planned_archive(plan.kind)});
  JobSink sink(events, control, env);
  core_ops::Report report = core_ops::plan::run(std::move(plan), sink, control.token());
  if (declined) report = as_cancelled(std::move(report));
  events.end(job_event::Finished{std::move(report)});
}

void work(const std::shared_ptr<Shared>& shared, const std::shared_ptr<const SharedEnv>& env, const SharedEmit& emit,
          const core_ops::plan::Dispatch& dispatch) {
  while (auto job = shared->next()) work_one(job->first, std::move(job->second), *shared, *env, *emit, dispatch);
}

}  // namespace app::backend
