// The compression wizard's and the file picker's messages.

#include "app/model/model.hpp"

namespace app::model {

// The handlers below come with the wizard's and the picker's messages; dropped until then.
void Model::on(msg::Wizard /*message*/, Effects& /*out*/) {}
void Model::on(msg::Picker /*message*/, Effects& /*out*/) {}

}  // namespace app::model
