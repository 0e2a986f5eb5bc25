// The backend's answers.

#include "app/model/model.hpp"

namespace app::model {

// Comes with the handling of backend events; until then every event is dropped.
void Model::on(msg::Backend /*message*/, Effects& /*out*/) {}

}  // namespace app::model
