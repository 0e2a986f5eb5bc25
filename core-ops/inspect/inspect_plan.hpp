#pragma once

// What planning a list, test, info or repair leaves for the run: paths only, since the run
// opens everything again.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core_ops::inspect {

struct InspectPlan {
  std::filesystem::path path;                  // the first input path of the request
  std::vector<std::filesystem::path> volumes;  // in volume order; a foreign archive's path alone
  std::optional<std::string> format;           // set only when a foreign archive is listed

  friend bool operator==(const InspectPlan&, const InspectPlan&) = default;
};

}  // namespace core_ops::inspect

namespace core_ops {
using inspect::InspectPlan;
}  // namespace core_ops
