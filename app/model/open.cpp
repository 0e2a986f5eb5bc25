// Opening archives and acting on their rows.

#include "app/model/model.hpp"

namespace app::model {

// The handlers below come with the opening of archives; until then their messages are dropped.
void Model::on(msg::Dropped /*message*/, Effects& /*out*/) {}
void Model::on(msg::OpenRecent /*message*/, Effects& /*out*/) {}
void Model::on(msg::EnterRow /*message*/, Effects& /*out*/) {}
void Model::on(msg::OpenSelected /*message*/, Effects& /*out*/) {}
void Model::on(msg::ExtractArchive /*message*/, Effects& /*out*/) {}
void Model::on(msg::OpenFolder /*message*/, Effects& /*out*/) {}

// Comes with the opening of archives: the advanced view asks for the open archive's checksum.
void Model::want_checksum(Effects& /*out*/) {}

}  // namespace app::model
