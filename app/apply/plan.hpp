#pragma once
// The update plan: what the helper puts in place, what it removes afterwards and what it starts
// again, handed from the application to its own helper mode as a small JSON file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/result.hpp"

namespace app::apply {

struct Swap {
  std::filesystem::path new_item;  // "new": the staged item
  std::filesystem::path target;    // the item it replaces
  std::filesystem::path backup;    // where the replaced item waits until every swap succeeded

  friend bool operator==(const Swap&, const Swap&) = default;
};

struct Plan {
  std::string version;
  std::optional<std::filesystem::path> log;  // none: the helper opens a log of its own
  std::uint64_t wait_secs = 0;
  std::uint64_t poll_ms = 0;
  std::vector<Swap> swaps;
  std::vector<std::filesystem::path> cleanup;  // removed after the swaps, whatever their outcome
  std::vector<std::string> relaunch;           // empty: nothing is started

  friend bool operator==(const Plan&, const Plan&) = default;
};

// Pretty-printed JSON, two spaces, members in the order above. The error names a path that is
// not UTF-8: JSON cannot carry it.
[[nodiscard]] sys::Result<std::string, std::string> plan_json(const Plan& plan);

// The plan of a JSON text. Every key but "log" is required, none may come twice, numbers are
// unsigned integers and paths strings; unknown keys are ignored. The error says what is wrong.
[[nodiscard]] sys::Result<Plan, std::string> read_plan(std::string_view text);

}  // namespace app::apply
