#pragma once

// The two phases of every operation. `plan` opens the operation's log, records the request,
// lets the operation's planner check it and collects every finding as an issue; it gives a
// Plan, or the issues when one of them blocks. `run` hands a plan to its operation and always
// gives a Report: a plan that needed confirmation and did not get it is declined, and a
// breakdown inside the run (any exception on the calling thread) becomes a failed report while
// the process goes on. A run that starts threads catches inside each of them and hands the
// failure back to its own thread (as core_recovery::util::run_tasks does): an exception that
// leaves a thread ends the process.

#include "core-log/catalog.hpp"
#include "core-log/oplog.hpp"
#include "core-ops/env.hpp"
#include "core-ops/error.hpp"
#include "core-ops/event.hpp"
#include "core-ops/inspect/inspect_plan.hpp"
#include "core-ops/report.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/spec.hpp"
#include "registry/messages.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core_ops::create {
struct CreatePlan;
}  // namespace core_ops::create
namespace core_ops::resplit {
struct ResplitPlan;
}  // namespace core_ops::resplit
namespace core_ops::extract {
struct ExtractPlan;
}  // namespace core_ops::extract

namespace core_ops::plan {

enum class IssueLevel : std::uint8_t {
  Block = 0,    // fatal: the plan cannot be run
  Confirm = 1,  // the plan runs only after Plan::confirm
  Warn = 2,     // for information
};

// "block", "confirm", "warn".
[[nodiscard]] std::string_view level_name(IssueLevel level);

// One finding of planning. The notice is fatal for Block, a warning otherwise; `kind` is what a
// front end reports when the issue stops the operation (for Confirm: when the user declines).
struct SpecIssue {
  IssueLevel level = IssueLevel::Warn;
  FailKind kind = FailKind::Failed;
  Notice notice;

  friend bool operator==(const SpecIssue&, const SpecIssue&) = default;
};

// What the log keeps of an issue besides its notice.
struct IssueRecord {
  std::vector<registry::messages::Arg> args;
  std::string text;  // may be empty: the log gets no raw record then
};

// The collector a planner reports its findings to.
class PlanCtx {
 public:
  explicit PlanCtx(core_log::Catalog catalog) : catalog_(std::move(catalog)) {}

  // Renders the notice at once (the subject becomes its entry) and keeps the issue, with a copy
  // of the arguments and the log text for the log.
  void issue(IssueLevel level, FailKind kind, std::string_view msg_id, core_log::Args args,
             std::optional<std::string_view> subject, std::string_view log_text);

  [[nodiscard]] const core_log::Catalog& catalog() const { return catalog_; }
  // What a planner that does long work (opening an archive behind a password) reports to and
  // stops by: the front end's sink when it gave one, and the cancel token it will run with.
  void watch(EventSink* sink, CancelToken cancel) {
    sink_ = sink;
    cancel_ = std::move(cancel);
  }
  [[nodiscard]] EventSink* sink() const { return sink_; }
  [[nodiscard]] const CancelToken& cancel() const { return cancel_; }
  [[nodiscard]] const std::vector<SpecIssue>& issues() const { return issues_; }
  [[nodiscard]] const std::vector<IssueRecord>& logs() const { return logs_; }
  [[nodiscard]] std::vector<SpecIssue> take_issues() { return std::move(issues_); }

 private:
  core_log::Catalog catalog_;
  std::vector<SpecIssue> issues_;
  std::vector<IssueRecord> logs_;  // one per issue, in the same order
  EventSink* sink_ = nullptr;
  CancelToken cancel_;
};

// What a planner produced. The operations add their own plans as they are built.
namespace kind {
struct Undo {
  friend bool operator==(const Undo&, const Undo&) = default;
};
// Held by pointer: the creation plan's header needs this one.
struct Create {
  std::shared_ptr<create::CreatePlan> plan;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Resplit {
  std::shared_ptr<resplit::ResplitPlan> plan;
  friend bool operator==(const Resplit&, const Resplit&) = default;
};
struct Extract {
  std::shared_ptr<extract::ExtractPlan> plan;
  friend bool operator==(const Extract&, const Extract&) = default;
};
}  // namespace kind
using PlanKind = std::variant<kind::Undo, kind::Create, InspectPlan, kind::Extract, kind::Resplit>;

// How each operation is planned and run. A planner that returns none gives up (after saying
// why through the collector, or not); a run ends its context and gives the report.
struct Dispatch {
  using Planner = std::function<std::optional<PlanKind>(const OpSpec& spec, const Env& env, PlanCtx& ctx)>;
  using Runner = std::function<Report(const OpSpec& spec, PlanKind& plan, const Env& env, RunCtx& ctx)>;

  Planner planner;
  Runner runner;

  // The operations of this program, one switch over Op each.
  [[nodiscard]] static Dispatch built_in();
};

// A planned operation; the run consumes it.
struct Plan {
  Env env;  // a copy taken at planning, so the run needs nothing of the caller's
  PlanKind kind;
  OpSpec spec;
  std::vector<SpecIssue> issues;  // none of them fatal
  std::shared_ptr<core_log::OpLog> log;
  bool confirmed = false;
  Dispatch dispatch;  // the table the plan was made with, and its run
  // The user said yes to every question in advance: one that comes up only when the run starts
  // (a killed run taken back first put back a file the request replaces) is answered as well.
  bool answers_all = false;

  // Not confirmed yet, and an issue asks for confirmation.
  [[nodiscard]] bool needs_confirmation() const;
  // Marks the plan confirmed and logs the number of confirm issues as a raw "confirm" record.
  void confirm();
};

using Planned = sys::Result<Plan, std::vector<SpecIssue>>;

[[nodiscard]] Planned plan(OpSpec spec, const Env& env);
// The same, with the sink that hears of long planning work (unlocking an archive to extract) and
// the token that stops it; the sink must outlive the call. A plan that stops this way fails
// with its issues, and the token tells the caller why.
[[nodiscard]] Planned plan(OpSpec spec, const Env& env, EventSink& sink, CancelToken cancel);
// The same with another table: the seam through which tests put in a stand-in operation.
[[nodiscard]] Planned plan(OpSpec spec, const Env& env, Dispatch dispatch);

// The sink must outlive the call.
[[nodiscard]] Report run(Plan plan, EventSink& sink, CancelToken cancel);

}  // namespace core_ops::plan

namespace core_ops {
using plan::Plan;
using plan::PlanCtx;
using plan::SpecIssue;
}  // namespace core_ops
