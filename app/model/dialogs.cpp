// Dialogs, forms and the requests of the operating system.

#include "app/model/model.hpp"

namespace app::model {

// The handlers below come with the dialogs and forms; until then their messages are dropped.
void Model::on(msg::OsAsk /*message*/, Effects& /*out*/) {}
void Model::on(msg::Unlock /*message*/, Effects& /*out*/) {}
void Model::on(msg::Dialog /*message*/, Effects& /*out*/) {}
void Model::on(msg::Confirm /*message*/, Effects& /*out*/) {}
void Model::on(msg::Dismiss /*message*/, Effects& /*out*/) {}
void Model::on(msg::Focus /*message*/, Effects& /*out*/) {}

}  // namespace app::model
