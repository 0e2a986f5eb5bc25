#pragma once

// The closing record of every operation log: the counters and flags of the whole operation,
// the line that carries them, and the strict reader the history uses to take them back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core_log {

// The JSON keys are the field names, in this order.
struct OpSummary {
  std::string op_id;
  std::string op;
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;  // error records plus fatal records
  std::uint64_t warnings = 0;
  std::uint64_t bytes = 0;  // saturating
  std::uint64_t duration_ms = 0;
  bool fatal = false;
  bool interrupted = false;  // closed without finishing
  std::uint64_t log_failures = 0;
  std::optional<std::filesystem::path> log_path;
  std::optional<std::string> log_error;
  std::optional<std::filesystem::path> archive;
  std::optional<std::filesystem::path> folder;
  bool quiet = false;  // kept out of the history
  bool cancelled = false;
  std::int64_t ended = 0;  // nanoseconds since the epoch; 0 in a snapshot

  friend bool operator==(const OpSummary&, const OpSummary&) = default;

  // "summary.failed" for errors, a fatal record or an interrupted log; "summary.done" otherwise.
  [[nodiscard]] std::string_view msg_id() const;
};

// The running values of an open log; changed only under its lock.
class SummaryBuilder {
 public:
  SummaryBuilder(std::string op_id, std::string op);

  void subject(std::optional<std::filesystem::path> archive,
               std::optional<std::filesystem::path> folder);

  // A copy with the elapsed time in whole milliseconds and `ended` left at 0.
  [[nodiscard]] OpSummary build(std::chrono::nanoseconds elapsed, bool interrupted) const;

  void add_processed(std::uint64_t byte_count);
  void add_skipped() { ++values_.skipped; }
  void add_error() { ++values_.errors; }
  void add_warning() { ++values_.warnings; }
  void add_log_failure() { ++values_.log_failures; }
  void set_fatal() { values_.fatal = true; }
  void set_quiet() { values_.quiet = true; }
  void set_cancelled() { values_.cancelled = true; }
  void set_log_path(std::filesystem::path path) { values_.log_path = std::move(path); }
  void set_log_error(std::string text) { values_.log_error = std::move(text); }

  [[nodiscard]] std::uint64_t log_failures() const { return values_.log_failures; }

 private:
  OpSummary values_;  // duration_ms, interrupted and ended are filled by build
};

// The summary line without its line feed: "ts", "op_id", "seq", "lvl": "summary", "msg_id",
// "msg" and the 18 keys of the summary. None when a text or path is not valid UTF-8.
[[nodiscard]] std::optional<std::string> summary_line(std::string_view ts, std::uint64_t seq,
                                                      std::string_view msg,
                                                      const OpSummary& summary);

// A last line read back: its level and its summary.
struct SummaryLine {
  std::string lvl;
  OpSummary summary;
};

// Reads one line strictly: exactly one JSON object (blanks and line ends may follow) with a
// string "lvl" and an object "summary", each once. In the summary, missing keys read as zero,
// false, empty or absent and unknown keys are ignored; a key given twice or a value of the
// wrong type (a negative or fractional count, a number for a flag …) makes the line unreadable.
[[nodiscard]] std::optional<SummaryLine> read_summary_line(std::string_view line);

}  // namespace core_log
