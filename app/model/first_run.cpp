// First run, the interface language and the integration with the system.

#include "app/model/model.hpp"

namespace app::model {

// The handlers below come with the first run; until then their messages are dropped.
void Model::on(msg::FirstChoice /*message*/, Effects& /*out*/) {}
void Model::on(msg::FirstNext /*message*/, Effects& /*out*/) {}
// Saves the state after its handler has run.
void Model::on(msg::FirstLanguage /*message*/, Effects& /*out*/) {}
void Model::on(msg::Menus /*message*/, Effects& /*out*/) {}
void Model::on(msg::DefaultApp /*message*/, Effects& /*out*/) {}

}  // namespace app::model
