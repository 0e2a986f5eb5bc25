#include "app/text/entry_risks.hpp"

namespace app::text {

std::optional<EntryRisks> entry_risks(std::string_view name, std::string_view path,
                                      const core_fs::risks::RiskChecker& checker) {
  const auto risks = core_fs::risks::name_risks(name, checker);
  if (risks.empty()) return std::nullopt;
  EntryRisks found{std::string(path), {}};
  // The one table from a risk to its warning key is the risk's own.
  for (const auto& risk : risks) found.keys.emplace_back(risk.message_key());
  return found;
}

}  // namespace app::text
