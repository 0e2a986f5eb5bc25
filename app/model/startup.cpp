// Start-up, update checks and the update banner.

#include "app/model/model.hpp"

namespace app::model {

// The handlers below come with the start-up and the update banner; until then their messages
// are dropped.
void Model::on(msg::Start /*message*/, Effects& /*out*/) {}
void Model::on(msg::CheckUpdates /*message*/, Effects& /*out*/) {}
void Model::on(msg::InstallUpdate /*message*/, Effects& /*out*/) {}
void Model::on(msg::UpdatePage /*message*/, Effects& /*out*/) {}
void Model::on(msg::UpdateLater /*message*/, Effects& /*out*/) {}
void Model::on(msg::SkipVersion /*message*/, Effects& /*out*/) {}
void Model::on(msg::CancelUpdate /*message*/, Effects& /*out*/) {}
void Model::on(msg::AutoUpdate /*message*/, Effects& /*out*/) {}
void Model::on(msg::QuitToUpdate /*message*/, Effects& /*out*/) {}
void Model::on(msg::UpdateDismiss /*message*/, Effects& /*out*/) {}
void Model::on(msg::News /*message*/, Effects& /*out*/) {}
void Model::on(msg::UpdateNews /*message*/, Effects& /*out*/) {}

}  // namespace app::model
