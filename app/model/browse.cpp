// Browsing the open archive: moving through its folders and the search, and the preview that
// follows the selected row.

#include "app/model/model.hpp"

#include "app/preview/preview.hpp"

namespace app::model {

void Model::on(msg::Crumb message, Effects& out) {
  if (archive) archive->browser.crumb(message.depth);
  preview_selected(out);
}

void Model::on(msg::BrowseBack /*message*/, Effects& out) {
  if (archive) archive->browser.back();
  preview_selected(out);
}

void Model::on(msg::BrowseForward /*message*/, Effects& out) {
  if (archive) archive->browser.forward();
  preview_selected(out);
}

void Model::on(msg::Search message, Effects& out) {
  if (archive) archive->browser.set_query(std::move(message.text));
  preview_selected(out);
}

void Model::preview_selected(Effects& out) {
  if (!archive) return;
  ArchiveView& view = *archive;
  const auto& selection = view.browser.selection();
  const auto& nodes = view.browser.tree().nodes();
  if (!selection || *selection >= nodes.size() || nodes[*selection].is_dir) {
    view.preview = app::preview::None{};
    return;
  }
  const tree::Node& node = nodes[*selection];
  // The entry shown or on its way stays as it is: no second request for it.
  if (const std::string* shown = app::preview::entry_of(view.preview); shown != nullptr && *shown == node.path) return;
  if (!app::preview::kind_of(node.name, registry)) {
    view.preview = app::preview::Unsupported{node.path};
  } else if (node.size <= registry.defaults().app.preview_max.bytes) {
    view.preview = app::preview::Loading{node.path};
    out.push_back(effect::Preview{view.path, node.path, view.password});
  } else {
    view.preview = app::preview::TooBig{node.path};
  }
}

}  // namespace app::model
