/*
 * Builds reports with fixed values: report() fills op, status, summary and output, and leaves the
 * notices for the test to add. The golden JSON lines repeat these values, so a change here changes
 * them too.
 */
#pragma once

// Small reports of every kind of output, for the result and JSON tests and the benchmark.

#include "core-ops/plan.hpp"
#include "core-ops/report.hpp"
#include "core-ops/spec.hpp"

#include <string>
#include <utility>
#include <vector>

namespace cli::testing {

inline core_ops::Notice notice(core_log::LogLevel level, std::string msg_id, std::string text,
                               std::optional<std::string> entry = std::nullopt) {
  return core_ops::Notice{level, std::move(msg_id), std::move(text), std::move(entry)};
}

inline core_log::OpSummary summary(std::string op) {
  core_log::OpSummary s;
  s.op_id = "20260101-120000-0001";
  s.op = std::move(op);
  s.processed = 2;
  s.bytes = 2048;
  s.duration_ms = 15;
  // The byte \xff is not valid UTF-8, so each summary also tests how such a path is displayed.
  s.log_path = std::filesystem::path("/logs/2026-01-01/a\xff.jsonl");
  s.archive = std::filesystem::path("/data/a.kstx");
  // A whole number of seconds in nanoseconds, which jq's doubles hold exactly.
  s.ended = 1767268800000000000;
  return s;
}

inline core_ops::Report report(core_ops::Op op, core_ops::Output output,
                               core_ops::ReportStatus status = core_ops::status::Ok{}) {
  core_ops::Report r;
  r.op = op;
  r.status = std::move(status);
  r.summary = summary(std::string(core_ops::spec::lower_name(op)));
  r.output = std::move(output);
  return r;
}

}  // namespace cli::testing
