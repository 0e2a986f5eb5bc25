#pragma once

// The log of one operation: a file of JSON lines, one record per event, closed by one summary
// line. A log never makes its operation fail: whatever cannot be written is counted in the
// summary's log_failures and the operation goes on. Shared by reference between the threads of
// a run; every method may be called from any thread.

#include "core-crypto/secret.hpp"
#include "core-log/catalog.hpp"
#include "core-log/redact.hpp"
#include "core-log/settings.hpp"
#include "core-log/summary.hpp"
#include "core-log/time.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace core_log {

enum class LogLevel : std::uint8_t { Info, Warn, Error, Fatal };
// The steps of the compression wizard a record may belong to.
enum class LogStep : std::uint8_t { What, How, Protect, Deliver, Run };

[[nodiscard]] std::string_view level_name(LogLevel level);
[[nodiscard]] std::string_view step_name(LogStep step);

// What all logs of one process share: the clocks, the process id, the environment and the
// counter that keeps operation identifiers unique within the process.
class LogProcess {
 public:
  LogProcess(std::shared_ptr<const Clock> clock, std::int64_t pid, registry::EnvLookup env)
      : clock_(std::move(clock)), pid_(pid), env_(std::move(env)) {}
  LogProcess(const LogProcess&) = delete;
  LogProcess& operator=(const LogProcess&) = delete;

  // The running process: the system clocks, getpid and getenv.
  [[nodiscard]] static std::unique_ptr<LogProcess> current();

  // "20240305T070801456Z-812-0": the opening time's stamp without its separators, the process
  // id and the next number of the counter.
  [[nodiscard]] std::string new_op_id(Instant opened);

  [[nodiscard]] const std::shared_ptr<const Clock>& clock() const { return clock_; }
  [[nodiscard]] const registry::EnvLookup& env() const { return env_; }

 private:
  std::shared_ptr<const Clock> clock_;
  std::int64_t pid_;
  registry::EnvLookup env_;
  std::atomic<std::uint64_t> next_{0};
};

class OpLog {
 public:
  // A log in today's day folder under the log root of the configuration.
  [[nodiscard]] static std::shared_ptr<OpLog> open(LogProcess& process, const LogConfig& config,
                                                   std::string_view op, std::string_view actor);
  // A log in the day folder of `opened` under `root` (no file when there is no root); old day
  // folders are pruned afterwards.
  [[nodiscard]] static std::shared_ptr<OpLog> open_at(LogProcess& process, const LogConfig& config,
                                                      const std::optional<std::filesystem::path>& root,
                                                      std::string_view op, std::string_view actor,
                                                      Instant opened);
  // A log with a new identifier whose records go to the end of the file at `path`, created when
  // missing: one file continued across processes.
  [[nodiscard]] static std::shared_ptr<OpLog> append_to(LogProcess& process, const LogConfig& config,
                                                        const std::filesystem::path& path,
                                                        std::string_view op, std::string_view actor);

  OpLog(const OpLog&) = delete;
  OpLog& operator=(const OpLog&) = delete;
  // Writes the summary line with `interrupted` set unless finish already wrote it.
  ~OpLog();

  // Records
  void step(std::optional<LogStep> step, std::optional<std::string_view> entry,
            std::string_view key, Args args = {});
  void warn(std::optional<LogStep> step, std::optional<std::string_view> entry,
            std::string_view key, Args args = {});
  void error(std::optional<LogStep> step, std::optional<std::string_view> entry,
             std::string_view key, Args args = {}, std::optional<std::string_view> raw = {});
  void fatal(std::optional<LogStep> step, std::string_view key, Args args = {},
             std::optional<std::string_view> raw = {});
  void raw(std::optional<LogStep> step, std::string_view label, std::string_view text);

  // Counters; no record is written.
  void entry_done(std::uint64_t byte_count);
  void entry_skipped();
  void quiet();
  void cancelled();
  void subject(std::optional<std::filesystem::path> archive,
               std::optional<std::filesystem::path> folder);

  // From now on `password` is replaced by the redaction mark in every entry, message and raw
  // text this log writes. An empty password hides nothing. Fails only when guarded memory for
  // the copy cannot be had.
  [[nodiscard]] sys::Result<void, core_crypto::CryptoError> hide(const core_crypto::Password& password);

  // The summary so far, with interrupted false and ended 0; nothing is written.
  [[nodiscard]] OpSummary snapshot() const;
  // The log file; none when it was never opened.
  [[nodiscard]] std::optional<std::filesystem::path> path() const;
  [[nodiscard]] const std::string& op_id() const { return op_id_; }
  // The catalogue copied when the log opened; it never changes afterwards.
  [[nodiscard]] const Catalog& catalog() const { return catalog_; }

  // Writes the summary line once and returns the summary; later calls return the same summary.
  OpSummary finish();

  // None when the copy is off, the log has no file or the archive path has no file name;
  // otherwise the copy "<archive>.<op_id>.<ext>" beside the archive, or why it failed.
  [[nodiscard]] std::optional<sys::IoResult<std::filesystem::path>> copy_next_to_archive(
      const std::filesystem::path& archive) const;

 private:
  struct Opening {
    std::filesystem::path path;
    sys::IoResult<sys::UniqueFd> file;
  };

  OpLog(LogProcess& process, const LogConfig& config, std::string op_id, std::string_view op);
  void begin(std::optional<Opening> opening, std::string_view op, std::string_view actor);
  void retention(const std::filesystem::path& root, std::uint32_t retention_days, Instant opened);
  void record(LogLevel level, std::optional<LogStep> step, std::optional<std::string_view> entry,
              std::string_view key, Args args, std::optional<std::string_view> raw,
              std::optional<std::string_view> actor = {});
  void write_line(std::optional<std::string> line);  // under the lock
  OpSummary write_summary(bool interrupted);

  // Fixed when the log opens.
  const std::shared_ptr<const Clock> clock_;
  const std::string op_id_;
  const Catalog catalog_;
  const std::string file_ext_;
  const bool copy_next_;
  const std::chrono::steady_clock::time_point started_;

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  SummaryBuilder summary_;
  std::uint64_t seq_ = 0;
  Redactor redactor_;
  sys::UniqueFd file_;
  std::optional<std::filesystem::path> path_;
  std::optional<OpSummary> finished_;
};

}  // namespace core_log
