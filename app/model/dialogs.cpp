// Dialogs, forms and the requests of the operating system, and the steps other handlers share:
// testing the open archive, the book-keeping of extractions the system asked for, and the keys
// of the history and saved-passwords lists.
//
// Typed secrets (the master-password form's texts, the archive's password) are wiped as soon as
// the `Password` made from them exists: from then on only the guarded copy lives.

#include "app/model/model.hpp"

#include "app/model/key.hpp"
#include "app/paths/paths.hpp"
#include "app/services/first_run.hpp"
#include "app/services/lists.hpp"
#include "app/text/text.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace app::model {
namespace {

// A shared guarded password of the typed text; none when it cannot be made (no guarded memory,
// or text that is not UTF-8).
SharedPassword shared_password_of(const SecretText& text) {
  auto made = core_crypto::Password::create(text.view());
  if (!made) return nullptr;
  return std::make_shared<const core_crypto::Password>(std::move(*made));
}

// The place of the path in the list, compared as paths: a doubled or trailing separator makes no
// difference.
template <class Paths>
auto find_path(Paths& list, const std::filesystem::path& path) {
  return std::find_if(list.begin(), list.end(), [&](const std::filesystem::path& listed) {
    return paths::same_path(listed.native(), path.native());
  });
}

// A master-password form opened afresh: empty texts, no error, nothing to do afterwards.
MasterForm fresh_master_form(bool setup, bool change) {
  MasterForm form;
  form.setup = setup;
  form.change = change;
  return form;
}

// One step per message of the remember box, the master-password form and the saved-passwords,
// history and profiles pages. Every field it touches is the model's own; it reaches the file
// system only through the model's probe.
class DialogSteps {
 public:
  DialogSteps(Model& model, Effects& out) : m_(model), out_(out) {}

  void operator()(dialog_msg::Remember /*message*/) {
    if (m_.archive) m_.archive->remember = !m_.archive->remember;
  }

  void operator()(dialog_msg::MasterText message) { type_into(&MasterForm::master, std::move(message.text)); }
  void operator()(dialog_msg::MasterRepeat message) { type_into(&MasterForm::repeat, std::move(message.text)); }
  void operator()(dialog_msg::MasterCurrent message) { type_into(&MasterForm::current, std::move(message.text)); }

  void operator()(dialog_msg::MasterSubmit /*message*/) {
    if (!m_.master) return;
    MasterForm& form = *m_.master;
    if (form.busy || form.master.empty() || (form.change && form.current.empty())) return;
    // Unlocking needs no repetition: a wrong password is told by the store.
    if ((form.setup || form.change) && form.master != form.repeat) {
      form.error = text::Tr(m_.registry).r("ui.wizard.password_mismatch");
      return;
    }
    SharedPassword entered = shared_password_of(form.master);
    SharedPassword current = form.change ? shared_password_of(form.current) : nullptr;
    if (!entered || (form.change && !current)) return;
    form.current.clear();
    form.master.clear();
    form.repeat.clear();
    form.busy = true;
    form.error.reset();
    if (form.change) {
      out_.push_back(effect::KeysChangeMaster{std::move(current), std::move(entered)});
    } else {
      // The form keeps `after`: an unlock that fails can be submitted again.
      out_.push_back(effect::KeysUnlock{form.after, std::move(entered), form.setup});
    }
    m_.clear_focus();
  }

  void operator()(dialog_msg::KeySelect message) {
    if (message.row < saved().size()) m_.keys_index = message.row;
    m_.clear_focus();
  }

  void operator()(dialog_msg::KeyForget /*message*/) {
    if (m_.keys_index >= saved().size()) return;
    const core_keys::Saved& entry = saved()[m_.keys_index];
    m_.ask_confirm(confirm_kind::ForgetKey{entry.id}, "ui.keys.forget_q",
                   text::Tr(m_.registry).r("ui.keys.forget_q", {{"name", entry.name}}));
  }

  void operator()(dialog_msg::KeyForgetAll /*message*/) {
    if (saved().empty()) return;
    m_.ask_confirm(confirm_kind::ForgetAll{}, "ui.keys.forget_all_q",
                   text::Tr(m_.registry).r("ui.keys.forget_all_q"));
  }

  void operator()(dialog_msg::KeysUnlock /*message*/) {
    // The system's store is unlocked by the system, not by a master password of ours.
    if (!key_file()) return;
    m_.master = fresh_master_form(!m_.keys.view.has_master, false);
    m_.focus_input(Field::Master, out_);
  }

  void operator()(dialog_msg::KeysLock /*message*/) { out_.push_back(effect::KeysLock{}); }

  void operator()(dialog_msg::KeysChangeMaster /*message*/) {
    if (!key_file() || !m_.keys.view.has_master) return;
    m_.master = fresh_master_form(false, true);
    m_.focus_input(Field::MasterCurrent, out_);
  }

  void operator()(dialog_msg::KeysReset /*message*/) {
    if (!key_file() || !(m_.keys.view.has_master || m_.keys.view.damaged)) return;
    m_.ask_reset_keys();
  }

  void operator()(dialog_msg::HistorySelect message) {
    if (message.row < m_.history.size()) m_.history_index = message.row;
    m_.clear_focus();
  }

  void operator()(dialog_msg::HistoryOpen /*message*/) {
    const core_log::history::Item* entry = selected_history();
    if (entry == nullptr || !entry->archive) return;
    const auto found = m_.probe().stat(*entry->archive);
    if (!found || !found->regular) return;
    m_.open_archive(*entry->archive, after_listing::None{}, out_);
  }

  void operator()(dialog_msg::HistoryFolder /*message*/) {
    const core_log::history::Item* entry = selected_history();
    if (entry == nullptr) return;
    // The target the operation wrote to; when it is gone, the folder of its archive.
    if (entry->folder && m_.probe().stat(*entry->folder)) {
      out_.push_back(effect::OpenPath{*entry->folder});
      return;
    }
    if (!entry->archive) return;
    const auto above = paths::parent(entry->archive->native());
    if (above && m_.probe().stat(*above)) out_.push_back(effect::OpenPath{*above});
  }

  void operator()(dialog_msg::ProfileNew /*message*/) {
    // A new profile starts from what a new wizard would choose.
    const Wizard start = Wizard::create(m_.registry, m_.probe(), {}, wizard::Kind::Compress);
    ProfileEdit editor;
    editor.mode = start.mode;
    editor.volume = start.volume;
    editor.password = start.password_required || !start.password.empty();
    editor.hidden = start.hidden;
    editor.index_copy = start.index_copy;
    editor.recovery_pct = start.recovery_pct;
    m_.profile_edit = std::move(editor);
    m_.focus_input(Field::ProfileName, out_);
  }

  void operator()(dialog_msg::ProfileEdit message) {
    const auto& list = m_.profiles.list();
    if (message.index >= list.size()) return;
    const core_ops::UserProfile& profile = list[message.index];
    m_.profile_edit = ProfileEdit{profile.name,   profile.mode,       profile.volume, profile.password,
                                  profile.hidden, profile.index_copy, profile.recovery_pct,
                                  profile.name,   std::nullopt};
    m_.focus_input(Field::ProfileName, out_);
  }

  void operator()(dialog_msg::ProfileDelete message) {
    const auto& list = m_.profiles.list();
    if (message.index >= list.size()) return;
    const std::string& name = list[message.index].name;
    m_.ask_confirm(confirm_kind::DeleteProfile{name}, "ui.profiles.delete_q",
                   text::Tr(m_.registry).r("ui.profiles.delete_q", {{"name", name}}));
  }

  void operator()(dialog_msg::ProfileName message) {
    if (ProfileEdit* editor = edited()) editor->name = std::move(message.name);
  }

  void operator()(dialog_msg::ProfileMode message) {
    ProfileEdit* editor = edited();
    if (editor != nullptr && contains_text(m_.registry.defaults().mode.order, message.mode)) {
      editor->mode = std::move(message.mode);
    }
  }

  void operator()(dialog_msg::ProfileRecovery message) {
    ProfileEdit* editor = edited();
    const auto& presets = m_.registry.defaults().recovery.presets_pct;
    if (editor != nullptr && std::find(presets.begin(), presets.end(), message.pct) != presets.end()) {
      editor->recovery_pct = message.pct;
    }
  }

  void operator()(dialog_msg::ProfileVolume message) {
    ProfileEdit* editor = edited();
    if (editor != nullptr && m_.registry.defaults().volumes.presets.contains(message.preset)) {
      editor->volume = std::move(message.preset);
    }
  }

  void operator()(dialog_msg::ProfilePassword /*message*/) {
    if (ProfileEdit* editor = edited()) editor->password = !editor->password;
  }

  void operator()(dialog_msg::ProfileSave /*message*/) {
    if (!m_.profile_edit) return;
    const ProfileEdit& editor = *m_.profile_edit;
    core_ops::UserProfile profile{editor.name,   editor.mode,   editor.recovery_pct, editor.volume,
                                  editor.password, editor.hidden, editor.index_copy};
    // On a copy: a refused change leaves the stored profiles as they are.
    core_ops::UserProfiles changed = m_.profiles;
    const auto put = changed.put(editor.old_name, std::move(profile), m_.registry);
    if (!put) {
      m_.profile_edit->error = std::string(put.error());
      return;
    }
    m_.profiles = std::move(changed);
    m_.profile_edit.reset();
    m_.focus = Ctl(CtlKind::ProfileNew);
    out_.push_back(effect::SaveProfiles{m_.profiles});
  }

  void operator()(dialog_msg::ProfileCancel /*message*/) {
    m_.profile_edit.reset();
    m_.focus = Ctl(CtlKind::ProfileNew);
  }

 private:
  // The open form's field takes the typed text (the former one is wiped); with no form the text
  // is dropped, and wiped with it.
  void type_into(SecretText MasterForm::*field, SecretText text) {
    if (!m_.master) return;
    (*m_.master).*field = std::move(text);
    m_.master->error.reset();
  }

  [[nodiscard]] const std::vector<core_keys::Saved>& saved() const { return m_.keys.view.saved; }
  [[nodiscard]] bool key_file() const { return m_.keys.view.kind == core_keys::StoreKind::File; }

  [[nodiscard]] const core_log::history::Item* selected_history() const {
    return m_.history_index < m_.history.size() ? &m_.history[m_.history_index] : nullptr;
  }

  // The open editor with its error cleared (an edit clears it even when the value is refused).
  ProfileEdit* edited() {
    if (!m_.profile_edit) return nullptr;
    m_.profile_edit->error.reset();
    return &*m_.profile_edit;
  }

  Model& m_;
  Effects& out_;
};

}  // namespace

void Model::on(msg::Dialog message, Effects& out) {
  // A sub-message without a value (its making failed) names nothing to do.
  if (message.msg.valueless_by_exception()) return;
  std::visit(DialogSteps(*this, out), std::move(message.msg));
}

void Model::on(msg::Unlock /*message*/, Effects& out) {
  // An archive that is open (or still loading) is never sent back to be listed with a password.
  if (!archive || !std::holds_alternative<archive_status::Locked>(archive->status) ||
      archive->password_text.empty()) {
    return;
  }
  // A text that makes no password lists without one, which shows the archive locked again.
  SharedPassword made = shared_password_of(archive->password_text);
  archive->wipe_password();
  archive->password = std::move(made);
  archive->from_store = false;
  archive->status = archive_status::Loading{};
  out.push_back(effect::List{archive->path, archive->password});
  clear_focus();
}

void Model::on(msg::Confirm message, Effects& out) {
  const std::optional<Confirm> asked = std::exchange(confirm, std::nullopt);
  clear_focus();
  if (!asked) return;
  const bool go = message.answer == 1;
  if (const auto* job = std::get_if<confirm_kind::Job>(&asked->kind)) {
    // The job waits for its answer either way.
    out.push_back(effect::Confirm{job->id, go});
    return;
  }
  if (!go) return;
  if (const auto* forget = std::get_if<confirm_kind::ForgetKey>(&asked->kind)) {
    out.push_back(effect::KeysForget{forget->key_id});
  } else if (std::holds_alternative<confirm_kind::ForgetAll>(asked->kind)) {
    out.push_back(effect::KeysForget{std::nullopt});
  } else if (std::holds_alternative<confirm_kind::ResetKeys>(asked->kind)) {
    out.push_back(effect::KeysReset{});
  } else if (const auto* removed = std::get_if<confirm_kind::DeleteProfile>(&asked->kind)) {
    if (profiles.remove(removed->name)) out.push_back(effect::SaveProfiles{profiles});
  } else if (std::holds_alternative<confirm_kind::Quit>(asked->kind)) {
    out.push_back(effect::Quit{});
  }
}

Effects Model::close_window() {
  Effects out;
  const auto running = std::count_if(jobs.begin(), jobs.end(), [](const jobs::Job& job) {
    return !std::holds_alternative<jobs::job_state::Done>(job.state) &&
           !std::holds_alternative<jobs::job_state::Failed>(job.state);
  });
  // Closing again while the question stands is the answer; any other question or collision in
  // front of the user is answered first (replacing it would leave its job waiting).
  const bool asked = confirm && std::holds_alternative<confirm_kind::Quit>(confirm->kind);
  if (running == 0 || asked) {
    confirm.reset();
    out.push_back(effect::Quit{});
    return out;
  }
  if (collision || confirm) return out;
  keep_window();
  const text::Tr tr(registry);
  ask_confirm(confirm_kind::Quit{}, "ui.quit_q", tr.r("ui.quit_q"));
  return out;
}

void Model::on(msg::Dismiss /*message*/, Effects& out) {
  // The topmost thing closes: the order is the order in which the window stacks them.
  if (collision) {
    dispatch(msg::Collision{core_ops::CollisionChoice::Skip}, out);
  } else if (confirm) {
    dispatch(msg::Confirm{0}, out);
  } else if (master) {
    master.reset();  // its texts are wiped as it goes
  } else if (summary) {
    summary.reset();
  } else if (picker) {
    picker.reset();
  } else if (news) {
    news.reset();
    if (std::holds_alternative<news_req::Dialog>(news_request)) news_request = news_req::None{};
  } else if (palette) {
    palette.reset();
  } else if (volume_dialog) {
    volume_dialog = false;
  } else if (settings_open) {
    settings_open = false;
  } else if (wizard) {
    if (wizard->profile_name) {
      wizard->profile_name.reset();
      wizard->profile_error.reset();
    } else {
      wizard.reset();  // wipes its typed passwords
    }
  } else if (first_run) {
    // Escape and × on the first-run page mean "not now": the language and view chosen so far
    // stay, but nothing is installed into the system that the user did not ask for.
    finish_first_run(false, out);
  } else {
    const bool editing = profile_edit.has_value();
    profile_edit.reset();
    if (!(editing && advanced_view()) && archive && !archive->browser.query().empty()) {
      archive->browser.set_query(std::string());
      // The row selected once the search is gone shows its own preview, as a typed search does.
      preview_selected(out);
    }
  }
  clear_focus();
}

void Model::on(msg::Focus message, Effects& out) {
  focus = message.ctl;
  if (!focus || focus->kind() != CtlKind::Input) return;
  // Only the window's text inputs can take the keyboard focus.
  if (focus->payload() <= static_cast<std::uint64_t>(Field::ProfileName)) {
    out.push_back(effect::Focus{static_cast<Field>(focus->payload())});
  }
}

void Model::on(msg::OsAsk message, Effects& out) {
  if (message.kind == OsAsk::Compress) {
    compress_paths(std::move(message.paths), out);
    return;
  }
  std::vector<std::filesystem::path> archives;
  std::vector<std::filesystem::path> others;
  for (auto& path : message.paths) {
    const auto found = probe().stat(path);
    const bool is_archive = found && found->regular && looks_like_archive(path);
    (is_archive ? archives : others).push_back(std::move(path));
  }
  const auto& os_open = registry.defaults().app.os_open;
  const bool extract = !archives.empty() && (message.kind == OsAsk::Extract || (os_open.extract && !wizard));
  if (!extract) {
    archives.insert(archives.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    dispatch(msg::Dropped{std::move(archives)}, out);
    return;
  }
  // The window was started for this alone: it may quit once the extractions went well.
  quit_when_done = !archive && jobs.empty() && message.cold && os_open.quit_when_ok && os_paths.empty() &&
                   others.empty();
  // The first is shown and extracted once listed; the others are extracted at once.
  os_paths.push_back(archives.front());
  open_archive(archives.front(), after_listing::Extract{}, out);
  for (std::size_t i = 1; i < archives.size(); ++i) {
    os_paths.push_back(archives[i]);
    extract_job(std::move(archives[i]), nullptr, {}, out);
  }
  if (!others.empty()) dispatch(msg::Dropped{std::move(others)}, out);
}

void Model::start_test(Effects& out) {
  // Foreign archives are not tested: the helper reads them, it does not check them.
  if (!archive || archive->format) return;
  archive->health = health::Testing{0, 0};
  out.push_back(effect::Test{archive->path, archive->password});
}

bool Model::asked_by_system(const std::filesystem::path& path) const {
  return find_path(os_paths, path) != os_paths.end();
}

void Model::os_done(const std::filesystem::path& path, bool success, Effects& out) {
  const auto found = find_path(os_paths, path);
  if (found == os_paths.end()) return;
  os_paths.erase(found);
  quit_when_done = quit_when_done && success;
  if (!os_paths.empty()) return;
  // Every extraction the system asked for has ended: quit only when all of them went well, and
  // never over work still queued, running or paused.
  if (std::exchange(quit_when_done, false) && !jobs_unfinished()) out.push_back(effect::Quit{});
}

void Model::keep_window_for_user() {
  if (!quit_when_done) return;
  const bool locked = archive && std::holds_alternative<archive_status::Locked>(archive->status);
  if (locked || collision || confirm || master || wizard || picker) keep_window();
}

void Model::list_key(std::uint32_t key, Effects& out) {
  const bool on_history = focus == Ctl(CtlKind::HistoryRow);
  std::size_t& index = on_history ? history_index : keys_index;
  const std::size_t count = on_history ? history.size() : keys.view.saved.size();
  const std::size_t last = count == 0 ? 0 : count - 1;
  switch (key) {
    case key::kEnter:
      if (on_history) dispatch(msg::Dialog{dialog_msg::HistoryOpen{}}, out);
      break;
    case key::kBackspace:
      if (!on_history) dispatch(msg::Dialog{dialog_msg::KeyForget{}}, out);
      break;
    case key::kUp:
      if (index > 0) --index;
      break;
    case key::kDown:
      index = std::min(index + 1, last);
      break;
    case key::kHome:
      index = 0;
      break;
    case key::kEnd:
      index = last;
      break;
    default:
      break;
  }
}

}  // namespace app::model
