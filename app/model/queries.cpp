// The window model's read-only questions and the failure record the window shows.

#include "app/model/vocabulary.hpp"

namespace app::model {

std::optional<Failure> Failure::from_report(const core_ops::Report& report) {
  const auto* failed = std::get_if<core_ops::status::Failed>(&report.status);
  if (failed == nullptr) return std::nullopt;
  return Failure{failed->notice.text, report.log_path(), failed->kind};
}

}  // namespace app::model
