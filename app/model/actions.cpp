// Commands of the palette, the toolbar and the shortcuts: the snapshot that decides which can
// run, running them, the palette's run step, and the message each focusable control sends.

#include "app/model/model.hpp"

#include "app/actions/actions.hpp"
#include "app/model/key.hpp"
#include "app/services/lists.hpp"
#include "registry/text.hpp"

#include <utility>

namespace app::model {
namespace {

// True only once the listing is there: no archive, one still loading and one that failed all
// answer false. The commands branch on this and not on whether an archive is set.
bool archive_listed(const std::optional<ArchiveView>& view) {
  return view && std::holds_alternative<archive_status::Listed>(view->status);
}

// The message carrying the list's i-th entry: Outer{entry}, or Outer{Sub{entry}} for a
// sub-message; none past the list's end.
template <class Outer, class T>
std::optional<Msg> with_entry(const std::vector<T>& list, std::uint64_t index) {
  // The bound is checked in 64 bits before the cast, so a payload too large for size_t cannot wrap
  // round to a valid index.
  if (index >= list.size()) return std::nullopt;
  return Msg(Outer{list[static_cast<std::size_t>(index)]});
}
// Callers name Sub explicitly because it cannot be deduced. With one template argument only the
// first overload fits; with two, the list's element type rules the first one out.
template <class Outer, class Sub, class T>
std::optional<Msg> with_entry(const std::vector<T>& list, std::uint64_t index) {
  if (index >= list.size()) return std::nullopt;
  return Msg(Outer{Sub{list[static_cast<std::size_t>(index)]}});
}

// These wrappers return an optional so that activate can return their result directly.
std::optional<Msg> wizard_message(WizardMsg message) { return Msg(msg::Wizard{std::move(message)}); }
std::optional<Msg> dialog_message(DialogMsg message) { return Msg(msg::Dialog{std::move(message)}); }
std::optional<Msg> picker_message(PickerMsg message) { return Msg(msg::Picker{std::move(message)}); }
std::optional<Msg> action_message(actions::Action action) { return Msg(msg::Action{static_cast<std::uint8_t>(action)}); }

}  // namespace

// The snapshot is built anew on each call, so the palette and on(msg::Action) judge by the state
// of that moment. The archive flags need a finished listing, except damaged, which needs a failed
// one; archive and damaged are therefore never both true.
actions::Context Model::context() const {
  const bool is_listed = archive_listed(archive);
  const auto* failed = archive ? std::get_if<archive_status::Failed>(&archive->status) : nullptr;
  actions::Context c;
  c.archive = is_listed;
  // A format is set only for a foreign archive, such as "zip"; none means the program's own
  // format.
  c.own_format = is_listed && !archive->format;
  // A selection counts only while it points at an existing node. With 3 nodes, a selection of 3
  // gives false, so actions that need a selected row stay unavailable.
  c.selected = is_listed && archive->browser.selection() &&
               *archive->browser.selection() < archive->browser.tree().nodes().size();
  c.advanced = advanced_view();
  // One usable part of the integration is enough, be it either kind of menu or the default
  // application.
  c.integration = integration.menus_own || integration.menus_system ||
                  integration.default_app_mode != DefaultAppMode::Unavailable;
  // A set of one volume is not multi-volume, and info may be absent, so it is tested before it is
  // read.
  c.multi_volume = is_listed && archive->info && archive->info->volumes >= 2;
  // Other kinds of failure do not count, and neither does a damaged foreign archive.
  c.damaged = failed != nullptr && failed->failure.kind == core_ops::FailKind::Damaged && !archive->format;
  c.hidden = is_listed && archive->info && archive->info->mode == "hidden";
  return c;
}

void Model::on(msg::Action message, Effects& out) {
  const auto action = actions::from_id(message.id);
  // Both checks come before the first change, so an unknown id or an unavailable action leaves the
  // whole model as it was, with an open palette still open.
  if (!action || actions::availability(*action, context(), registry) != actions::Availability::Available) return;
  // From here the action counts as run: the palette closes even when run_action then finds nothing
  // to do, as for ViewAdvanced when the view order has one entry.
  palette.reset();
  run_action(*action, out);
  // Whatever the action, a wizard's sources still waiting for a scan are sent again.
  scan_sources(out);
}

// Checks no availability itself, so it relies on on(msg::Action) having done so. The branches that
// test the state again belong to actions that are available in several states and act differently
// in each.
void Model::run_action(actions::Action action, Effects& out) {
  const auto& view_order = registry.defaults().app.view.order;
  switch (action) {
    case actions::Action::Compress:
      open_wizard({}, wizard::Kind::Compress, std::nullopt);
      break;
    case actions::Action::Send:
      open_wizard({}, wizard::Kind::Send, std::nullopt);
      break;
    case actions::Action::Extract:
      // Without a listing there is nothing to extract yet, so the picker asks for an archive; one
      // that is still loading takes this path too. The empty list passed to extract_job means the
      // whole archive.
      if (archive_listed(archive)) {
        extract_job(archive->path, archive->password, {}, out);
      } else {
        open_picker(app::picker::Mode::Extract);
      }
      break;
    case actions::Action::Test:
      if (archive_listed(archive)) {
        start_test(out);
      } else {
        open_picker(app::picker::Mode::Archive);
      }
      break;
    case actions::Action::OpenArchive:
      open_picker(app::picker::Mode::Archive);
      break;
    case actions::Action::PickFiles:
      open_picker(app::picker::Mode::Files);
      break;
    case actions::Action::ExtractSelected:
      // Sent as the same message that the Extract control gives in activate, so the button and the
      // command share one handler.
      dispatch(msg::ExtractArchive{}, out);
      break;
    case actions::Action::OpenSelected:
      dispatch(msg::OpenSelected{}, out);
      break;
    case actions::Action::Search:
      focus_input(Field::Search, out);
      break;
    case actions::Action::CloseArchive:
      // The password must be wiped while the archive still exists; after the reset it can no
      // longer be reached.
      if (archive) archive->wipe_password();
      archive.reset();
      out.push_back(effect::ClearPreview{});
      break;
    case actions::Action::Repair:
      run_on_archive(core_ops::Op::Repair, out);
      break;
    case actions::Action::Undo:
      run_on_archive(core_ops::Op::Undo, out);
      break;
    case actions::Action::Password:
    // Both open the wizard at the Protect step, and the new wizard takes the place of one already
    // open.
    case actions::Action::Recovery:
      open_wizard({}, wizard::Kind::Compress, wizard::Step::Protect);
      break;
    case actions::Action::Volumes:
      open_wizard({}, wizard::Kind::Compress, wizard::Step::Deliver);
      break;
    case actions::Action::JoinVolumes:
      run_on_archive(core_ops::Op::Join, out);
      break;
    case actions::Action::ResplitVolumes:
      // Nothing is split here. The dialog opens with its first preset focused, and pressing a
      // preset sends msg::QuickRun through activate.
      volume_dialog = true;
      focus = Ctl(CtlKind::VolumePreset, 0);
      break;
    case actions::Action::RedundantVolumes:
      open_wizard({}, wizard::Kind::Compress, wizard::Step::Deliver);
      // A parity already set in the new wizard is kept. Otherwise the first preset that is not
      // zero is taken: presets 0, 1, 2 give 1. If all of them are zero, parity stays 0.
      if (wizard && wizard->parity == 0) {
        for (const std::uint32_t count : registry.defaults().volumes.parity_presets) {
          if (count == 0) continue;
          wizard->parity = count;
          break;
        }
      }
      break;
    case actions::Action::Jobs:
      // The jobs page belongs to the advanced view. The simple view shows the summary of the
      // newest job instead, running or not, and without jobs nothing opens.
      if (advanced_view()) {
        page = 1;
      } else if (!jobs.empty()) {
        summary = jobs.back().id;
      }
      break;
    case actions::Action::ViewSimple:
    case actions::Action::ViewAdvanced: {
      // The views are known by their place in the configured order: entry 0 is the simple one,
      // entry 1 the advanced one. An order with a single entry has no second view, so the state is
      // left alone and not saved.
      const std::size_t wanted = action == actions::Action::ViewSimple ? 0 : 1;
      if (wanted >= view_order.size()) break;
      state.view = view_order[wanted];
      save(out);
      // The view has to be changed first, because the advanced view shows the archive's checksum,
      // which may not have been asked for yet.
      want_checksum(out);
      break;
    }
    case actions::Action::Settings:
      open_settings(out);
      break;
    case actions::Action::CheckUpdate:
      // The true marks the check as manual, and the Checking banner carries that mark.
      check_updates(true, out);
      break;
    case actions::Action::WhatsNew:
      dispatch(msg::News{}, out);
      break;
    case actions::Action::Keys:
      // From the simple view, show_page also switches to the advanced one and saves that, since
      // the numbered pages are shown there.
      show_page(4, out);
      break;
    case actions::Action::History:
      show_page(2, out);
      break;
    case actions::Action::Associations:
      open_settings(out);
      // Set after open_settings, which clears the focus. Where the default application cannot be
      // set, the menus control takes the focus instead.
      focus = Ctl(integration.default_app_mode != DefaultAppMode::Unavailable ? CtlKind::DefaultApp : CtlKind::Menus);
      break;
  }
}

// Also called by Associations, which then sets a focus of its own, so the focus is cleared here
// and not by the callers.
void Model::open_settings(Effects& out) {
  settings_open = true;
  clear_focus();
  // The files may have changed since (by hand, or a switch that failed): look again.
  if (integration.menus_own) out.push_back(effect::MenusState{});
  // A finished check's answer has been seen once the settings show the update section.
  if (std::holds_alternative<update_state::UpToDate>(banner) ||
      std::holds_alternative<update_state::CheckFailed>(banner)) {
    // Only these two states are dropped; an update that was found, is downloading or is ready
    // keeps its banner.
    banner = update_state::Idle{};
  }
  // An answer left from an earlier attempt should not greet the user when the settings open again.
  default_app_result.reset();
}

// The rows are filtered again from the current palette text, so the row number refers to the list
// as it stands now; a closed palette counts as an empty query. A row past the end or an
// unavailable one changes nothing.
void Model::palette_run(std::size_t row, Effects& out) {
  const auto rows = actions::filter(palette.value_or(std::string()), context(), registry);
  if (row >= rows.size() || rows[row].availability != actions::Availability::Available) return;
  palette.reset();
  // The focus is cleared before the action is sent, so that a focus the action sets, such as the
  // picker's list, survives.
  clear_focus();
  dispatch(msg::Action{static_cast<std::uint8_t>(rows[row].action)}, out);
}

void Model::on(msg::PaletteRun message, Effects& out) { palette_run(message.row, out); }

// Only translates a control into its message and changes nothing; the model acts when that message
// comes back through update. The payload's meaning depends on the kind: a list index, a job id or
// an action id. None means that pressing the control does nothing now.
std::optional<Msg> Model::activate(const Ctl& control) const {
  const auto& settings = registry.defaults();
  const std::uint64_t i = control.payload();
  switch (control.kind()) {
    case CtlKind::Action:
      // Checked before the value is narrowed to 8 bits, where 256 would turn into action 0.
      if (i >= actions::kActionCount) return std::nullopt;
      return Msg(msg::Action{static_cast<std::uint8_t>(i)});
    case CtlKind::Commands: {
      // The button sends the palette's shortcut as a key press, so both take the same path. The
      // letter comes from the settings: "k" gives the code of k with key::kCommand set. An empty
      // setting gives no message, since front() needs at least one character.
      const auto characters = ::registry::text::characters(settings.app.keys.palette);
      if (characters.empty()) return std::nullopt;
      return Msg(msg::Key{static_cast<std::uint64_t>(characters.front().code) | key::kCommand});
    }
    case CtlKind::PickFiles:
      return action_message(actions::Action::PickFiles);
    case CtlKind::OpenArchive:
      return action_message(actions::Action::OpenArchive);
    case CtlKind::Recent:
      return Msg(msg::OpenRecent{static_cast<std::size_t>(i)});
    case CtlKind::Back:
      return Msg(msg::BrowseBack{});
    case CtlKind::Forward:
      return Msg(msg::BrowseForward{});
    case CtlKind::Crumb:
      return Msg(msg::Crumb{static_cast<std::size_t>(i)});
    case CtlKind::Input:
    case CtlKind::Table:
    case CtlKind::KeyRow:
    case CtlKind::HistoryRow:
    case CtlKind::PickerList:
      // These can hold the focus, but pressing them sends no message of their own.
      return std::nullopt;
    case CtlKind::OpenSelected:
      return Msg(msg::OpenSelected{});
    case CtlKind::Extract:
      return Msg(msg::ExtractArchive{});
    case CtlKind::Unlock:
      return Msg(msg::Unlock{});
    case CtlKind::Section:
      if (i >= 5) return std::nullopt;
      return Msg(msg::Page{static_cast<std::uint8_t>(i)});
    case CtlKind::InspectorTab:
      if (i >= 3) return std::nullopt;
      return Msg(msg::Section{static_cast<std::uint8_t>(i)});
    case CtlKind::CheckAgain:
      return action_message(actions::Action::Test);
    case CtlKind::JoinVolumes:
      return action_message(actions::Action::JoinVolumes);
    case CtlKind::ResplitVolumes:
      return action_message(actions::Action::ResplitVolumes);
    case CtlKind::Repair:
      return action_message(actions::Action::Repair);
    case CtlKind::HistoryUndo:
      return action_message(actions::Action::Undo);
    case CtlKind::VolumePreset:
      // This list differs from volumes.order, which WizardVolume and ProfileVolume index. With the
      // default settings "email" is entry 0 here but entry 1 there, so an index must not be
      // carried from one to the other.
      return with_entry<msg::QuickRun>(split_presets(settings.volumes), i);
    case CtlKind::SuggestAdd:
      return Msg(msg::SuggestPassword{true});
    case CtlKind::SuggestDismiss:
      return Msg(msg::SuggestPassword{false});
    case CtlKind::JobMain:
      // The payload here is the job's id and not its place in the list.
      return Msg(msg::PauseJob{i});
    case CtlKind::JobCancel:
      return Msg(msg::CancelJob{i});
    case CtlKind::WizardStep:
      // The range is checked before the cast, so the message never holds a step outside 0 to 4.
      if (i >= 5) return std::nullopt;
      return wizard_message(wizard_msg::Goto{static_cast<wizard::Step>(i)});
    case CtlKind::WizardClose:
      return wizard_message(wizard_msg::Close{});
    case CtlKind::WizardAddFiles:
      return wizard_message(wizard_msg::AddFiles{});
    case CtlKind::WizardRemove:
      return wizard_message(wizard_msg::RemoveSource{static_cast<std::size_t>(i)});
    case CtlKind::WizardProfile:
      // The list holds the user's own profiles after the built-in ones, so its length changes as
      // profiles are saved or deleted.
      return with_entry<msg::Wizard, wizard_msg::Profile>(profile_ids(), i);
    case CtlKind::WizardFormat: {
      // Taken from the registry and not from an open wizard, so this answers without one too.
      const auto formats = Wizard::formats(registry);
      if (i >= formats.size()) return std::nullopt;
      return wizard_message(wizard_msg::Format{formats[static_cast<std::size_t>(i)].id});
    }
    case CtlKind::WizardMethod:
      // Only a foreign format offers a choice of methods.
      if (!wizard || !wizard->write_format) return std::nullopt;
      return with_entry<msg::Wizard, wizard_msg::Method>(wizard->write_format->methods, i);
    case CtlKind::WizardMode:
      return with_entry<msg::Wizard, wizard_msg::Mode>(settings.mode.order, i);
    case CtlKind::WizardVolume:
      return with_entry<msg::Wizard, wizard_msg::Volume>(settings.volumes.order, i);
    case CtlKind::WizardRecovery:
      // The message carries the percentage and not the index: with the default presets, index 2
      // sends 3.
      return with_entry<msg::Wizard, wizard_msg::Recovery>(settings.recovery.presets_pct, i);
    case CtlKind::WizardParity:
      return with_entry<msg::Wizard, wizard_msg::Parity>(settings.volumes.parity_presets, i);
    case CtlKind::WizardShowPassword:
      return wizard_message(wizard_msg::ToggleShow{});
    case CtlKind::WizardHidden:
      return wizard_message(wizard_msg::ToggleHidden{});
    case CtlKind::WizardTarget:
      return wizard_message(wizard_msg::ChooseTarget{});
    case CtlKind::WizardAccept:
      return wizard_message(wizard_msg::AcceptSuggestion{});
    case CtlKind::WizardDismiss:
      return wizard_message(wizard_msg::DismissSuggestion{});
    case CtlKind::WizardSaveProfile:
      return wizard_message(wizard_msg::SaveProfileOpen{});
    case CtlKind::WizardProfileSave:
      return wizard_message(wizard_msg::SaveProfile{});
    case CtlKind::WizardProfileCancel:
      return wizard_message(wizard_msg::SaveProfileCancel{});
    case CtlKind::WizardBack:
      return wizard_message(wizard_msg::Back{});
    case CtlKind::WizardNext:
      return wizard_message(wizard_msg::Next{});
    case CtlKind::Remember:
      return dialog_message(dialog_msg::Remember{});
    case CtlKind::MasterOk:
      return dialog_message(dialog_msg::MasterSubmit{});
    case CtlKind::MasterCancel:
    case CtlKind::SettingsClose:
    case CtlKind::NewsClose:
    case CtlKind::DialogClose:
      // One message serves all four closing controls and does not say which of them was pressed.
      return Msg(msg::Dismiss{});
    case CtlKind::KeyForget:
      return dialog_message(dialog_msg::KeyForget{});
    case CtlKind::KeyForgetAll:
      return dialog_message(dialog_msg::KeyForgetAll{});
    case CtlKind::KeysUnlock:
      return dialog_message(dialog_msg::KeysUnlock{});
    case CtlKind::KeysLock:
      return dialog_message(dialog_msg::KeysLock{});
    case CtlKind::KeysChange:
      return dialog_message(dialog_msg::KeysChangeMaster{});
    case CtlKind::KeysReset:
      return dialog_message(dialog_msg::KeysReset{});
    case CtlKind::HistoryOpen:
      return dialog_message(dialog_msg::HistoryOpen{});
    case CtlKind::HistoryFolder:
      return dialog_message(dialog_msg::HistoryFolder{});
    case CtlKind::ProfileNew:
      return dialog_message(dialog_msg::ProfileNew{});
    case CtlKind::ProfileEdit:
      return dialog_message(dialog_msg::ProfileEdit{static_cast<std::size_t>(i)});
    case CtlKind::ProfileDelete:
      return dialog_message(dialog_msg::ProfileDelete{static_cast<std::size_t>(i)});
    case CtlKind::ProfileMode:
      return with_entry<msg::Dialog, dialog_msg::ProfileMode>(settings.mode.order, i);
    case CtlKind::ProfileRecovery:
      return with_entry<msg::Dialog, dialog_msg::ProfileRecovery>(settings.recovery.presets_pct, i);
    case CtlKind::ProfileVolume:
      return with_entry<msg::Dialog, dialog_msg::ProfileVolume>(settings.volumes.order, i);
    case CtlKind::ProfilePassword:
      return dialog_message(dialog_msg::ProfilePassword{});
    case CtlKind::ProfileSave:
      return dialog_message(dialog_msg::ProfileSave{});
    case CtlKind::ProfileCancel:
      return dialog_message(dialog_msg::ProfileCancel{});
    case CtlKind::FirstChoice:
      return Msg(msg::FirstChoice{static_cast<std::size_t>(i)});
    case CtlKind::FirstBack:
      return Msg(msg::StepBack{});
    case CtlKind::FirstNext:
      return Msg(msg::FirstNext{});
    case CtlKind::CollisionChoice:
      if (i >= 4) return std::nullopt;
      return Msg(msg::Collision{static_cast<core_ops::CollisionChoice>(i)});
    case CtlKind::ForAll:
      return Msg(msg::ForAll{});
    case CtlKind::ConfirmGo:
      return Msg(msg::Confirm{1});
    case CtlKind::ConfirmCancel:
      return Msg(msg::Confirm{0});
    case CtlKind::SummaryFolder:
      return Msg(msg::OpenFolder{});
    case CtlKind::SummaryClose:
      return Msg(msg::CloseSummary{});
    case CtlKind::PickerUp:
      return picker_message(picker_msg::Up{});
    case CtlKind::PickerHome:
      return picker_message(picker_msg::Home{});
    case CtlKind::PickerChoose:
      return picker_message(picker_msg::Choose{});
    case CtlKind::PickerClose:
      return picker_message(picker_msg::Close{});
    case CtlKind::SettingsView:
      return with_entry<msg::View>(settings.app.view.order, i);
    case CtlKind::SettingsLanguage:
      return with_entry<msg::FirstLanguage>(settings.app.languages, i);
    case CtlKind::ResetSuggestions:
      return Msg(msg::ResetSuggestions{});
    case CtlKind::AutoUpdate:
      return Msg(msg::AutoUpdate{});
    case CtlKind::CheckNow:
      return Msg(msg::CheckUpdates{});
    case CtlKind::WhatsNew:
      return Msg(msg::News{});
    case CtlKind::UpdateNews:
      return Msg(msg::UpdateNews{});
    case CtlKind::Menus:
      return Msg(msg::Menus{});
    case CtlKind::DefaultApp:
      return Msg(msg::DefaultApp{});
    case CtlKind::UpdateMain:
      // One button whose meaning follows the banner: install a found update, quit to apply a ready
      // one, or open the update page after a failure or an outcome. In the other states it has no
      // message.
      if (std::holds_alternative<update_state::Found>(banner)) return Msg(msg::InstallUpdate{});
      if (std::holds_alternative<update_state::Ready>(banner)) return Msg(msg::QuitToUpdate{});
      if (std::holds_alternative<update_state::Failed>(banner) ||
          std::holds_alternative<update_state::Outcome>(banner)) {
        return Msg(msg::UpdatePage{});
      }
      return std::nullopt;
    case CtlKind::UpdateLater:
      return Msg(msg::UpdateLater{});
    case CtlKind::UpdateSkip:
      return Msg(msg::SkipVersion{});
    case CtlKind::UpdateCancel:
      return Msg(msg::CancelUpdate{});
  }
  // Reached only for a value outside the listed kinds. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point at a newly added kind.
  return std::nullopt;
}

}  // namespace app::model
