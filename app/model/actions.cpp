// Commands of the palette, the toolbar and the shortcuts.

#include "app/model/model.hpp"

namespace app::model {

// Comes with the actions; dropped until then.
void Model::on(msg::Action /*message*/, Effects& /*out*/) {}

}  // namespace app::model
