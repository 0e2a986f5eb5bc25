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
    const auto risks = core_fs::risks::name_risks(node.name, checker);
    if (risks.empty()) continue;
    RiskRow row{node.path, {}};
    for (const auto& risk : risks) row.keys.emplace_back(risk.message_key());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace app::ui
