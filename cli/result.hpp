#pragma once

// How the program tells its caller what happened: exit codes from [cli.exit], the result lines
// of each kind of output, and the failure printer of problems found before planning.

#include "cli/ui.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/report.hpp"
#include "registry/registry.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace cli {

// ok, partial or cancelled, or the code of a failed run's kind.
[[nodiscard]] std::uint8_t exit_of(const registry::Registry& registry, const core_ops::Report& report);

// The code of the issue's kind; `fallback` without an issue.
[[nodiscard]] std::uint8_t issue_exit(const core_ops::plan::SpecIssue* issue, std::uint8_t fallback,
                                      const registry::Registry& registry);

// The first issue that stops the plan; none when no issue is fatal.
[[nodiscard]] const core_ops::plan::SpecIssue* first_fatal(const std::vector<core_ops::plan::SpecIssue>& issues);

// The exit code of a failed plan: its first fatal issue's, else failed.
[[nodiscard]] std::uint8_t plan_exit(const std::vector<core_ops::plan::SpecIssue>& issues,
                                     const registry::Registry& registry);

// The text as one line on standard error, or under --json {"error", "exit"} on standard
// output; answers the usage code.
std::uint8_t fail(bool json, const Ui& ui, std::string_view text);

// The text lines of the report's output; nothing under --json. False when standard output
// did not take them all (a listing stops at the first line that failed).
bool print_result(const Ui& ui, const core_ops::Report& report);

}  // namespace cli
