// Opening archives and acting on their rows: dropped files, recent archives, entering and
// opening rows, extracting the selected one, the checksum of the advanced archive page and the
// switch to an advanced page.

#include "app/model/model.hpp"

#include "app/paths/paths.hpp"
#include "core-keys/keys.hpp"

#include <utility>

namespace app::model {

void ArchiveView::wipe_password() { password_text.clear(); }

bool Model::advanced_view() const {
  const auto& order = registry.defaults().app.view.order;
  return order.empty() || state.view != order.front();
}

void Model::open_archive(std::filesystem::path path, AfterListing after, Effects& out) {
  // Another archive than the system's is the user's choice: the window stays for it.
  if (!asked_by_system(path)) keep_window();
  if (archive) {
    archive->wipe_password();
    archive.reset();
  }
  out.push_back(effect::ClearPreview{});
  open_error.reset();

  const bool locked = probe().needs_password(path);
  const auto found = probe().stat(path);
  ArchiveView view;
  view.path = std::move(path);
  view.size = found ? found->size : 0;
  view.after_listing = std::move(after);
  // Known from the signature before any listing: a foreign archive that fails to open is never
  // offered the own format's repair.
  view.format = probe().foreign_format(view.path);

  if (!locked) {
    view.status = archive_status::Loading{};
    out.push_back(effect::List{view.path, nullptr});
    archive = std::move(view);
    clear_focus();
  } else {
    // The portable layout keeps no saved passwords unless the settings allow it.
    // An own archive shows its header and a foreign one its signature; a file with neither is
    // asked for a password only because it could be a hidden archive.
    view.unknown_or_hidden = !probe().archive_id(view.path) && !probe().foreign_format(view.path);
    const bool saved_ones =
        !registry.live().layout.is_portable() || registry.defaults().portable.saved_passwords;
    if (saved_ones) {
      if (const auto id = probe().archive_id(view.path)) view.key_id = core_keys::hex_id(*id);
    }
    // Until the store's first view arrives its kind is Off: a lookup is worth a try then.
    const bool look_up = view.key_id && (keys.view.kind == core_keys::StoreKind::Off || keys.view.has(*view.key_id));
    if (look_up) {
      view.status = archive_status::Loading{};
      out.push_back(effect::KeysGet{view.path, *view.key_id});
      archive = std::move(view);
      clear_focus();
    } else {
      view.status = archive_status::Locked{false};
      archive = std::move(view);
      focus_input(Field::ArchivePassword, out);
    }
  }
  if (advanced_view()) page = 0;
}

void Model::compress_paths(std::vector<std::filesystem::path> paths, Effects& out) {
  hover = false;
  if (paths.empty()) return;
  if (!wizard) {
    wizard = Wizard::create(registry, probe(), paths, wizard::Kind::Compress);
    clear_focus();
  } else {
    wizard->add_sources(paths, probe());
  }
  scan_sources(out);
}

void Model::want_checksum(Effects& out) {
  if (!archive || !std::holds_alternative<archive_status::Listed>(archive->status)) return;
  const bool page_shown = advanced_view() && page == 0;
  if (page_shown && !archive->checksum) {
    // The empty text marks it asked, so showing the page again asks nothing.
    archive->checksum = std::string();
    out.push_back(effect::Checksum{archive->path});
  }
  // The inspector's recovery and protection rows and the password suggestion read the
  // description, and so do the actions of either view on an own archive (joining a volume set,
  // re-splitting anything but a hidden archive): asked once per listing.
  if (!archive->info && !archive->info_asked && (page_shown || !archive->format)) {
    archive->info_asked = true;
    out.push_back(effect::Info{archive->path, archive->password});
  }
}

void Model::show_page(std::uint8_t number, Effects& out) {
  const auto& order = registry.defaults().app.view.order;
  if (order.size() >= 2 && state.view == order.front()) {
    state.view = order[1];
    save(out);
  }
  dispatch(msg::Page{number}, out);
  if (number == 4 && keys.count > 0) {
    focus = Ctl(CtlKind::KeyRow);
  } else if (number == 2) {
    focus = Ctl(CtlKind::HistoryRow);
  } else {
    clear_focus();
  }
}

void Model::on(msg::Dropped message, Effects& out) {
  hover = false;
  if (message.paths.empty()) return;
  if (message.paths.size() == 1 && !wizard) {
    const auto& path = message.paths.front();
    const auto found = probe().stat(path);
    if (found && found->regular && looks_like_archive(path)) {
      open_archive(path, after_listing::None{}, out);
      return;
    }
  }
  compress_paths(std::move(message.paths), out);
}

void Model::on(msg::OpenRecent message, Effects& out) {
  if (message.index >= state.recent.size()) return;
  open_archive(state.recent[message.index], after_listing::None{}, out);
}

void Model::on(msg::EnterRow message, Effects& out) {
  if (!archive) return;
  const auto& nodes = archive->browser.tree().nodes();
  if (message.node < nodes.size()) {
    const tree::Node& node = nodes[message.node];
    if (node.is_dir) {
      tree::FolderPath folder;
      for (const std::string_view piece : paths::pieces(node.path)) folder.emplace_back(piece);
      archive->browser.go_to(std::move(folder));
      preview_selected(out);
      return;
    }
    archive->browser.select(message.node);
  }
  dispatch(msg::OpenSelected{}, out);
}

// The selected row's node; none without an open archive or a valid selection.
const tree::Node* Model::selected_node() const {
  if (!archive) return nullptr;
  const auto& selection = archive->browser.selection();
  const auto& nodes = archive->browser.tree().nodes();
  if (!selection || *selection >= nodes.size()) return nullptr;
  return &nodes[*selection];
}

void Model::on(msg::OpenSelected /*message*/, Effects& out) {
  if (const tree::Node* node = selected_node()) out.push_back(effect::OpenEntry{archive->path, node->path, archive->password});
}

void Model::on(msg::ExtractArchive /*message*/, Effects& out) {
  if (const tree::Node* node = selected_node()) extract_job(archive->path, archive->password, {node->path}, out);
}

void Model::on(msg::OpenFolder /*message*/, Effects& out) {
  if (auto folder = summary_folder()) out.push_back(effect::OpenPath{std::move(*folder)});
}

}  // namespace app::model
