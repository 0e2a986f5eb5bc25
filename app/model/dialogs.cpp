// Dialogs, forms and the requests of the operating system, and the steps other handlers share:
// testing the open archive and the book-keeping of extractions the system asked for.

#include "app/model/model.hpp"

#include "app/paths/paths.hpp"

#include <algorithm>
#include <utility>

namespace app::model {

// The handlers below come with the dialogs and forms; until then their messages are dropped.
void Model::on(msg::OsAsk /*message*/, Effects& /*out*/) {}
void Model::on(msg::Unlock /*message*/, Effects& /*out*/) {}
void Model::on(msg::Dialog /*message*/, Effects& /*out*/) {}
void Model::on(msg::Confirm /*message*/, Effects& /*out*/) {}
void Model::on(msg::Dismiss /*message*/, Effects& /*out*/) {}
void Model::on(msg::Focus /*message*/, Effects& /*out*/) {}

void Model::start_test(Effects& out) {
  // Foreign archives are not tested: the helper reads them, it does not check them.
  if (!archive || archive->format) return;
  archive->health = health::Testing{0, 0};
  out.push_back(effect::Test{archive->path, archive->password});
}

void Model::os_done(const std::filesystem::path& path, bool success, Effects& out) {
  const auto found = std::find_if(os_paths.begin(), os_paths.end(),
                                  [&](const auto& asked) { return paths::same_path(asked.native(), path.native()); });
  if (found == os_paths.end()) return;
  os_paths.erase(found);
  quit_when_done = quit_when_done && success;
  if (!os_paths.empty()) return;
  // Every extraction the system asked for has ended: quit only when all of them went well.
  if (std::exchange(quit_when_done, false)) out.push_back(effect::Quit{});
}

}  // namespace app::model
