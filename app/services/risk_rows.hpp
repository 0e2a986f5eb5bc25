#pragma once
// The rows of the advanced archive page that warn about misleading file names.

#include "app/text/entry_risks.hpp"
#include "app/tree/tree.hpp"
#include "registry/registry.hpp"

#include <span>
#include <string>
#include <vector>

namespace app::ui {

// One file whose name carries risks: its path in the archive and the warning key of each risk,
// in the order found.
using RiskRow = text::EntryRisks;

// A row for every file node (folders are skipped) whose name has risks, in node order.
[[nodiscard]] std::vector<RiskRow> risk_rows(std::span<const tree::Node> nodes, const registry::Registry& registry);

}  // namespace app::ui
