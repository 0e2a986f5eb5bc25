// The window model's read-only questions and the failure record the window shows.

#include "app/model/model.hpp"
#include "app/model/vocabulary.hpp"

namespace app::model {

std::optional<Failure> Failure::from_report(const core_ops::Report& report) {
  const auto* failed = std::get_if<core_ops::status::Failed>(&report.status);
  if (failed == nullptr) return std::nullopt;
  return Failure{failed->notice.text, report.log_path(), failed->kind};
}

std::vector<Integrate> Model::integration_choices() const {
  std::vector<Integrate> choices = {Integrate::Offer};
  if (integration.default_app_mode != DefaultAppMode::Unavailable) choices.push_back(Integrate::Default);
  if (integration.menus_own) choices.push_back(Integrate::Off);
  return choices;
}

}  // namespace app::model
