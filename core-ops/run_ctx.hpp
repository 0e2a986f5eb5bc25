#pragma once

// The context of one run: it couples the operation log, the front end's sink and the report,
// so a finding stated once is logged, shown and kept for the report in one step. One per run;
// shared by reference with the run's worker threads, and every method may be called from any
// of them. The run ends it with exactly one of finish, fatal, fail or cancelled.

#include "core-log/catalog.hpp"
#include "core-log/oplog.hpp"
#include "core-ops/error.hpp"
#include "core-ops/event.hpp"
#include "core-ops/report.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace core_ops {

class RunCtx {
 public:
  // The sink must outlive the context.
  RunCtx(std::shared_ptr<core_log::OpLog> log, EventSink& sink, CancelToken cancel, Op op);
  RunCtx(const RunCtx&) = delete;
  RunCtx& operator=(const RunCtx&) = delete;

  [[nodiscard]] core_log::OpLog& log() const { return *log_; }
  [[nodiscard]] EventSink& sink() const { return sink_; }
  [[nodiscard]] const CancelToken& cancel() const { return cancel_; }
  [[nodiscard]] Op op() const { return op_; }
  // The log's catalogue: notices render in the language the log was opened with.
  [[nodiscard]] const core_log::Catalog& catalog() const { return log_->catalog(); }

  // Bytes processed so far; workers add to it at once.
  [[nodiscard]] std::uint64_t done() const { return done_.load(); }
  // Adds to the processed bytes and gives the count after the addition.
  std::uint64_t add_done(std::uint64_t bytes) { return done_.fetch_add(bytes) + bytes; }
  // The bytes the run expects to process; set before any worker starts.
  [[nodiscard]] std::uint64_t total() const { return total_; }
  void set_total(std::uint64_t total) { total_ = total; }

  // Keeps the notice for the report without showing it.
  void keep(Notice notice);
  // Shows the notice, then keeps it.
  void notice(Notice notice);

  // An information record in the log; the front end sees nothing.
  void step(core_log::LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
            core_log::Args args = {});
  // A warning record, then a warning notice about the entry.
  void warn(core_log::LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
            core_log::Args args = {});
  // An error record with the raw text, the entry counted as skipped, then an entry-error notice.
  // Without an entry the error is about the archive as a whole.
  void entry_error(core_log::LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
                   core_log::Args args = {}, std::optional<std::string_view> raw = std::nullopt);

  // An error record, then an entry-error notice, about an entry that was still stored (its name
  // had to change on the way): the run ends Partial, but nothing is counted as skipped.
  void entry_problem(core_log::LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
                     core_log::Args args = {});

  // The run ended normally: Partial when the log counts a skipped entry or an error, else Ok.
  [[nodiscard]] Report finish(Output output);
  // The run failed. The detail goes to the fatal record only, the arguments to the fatal record
  // and the notice; the notice goes to the sink and into the status, not among the notices.
  [[nodiscard]] Report fatal(core_log::LogStep step, FailKind kind, std::string_view msg_id,
                             core_log::Args args, std::string_view detail, Output output);
  [[nodiscard]] Report fail(core_log::LogStep step, const OpError& error, Output output);
  // The run stopped because the cancel token was set: Cancelled whatever else happened. The one
  // "cancel" record of the log carries `detail`, the text of the error the stop surfaced as.
  [[nodiscard]] Report cancelled(Output output, std::string_view detail = {});

 private:
  [[nodiscard]] std::vector<Notice> take_notices();
  [[nodiscard]] Report report(ReportStatus status, core_log::OpSummary summary, Output output);

  std::shared_ptr<core_log::OpLog> log_;
  EventSink& sink_;
  CancelToken cancel_;
  Op op_;
  std::atomic<std::uint64_t> done_{0};
  std::uint64_t total_ = 0;

  std::mutex mutex_;
  std::vector<Notice> notices_;  // guarded by mutex_
};

}  // namespace core_ops
