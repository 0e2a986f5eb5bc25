/*
 * Passes each finding of a run on to the log, the sink and the list of notices, and builds the
 * report at the end. Where a finding goes to all three, the log record comes first, then the
 * notice is shown, then kept. Each ending closes the log before it collects the notices. The mutex
 * guards only the list, so the log and the sink are called without it and must cope with calls
 * from several threads.
 */
#include "core-ops/run_ctx.hpp"

#include <utility>

namespace core_ops {

using core_log::LogLevel;
using core_log::LogStep;

RunCtx::RunCtx(std::shared_ptr<core_log::OpLog> log, EventSink& sink, CancelToken cancel, Op op)
    : log_(std::move(log)), sink_(sink), cancel_(std::move(cancel)), op_(op) {}

void RunCtx::keep(Notice notice) {
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(notice));
}

void RunCtx::notice(Notice notice) {
  // The event only refers to the notice, so it has to be delivered before the notice is moved into
  // the list.
  sink_.event(Event(event::NoticeRef(notice)));
  keep(std::move(notice));
}

void RunCtx::step(LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
                  core_log::Args args) {
  log_->step(step, entry, msg_id, args);
}

void RunCtx::warn(LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
                  core_log::Args args) {
  log_->warn(step, entry, msg_id, args);
  notice(Notice::create(catalog(), LogLevel::Warn, msg_id, args, entry));
}

void RunCtx::entry_error(LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
                         core_log::Args args, std::optional<std::string_view> raw) {
  log_->error(step, entry, msg_id, args, raw);
  log_->entry_skipped();
  notice(Notice::create(catalog(), LogLevel::Error, msg_id, args, entry));
}

void RunCtx::entry_problem(LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
                           core_log::Args args) {
  log_->error(step, entry, msg_id, args, std::nullopt);
  notice(Notice::create(catalog(), LogLevel::Error, msg_id, args, entry));
}

Report RunCtx::finish(Output output) {
  core_log::OpSummary summary = log_->finish();
  ReportStatus status = status::Ok{};
  if (summary.skipped > 0 || summary.errors > 0) status = status::Partial{};
  return report(std::move(status), std::move(summary), std::move(output));
}

Report RunCtx::fatal(LogStep step, FailKind kind, std::string_view msg_id, core_log::Args args,
                     std::string_view detail, Output output) {
  log_->fatal(step, msg_id, args, detail);
  Notice shown = Notice::create(catalog(), LogLevel::Fatal, msg_id, args);
  sink_.event(Event(event::NoticeRef(shown)));
  core_log::OpSummary summary = log_->finish();
  return report(status::Failed{std::move(shown), kind}, std::move(summary), std::move(output));
}

Report RunCtx::fail(LogStep step, const OpError& error, Output output) {
  return fatal(step, error.kind, error.msg_id, core_log::Args(error.args), error.detail,
               std::move(output));
}

Report RunCtx::cancelled(Output output, std::string_view detail) {
  log_->raw(LogStep::Run, "cancel", detail);
  // The mark has to be set before `finish` closes the log, as the summary written there carries
  // it. `finish` may give Partial, for instance after a skipped entry, so the status is replaced
  // afterwards.
  log_->cancelled();
  Report done = finish(std::move(output));
  done.status = status::Cancelled{};
  return done;
}

std::vector<Notice> RunCtx::take_notices() {
  std::lock_guard lock(mutex_);
  // The exchange leaves an empty list behind, so no notice can be handed out twice.
  return std::exchange(notices_, {});
}

Report RunCtx::report(ReportStatus status, core_log::OpSummary summary, Output output) {
  return Report{op_, std::move(status), std::move(summary), take_notices(), std::move(output)};
}

}  // namespace core_ops
