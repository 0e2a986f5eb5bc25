#include "core-ops/plan.hpp"

#include "core-ops/create/plan.hpp"
#include "core-ops/create/run.hpp"
#include "core-ops/extract/plan.hpp"
#include "core-ops/extract/run.hpp"
#include "core-ops/files/temporaries.hpp"
#include "core-ops/inspect/inspect.hpp"
#include "core-ops/resplit/plan.hpp"
#include "core-ops/resplit/run.hpp"
#include "core-ops/undo/run.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace core_ops::plan {
namespace {

using core_log::LogLevel;
using core_log::LogStep;

constexpr std::array<std::string_view, 3> kLevelNames = {"block", "confirm", "warn"};

bool any_of_level(const std::vector<SpecIssue>& issues, IssueLevel level) {
  return std::any_of(issues.begin(), issues.end(), [level](const SpecIssue& issue) { return issue.level == level; });
}

std::optional<PlanKind> plan_built_in(const OpSpec& spec, const Env& env, PlanCtx& ctx) {
  switch (spec.op) {
    case Op::Undo: return PlanKind(kind::Undo{});
    case Op::Create: {
      auto planned = create::plan(spec, env, ctx);
      if (!planned) return std::nullopt;
      return PlanKind(kind::Create{std::make_shared<create::CreatePlan>(std::move(*planned))});
    }
    case Op::List:
    case Op::Test:
    case Op::Repair:
    case Op::Info: {
      auto planned = inspect::plan(spec, env, ctx);
      if (!planned) return std::nullopt;
      return PlanKind(std::move(*planned));
    }
    case Op::Extract: {
      auto planned = extract::plan(spec, env, ctx);
      if (!planned) return std::nullopt;
      return PlanKind(kind::Extract{std::make_shared<extract::ExtractPlan>(std::move(*planned))});
    }
    case Op::Join:
    case Op::Split: {
      auto planned = resplit::plan(spec, env, ctx);
      if (!planned) return std::nullopt;
      return PlanKind(kind::Resplit{std::make_shared<resplit::ResplitPlan>(std::move(*planned))});
    }
  }
  return std::nullopt;
}

struct BuiltInRun {
  const OpSpec& spec;
  const Env& env;
  RunCtx& ctx;

  Report operator()(kind::Undo&) const {
    auto undone = undo::run(env, ctx);
    if (!undone) return ctx.fail(LogStep::Run, undone.error(), output::None{});
    if (undone->cancelled) return ctx.cancelled(undone->counts);
    return ctx.finish(undone->counts);
  }
  Report operator()(kind::Create& created) const { return create::run(spec, std::move(*created.plan), env, ctx); }
  Report operator()(InspectPlan& inspected) const { return inspect::run(spec, inspected, env, ctx); }
  Report operator()(kind::Resplit& resplit) const { return resplit::run(spec, *resplit.plan, env, ctx); }
  Report operator()(kind::Extract& extracted) const { return extract::run(spec, std::move(*extracted.plan), env, ctx); }
};

Report run_built_in(const OpSpec& spec, PlanKind& plan, const Env& env, RunCtx& ctx) {
  return std::visit(BuiltInRun{spec, env, ctx}, plan);
}

// Each issue in the order the planner reported it: a fatal record, or a warning record followed
// by the log text as a raw record under the issue's key.
void log_issues(core_log::OpLog& log, const PlanCtx& ctx) {
  for (std::size_t i = 0; i < ctx.issues().size(); ++i) {
    const auto& issue = ctx.issues()[i];
    const auto& record = ctx.logs()[i];
    const core_log::Args args(record.args);
    if (issue.level == IssueLevel::Block) {
      log.fatal(LogStep::What, issue.notice.msg_id, args, record.text);
      continue;
    }
    log.warn(LogStep::What, issue.notice.entry, issue.notice.msg_id, args);
    if (!record.text.empty()) log.raw(LogStep::What, issue.notice.msg_id, record.text);
  }
}

std::optional<std::filesystem::path> parent_of(const std::optional<std::filesystem::path>& path) {
  if (!path || !path->has_parent_path()) return std::nullopt;
  return path->parent_path();
}

// The archive and folder the log names. Plans of the operations that carry their own paths
// (create, extract, join and split) name them here as those plans are built.
void record_subject(core_log::OpLog& log, const OpSpec& spec) {
  const auto first = spec.what.sources.empty() ? std::nullopt
                                               : std::optional<std::filesystem::path>(spec.what.sources.front());
  switch (spec.op) {
    case Op::Undo: log.subject(std::nullopt, std::nullopt); return;
    case Op::Create: log.subject(first, spec.deliver.target); return;
    case Op::Extract:
    case Op::List:
    case Op::Test:
    case Op::Repair:
    case Op::Info:
    case Op::Join:
    case Op::Split: log.subject(first, parent_of(first)); return;
  }
}

// The report of a run that broke down: nothing of the run survives but the operation, the
// log's path and its language.
Report breakdown(Op op, std::optional<std::filesystem::path> log_path, const core_log::Catalog& catalog) {
  core_log::OpSummary summary;
  summary.op = std::string(spec::lower_name(op));
  summary.log_path = std::move(log_path);
  summary.fatal = true;
  summary.interrupted = true;
  Report report;
  report.op = op;
  report.status = status::Failed{Notice::create(catalog, LogLevel::Fatal, "ops.internal"), FailKind::Failed};
  report.summary = std::move(summary);
  report.output = output::None{};
  return report;
}

// The operations that may begin an undo journal, and so prune older ones.
bool journals(Op op) {
  switch (op) {
    case Op::Create:
    case Op::Extract:
    case Op::Repair:
    case Op::Join:
    case Op::Split: return true;
    case Op::Undo:
    case Op::List:
    case Op::Test:
    case Op::Info: return false;
  }
  return false;
}

// What killed runs left: their changes are taken back before a journalled operation (so that a
// new journal never prunes the stash of one whose run did not end), and their temporary files
// are removed by any operation. True when files were restored or removed.
bool clean_up_after_killed_runs(const Env& env, RunCtx& ctx) {
  if (!env.undo_dir) return false;
  const bool changed = journals(ctx.op()) && undo::take_back_interrupted(env, ctx);
  auto swept = files::sweep_leftovers(*env.undo_dir);
  for (const auto& path : swept.removed) ctx.log().raw(LogStep::Run, "leftover", registry::display_path(path));
  for (const auto& failure : swept.failures) ctx.log().raw(LogStep::Run, "leftover", failure);
  return changed;
}

// Taking back a killed run may change what planning found (an archive back in its place, say):
// the request is planned again and run as planned now. What the new plan would ask, the user
// was not asked: the run stops there, as it does on a finding that blocks it, unless the user
// answered every question in advance; then the question is shown and the run goes on.
std::optional<Report> plan_again(Plan& plan, RunCtx& ctx) {
  PlanCtx again(plan.log->catalog());
  auto kind = plan.dispatch.planner(plan.spec, plan.env, again);
  const auto asked = [&plan](const SpecIssue& issue) {
    return std::any_of(plan.issues.begin(), plan.issues.end(),
                       [&issue](const SpecIssue& old) { return old.notice.msg_id == issue.notice.msg_id; });
  };
  for (std::size_t i = 0; i < again.issues().size(); ++i) {
    const auto& issue = again.issues()[i];
    const bool blocks = issue.level == IssueLevel::Block;
    if (!blocks && (issue.level != IssueLevel::Confirm || asked(issue))) continue;
    const auto& record = again.logs()[i];
    if (!blocks && plan.answers_all) {
      const auto& entry = issue.notice.entry;
      ctx.log().warn(LogStep::What, entry ? std::optional<std::string_view>(*entry) : std::nullopt,
                     issue.notice.msg_id, core_log::Args(record.args));
      ctx.notice(issue.notice);
      ctx.log().raw(LogStep::Run, "confirm", "1");
      continue;
    }
    return ctx.fatal(LogStep::What, blocks ? issue.kind : FailKind::Declined, issue.notice.msg_id,
                     core_log::Args(record.args), record.text, output::None{});
  }
  if (!kind) return ctx.fatal(LogStep::What, FailKind::Failed, "summary.failed", {}, "", output::None{});
  plan.kind = std::move(*kind);
  return std::nullopt;
}

// Everything of the run that holds the log lives in this frame, so a breakdown that unwinds
// out of it closes the log (its summary marked interrupted) before the caller reports it.
Report run_plan(Plan plan, EventSink& sink, CancelToken cancel) {
  RunCtx ctx(plan.log, sink, std::move(cancel), plan.spec.op);
  if (plan.needs_confirmation())
    return ctx.fatal(LogStep::Run, FailKind::Declined, "ops.declined", {}, "", output::None{});
  for (const auto& issue : plan.issues) ctx.keep(issue.notice);
  if (clean_up_after_killed_runs(plan.env, ctx)) {
    if (auto stopped = plan_again(plan, ctx)) return std::move(*stopped);
  }
  return plan.dispatch.runner(plan.spec, plan.kind, plan.env, ctx);
}

}  // namespace

std::string_view level_name(IssueLevel level) { return kLevelNames.at(static_cast<std::size_t>(level)); }

void PlanCtx::issue(IssueLevel level, FailKind kind, std::string_view msg_id, core_log::Args args,
                    std::optional<std::string_view> subject, std::string_view log_text) {
  const auto notice_level = level == IssueLevel::Block ? LogLevel::Fatal : LogLevel::Warn;
  issues_.push_back(SpecIssue{level, kind, Notice::create(catalog_, notice_level, msg_id, args, subject)});
  logs_.push_back(IssueRecord{{args.span().begin(), args.span().end()}, std::string(log_text)});
}

Dispatch Dispatch::built_in() { return Dispatch{&plan_built_in, &run_built_in}; }

bool Plan::needs_confirmation() const { return !confirmed && any_of_level(issues, IssueLevel::Confirm); }

void Plan::confirm() {
  confirmed = true;
  const auto count = std::count_if(issues.begin(), issues.end(),
                                   [](const SpecIssue& issue) { return issue.level == IssueLevel::Confirm; });
  log->raw(LogStep::Run, "confirm", std::to_string(count));
}

namespace {

Planned plan_watched(OpSpec spec, const Env& env, Dispatch dispatch, EventSink* sink, CancelToken cancel) {
  auto log = core_log::OpLog::open_at(*env.log_process, env.log_config, env.log_root, spec::lower_name(spec.op),
                                      env.creator, env.log_process->clock()->now());
  // The debug text is the only form of the request the log ever holds: it never shows the password.
  log->raw(LogStep::What, "spec", spec.debug_text());
  PlanCtx ctx(log->catalog());
  ctx.watch(sink, std::move(cancel));
  auto planned = dispatch.planner(spec, env, ctx);
  log_issues(*log, ctx);
  if (spec.quiet) log->quiet();
  record_subject(*log, spec);
  if (const auto* resplit = planned ? std::get_if<kind::Resplit>(&*planned) : nullptr)
    log->subject(resplit->plan->target, resplit->plan->target.parent_path());

  const bool blocked = any_of_level(ctx.issues(), IssueLevel::Block);
  if (planned && !blocked)
    return Plan{env, std::move(*planned), std::move(spec), ctx.take_issues(), std::move(log), false,
                std::move(dispatch), false};

  auto issues = ctx.take_issues();
  if (!blocked) {
    // A planner that gave up without saying why: the fatal record keeps the log (and so the
    // history) from calling the operation done.
    log->fatal(LogStep::What, "summary.failed");
    issues.push_back(SpecIssue{IssueLevel::Block, FailKind::Failed,
                               Notice::create(ctx.catalog(), LogLevel::Fatal, "summary.failed")});
  }
  log->finish();
  return sys::fail(std::move(issues));
}

}  // namespace

Planned plan(OpSpec spec, const Env& env) { return plan(std::move(spec), env, Dispatch::built_in()); }

Planned plan(OpSpec spec, const Env& env, Dispatch dispatch) {
  return plan_watched(std::move(spec), env, std::move(dispatch), nullptr, CancelToken{});
}

Planned plan(OpSpec spec, const Env& env, EventSink& sink, CancelToken cancel) {
  return plan_watched(std::move(spec), env, Dispatch::built_in(), &sink, std::move(cancel));
}

Report run(Plan plan, EventSink& sink, CancelToken cancel) {
  const Op op = plan.spec.op;
  auto log_path = plan.log->path();
  const core_log::Catalog catalog = plan.log->catalog();
  try {
    return run_plan(std::move(plan), sink, std::move(cancel));
  } catch (...) {
    // Whatever the run threw, the process goes on; what was thrown tells the user nothing.
    return breakdown(op, std::move(log_path), catalog);
  }
}

}  // namespace core_ops::plan
