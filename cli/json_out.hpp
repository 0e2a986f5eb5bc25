#pragma once

// The three JSON objects of --json: a failed plan, a finished run and a failure before
// planning. Members come out in byte order of their names, compact, with non-ASCII text as
// UTF-8. Paths are written as their display text, so an object can always be written.

#include "core-ops/plan.hpp"
#include "cli/ui.hpp"
#include "core-ops/report.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli::json_out {

using Json = nlohmann::json;  // members kept in byte order of their names

[[nodiscard]] Json notice(const core_ops::Notice& notice);
[[nodiscard]] Json issue(const core_ops::plan::SpecIssue& issue);
[[nodiscard]] Json output(const core_ops::Output& output);
[[nodiscard]] Json report(const core_ops::Report& report);

// {"exit": code, "issues": [...]}
[[nodiscard]] Json plan_failed(std::uint8_t code, const std::vector<core_ops::plan::SpecIssue>& issues);
// {"exit": code, "report": {...}}
[[nodiscard]] Json run_finished(std::uint8_t code, const core_ops::Report& report);
// {"error": text, "exit": code}
[[nodiscard]] Json failure(std::string_view text, std::uint8_t code);

// One line: the compact text and a line end. Text that is not UTF-8 shows replacement
// characters rather than failing.
[[nodiscard]] std::string line(const Json& object);

// The line of run_finished written to `out` piece by piece: a listing's entries one at a time,
// so its memory does not grow with the entries. False when a write failed.
bool write_run_finished(Stream& out, std::uint8_t code, const core_ops::Report& report);

}  // namespace cli::json_out
