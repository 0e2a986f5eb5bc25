#pragma once
// The warnings that an archive entry's name earns: the message key of each risk its name
// carries, for the risk rows of the advanced archive page.

#include "core-fs/risks.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::text {

// One entry whose name carries risks: its path in the archive and the warning key of each risk,
// in the order the checks find them.
struct EntryRisks {
  std::string path;
  std::vector<std::string> keys;

  friend bool operator==(const EntryRisks&, const EntryRisks&) = default;
};

// The risks of the entry's `name` (its last path component), keyed by `path`; none for a
// harmless name. The checker is built once per listing: opening it is the costly part.
[[nodiscard]] std::optional<EntryRisks> entry_risks(std::string_view name, std::string_view path,
                                                    const core_fs::risks::RiskChecker& checker);

}  // namespace app::text
