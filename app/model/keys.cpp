// The keyboard.

#include "app/model/model.hpp"

namespace app::model {

// Comes with the keyboard handling; dropped until then.
void Model::on(msg::Key /*message*/, Effects& /*out*/) {}

}  // namespace app::model
