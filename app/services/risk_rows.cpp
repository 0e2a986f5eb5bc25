#include "app/services/risk_rows.hpp"

#include "core-fs/risks.hpp"
#include "core-fs/settings.hpp"

namespace app::ui {

std::vector<RiskRow> risk_rows(std::span<const tree::Node> nodes, const registry::Registry& registry) {
  // One checker for the whole listing: opening ICU's spoof checker is the costly part.
  const core_fs::risks::RiskChecker checker(core_fs::FsSettings::from_registry(registry));
  std::vector<RiskRow> rows;
  for (const auto& node : nodes) {
    if (node.is_dir) continue;
    if (auto row = text::entry_risks(node.name, node.path, checker)) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace app::ui
