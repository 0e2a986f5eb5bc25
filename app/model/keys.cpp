// The keyboard: the focus order of every screen, and what each key does where it is pressed.

#include "app/model/model.hpp"

#include "app/actions/actions.hpp"
#include "app/model/key.hpp"
#include "app/services/first_run.hpp"
#include "app/services/lists.hpp"
#include "app/update/check.hpp"
#include "core-fs/unicode.hpp"
#include "registry/text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace app::model {
namespace {

// The character with A-Z made a-z: shortcuts ignore Shift and Caps Lock on Latin letters.
std::uint32_t fold_ascii(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The first character of a shortcut setting, folded; none for an empty setting.
std::optional<std::uint32_t> shortcut_of(const std::string& setting) {
  // Only the first character counts: a setting of "K" gives 'k', and whatever follows it is
  // ignored. The result is folded because command_key folds the pressed key in the same way before
  // comparing.
  const auto characters = ::registry::text::characters(setting);
  if (characters.empty()) return std::nullopt;
  return fold_ascii(static_cast<std::uint32_t>(characters.front().code));
}

// The digit 0-9 of a character key; none for any other key.
std::optional<std::size_t> digit_of(std::uint32_t key) {
  // Only the ASCII digits pass: '7' is 0x37, and less 0x30 that gives 7. The named keys start at
  // 0x110000 and are far out of this range.
  if (key < '0' || key > '9') return std::nullopt;
  return static_cast<std::size_t>(key - '0');
}

// Appends one control per index from 0 to count - 1, so a count of 3 adds 0, 1 and 2, and a count
// of 0 adds nothing. The index is the payload that tells the controls of one kind apart.
void add_numbered(std::vector<Ctl>& order, CtlKind kind, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) order.emplace_back(kind, i);
}

// Counts queued jobs too, unlike running_or_paused: the jobs page lists controls for work that has
// not started yet.
bool job_unfinished(const app::jobs::JobState& state) {
  return std::holds_alternative<app::jobs::job_state::Queued>(state) ||
         std::holds_alternative<app::jobs::job_state::Running>(state) ||
         std::holds_alternative<app::jobs::job_state::Paused>(state);
}

bool running_or_paused(const app::jobs::JobState& state) {
  return std::holds_alternative<app::jobs::job_state::Running>(state) ||
         std::holds_alternative<app::jobs::job_state::Paused>(state);
}

}  // namespace

// The order of the ids is kept, since it becomes the order of the controls.
std::vector<Ctl> focus_controls(std::span<const std::uint8_t> ids) {
  std::vector<Ctl> controls;
  controls.reserve(ids.size());
  for (const std::uint8_t id : ids) controls.emplace_back(CtlKind::Action, id);
  return controls;
}

// ---------------------------------------------------------------------------------------------
// Focus order

std::vector<Ctl> Model::focus_order() const {
  // The branches go from the topmost layer down, and the first one open hides everything below it
  // from Tab. The key handler tests the same states in the same order. If the two differ, Tab can
  // reach a control while the keys go to another layer.
  std::vector<Ctl> order;
  const auto& settings = registry.defaults();
  if (collision) {
    // One control for each of the four answers that collision_key also takes by letter.
    add_numbered(order, CtlKind::CollisionChoice, 4);
    order.emplace_back(CtlKind::ForAll);
  } else if (confirm) {
    // Cancel comes first, in line with ask_confirm and ask_reset_keys, which put the focus on it
    // when the question opens.
    order.emplace_back(CtlKind::ConfirmCancel);
    order.emplace_back(CtlKind::ConfirmGo);
  } else if (master) {
    // A change asks for the current, the new and the repeated password; a first setup leaves out
    // the current one; otherwise a single field is enough.
    if (master->change) order.push_back(Ctl::input(Field::MasterCurrent));
    order.push_back(Ctl::input(Field::Master));
    if (master->change || master->setup) order.push_back(Ctl::input(Field::MasterRepeat));
    order.emplace_back(CtlKind::MasterCancel);
    order.emplace_back(CtlKind::MasterOk);
  } else if (summary) {
    if (summary_folder()) order.emplace_back(CtlKind::SummaryFolder);
    order.emplace_back(CtlKind::SummaryClose);
  } else if (picker) {
    for (const CtlKind kind :
         {CtlKind::PickerUp, CtlKind::PickerHome, CtlKind::PickerList, CtlKind::PickerClose, CtlKind::PickerChoose}) {
      order.emplace_back(kind);
    }
  } else if (news) {
    order.emplace_back(CtlKind::NewsClose);
  } else if (palette) {
    // The input is the only stop, so Tab comes back to it. The rows are reached through
    // palette_index, which palette_key moves.
    order.push_back(Ctl::input(Field::Palette));
  } else if (volume_dialog) {
    // The count comes from the same split_presets that volume_key and QuickRun use, so an index
    // means the same preset in all three.
    add_numbered(order, CtlKind::VolumePreset, split_presets(settings.volumes).size());
  } else if (settings_open) {
    add_numbered(order, CtlKind::SettingsView, settings.app.view.order.size());
    add_numbered(order, CtlKind::SettingsLanguage, settings.app.languages.size());
    // One toggle serves both systems: its handler either switches the application's own commands
    // or opens the system's settings.
    if (integration.menus_own || integration.menus_system) order.emplace_back(CtlKind::Menus);
    if (integration.default_app_mode != DefaultAppMode::Unavailable) order.emplace_back(CtlKind::DefaultApp);
    if (app::update::how(registry) != app::update::How::Off) {
      order.emplace_back(CtlKind::AutoUpdate);
      order.emplace_back(CtlKind::CheckNow);
    }
    order.emplace_back(CtlKind::WhatsNew);
    order.emplace_back(CtlKind::ResetSuggestions);
    order.emplace_back(CtlKind::SettingsClose);
  } else if (wizard) {
    wizard_order(order);
  } else if (first_run) {
    first_run_order(order);
  } else {
    main_order(order);
  }
  return order;
}

// Needs an open wizard, since it is dereferenced without a test; focus_order calls it only in that
// case.
void Model::wizard_order(std::vector<Ctl>& order) const {
  const auto& settings = registry.defaults();
  const Wizard& w = *wizard;
  order.emplace_back(CtlKind::WizardClose);
  // Five matches the steps handled in the switch below, so a new step needs a change in both
  // places.
  add_numbered(order, CtlKind::WizardStep, 5);
  switch (w.step) {
    case wizard::Step::What:
      add_numbered(order, CtlKind::WizardRemove, w.sources.size());
      order.emplace_back(CtlKind::WizardAddFiles);
      add_numbered(order, CtlKind::WizardProfile, profile_ids().size());
      break;
    case wizard::Step::How:
      add_numbered(order, CtlKind::WizardFormat, Wizard::formats(registry).size());
      // A format with a single method leaves nothing to choose, so its controls are left out.
      if (w.write_format && w.write_format->methods.size() > 1) {
        add_numbered(order, CtlKind::WizardMethod, w.write_format->methods.size());
      }
      add_numbered(order, CtlKind::WizardMode, settings.mode.order.size());
      break;
    case wizard::Step::Protect:
      if (w.can_hold_password()) {
        order.push_back(Ctl::input(Field::WizardPassword));
        // Repeating guards against a typing mistake that cannot be seen; once the password is
        // shown, the field leaves the order.
        if (!w.show_password) order.push_back(Ctl::input(Field::WizardRepeat));
        order.emplace_back(CtlKind::WizardShowPassword);
      }
      if (!w.foreign()) {
        order.emplace_back(CtlKind::WizardHidden);
        add_numbered(order, CtlKind::WizardRecovery, settings.recovery.presets_pct.size());
      }
      break;
    case wizard::Step::Deliver:
      order.emplace_back(CtlKind::WizardTarget);
      if (!w.foreign()) add_numbered(order, CtlKind::WizardVolume, settings.volumes.order.size());
      if (w.parity_shown(registry)) add_numbered(order, CtlKind::WizardParity, settings.volumes.parity_presets.size());
      break;
    case wizard::Step::Run:
      break;
  }
  // Dismiss is there for every suggestion shown after the first step, Accept only for one that can
  // be acted on.
  if (w.step != wizard::Step::What && wizard_suggestion()) {
    if (wizard_suggestion_acceptable()) order.emplace_back(CtlKind::WizardAccept);
    order.emplace_back(CtlKind::WizardDismiss);
  }
  // While a profile name is being typed, the field with its two buttons takes the place of the
  // save button.
  if (w.profile_name) {
    order.push_back(Ctl::input(Field::WizardProfileName));
    order.emplace_back(CtlKind::WizardProfileCancel);
    order.emplace_back(CtlKind::WizardProfileSave);
  } else {
    order.emplace_back(CtlKind::WizardSaveProfile);
  }
  if (w.step != wizard::Step::What) order.emplace_back(CtlKind::WizardBack);
  order.emplace_back(CtlKind::WizardNext);
}

void Model::first_run_order(std::vector<Ctl>& order) const {
  const std::vector<FirstStep> steps = first_steps(registry, integration);
  // The bound has to be tested before steps is indexed, because first_step moves on past the last
  // step when the page finishes.
  if (first_step < steps.size()) {
    add_numbered(order, CtlKind::FirstChoice, first_options(static_cast<std::uint8_t>(steps[first_step])).size());
    if (first_step > 0) order.emplace_back(CtlKind::FirstBack);
  }
  order.emplace_back(CtlKind::FirstNext);
}

void Model::main_order(std::vector<Ctl>& order) const {
  order.push_back(Ctl(CtlKind::Action, static_cast<std::uint8_t>(actions::Action::Compress)));
  order.push_back(Ctl(CtlKind::Action, static_cast<std::uint8_t>(actions::Action::Extract)));
  order.push_back(Ctl(CtlKind::Action, static_cast<std::uint8_t>(actions::Action::Send)));
  order.push_back(Ctl(CtlKind::Action, static_cast<std::uint8_t>(actions::Action::Test)));
  order.emplace_back(CtlKind::Commands);
  const bool advanced = advanced_view();
  if (advanced) {
    add_numbered(order, CtlKind::Section, 5);
    page_order(order);
  }
  if (!advanced || page == 0) archive_order(order);
  // In the advanced view page 1 already lists the unfinished jobs through page_order. Adding the
  // running one here as well would put the same control into the order twice, and Tab would jump
  // back to the first of them.
  if (!advanced || page != 1) {
    // Only the first running or paused job gets controls here; a queued one is passed over.
    const auto job = std::find_if(jobs.begin(), jobs.end(), [](const auto& j) { return running_or_paused(j.state); });
    if (job != jobs.end()) {
      // The payload is the job's id and not its place in the list, so the focus stays with the
      // same job when the list changes.
      order.emplace_back(CtlKind::JobMain, job->id);
      order.emplace_back(CtlKind::JobCancel, job->id);
    }
  }
  std::visit(
      [&](const auto& shown) {
        using State = std::decay_t<decltype(shown)>;
        // A banner state that no branch names adds no control, so a new state with buttons needs a
        // branch here to be reached by Tab.
        if constexpr (std::is_same_v<State, update_state::Found>) {
          order.emplace_back(CtlKind::UpdateMain);
          if (update_news()) order.emplace_back(CtlKind::UpdateNews);
          order.emplace_back(CtlKind::UpdateLater);
          order.emplace_back(CtlKind::UpdateSkip);
        } else if constexpr (std::is_same_v<State, update_state::Downloading>) {
          order.emplace_back(CtlKind::UpdateCancel);
        } else if constexpr (std::is_same_v<State, update_state::Failed> ||
                             std::is_same_v<State, update_state::Ready> ||
                             std::is_same_v<State, update_state::Outcome>) {
          order.emplace_back(CtlKind::UpdateMain);
          order.emplace_back(CtlKind::UpdateLater);
        } else if constexpr (std::is_same_v<State, update_state::Updated>) {
          order.emplace_back(CtlKind::UpdateLater);
        }
      },
      banner);
}

void Model::page_order(std::vector<Ctl>& order) const {
  const auto& settings = registry.defaults();
  // Page 0 adds nothing here; main_order calls archive_order for it afterwards.
  switch (page) {
    case 1:
      for (const auto& job : jobs) {
        if (!job_unfinished(job.state)) continue;
        order.emplace_back(CtlKind::JobMain, job.id);
        order.emplace_back(CtlKind::JobCancel, job.id);
      }
      break;
    case 2:
      order.emplace_back(CtlKind::HistoryUndo);
      // Undo is offered even with an empty history, while the row and its two actions need an
      // entry to work on.
      if (!history.empty()) {
        order.emplace_back(CtlKind::HistoryRow);
        order.emplace_back(CtlKind::HistoryOpen);
        order.emplace_back(CtlKind::HistoryFolder);
      }
      break;
    case 3:
      // The editor's controls come before the list, and the list itself stays reachable while a
      // profile is being edited.
      if (profile_edit) {
        order.push_back(Ctl::input(Field::ProfileName));
        add_numbered(order, CtlKind::ProfileMode, settings.mode.order.size());
        add_numbered(order, CtlKind::ProfileRecovery, settings.recovery.presets_pct.size());
        add_numbered(order, CtlKind::ProfileVolume, settings.volumes.order.size());
        order.emplace_back(CtlKind::ProfilePassword);
        order.emplace_back(CtlKind::ProfileCancel);
        order.emplace_back(CtlKind::ProfileSave);
      }
      order.emplace_back(CtlKind::ProfileNew);
      // Edit and delete alternate, so two profiles give edit 0, delete 0, edit 1, delete 1.
      for (std::size_t i = 0; i < profiles.list().size(); ++i) {
        order.emplace_back(CtlKind::ProfileEdit, i);
        order.emplace_back(CtlKind::ProfileDelete, i);
      }
      break;
    case 4: {
      const auto& store = keys.view;
      const bool file = store.kind == core_keys::StoreKind::File;
      // Unlocking applies only to a file store that is locked and has a master password.
      if (file && store.locked && store.has_master) order.emplace_back(CtlKind::KeysUnlock);
      if (keys.count > 0) {
        order.emplace_back(CtlKind::KeyRow);
        order.emplace_back(CtlKind::KeyForget);
        order.emplace_back(CtlKind::KeyForgetAll);
      }
      if (file) {
        if (!store.locked) order.emplace_back(CtlKind::KeysLock);
        // Reset appears at most once: next to the change of the master password, or alone when a
        // damaged store has none.
        if (store.has_master) {
          order.emplace_back(CtlKind::KeysChange);
          order.emplace_back(CtlKind::KeysReset);
        } else if (store.damaged) {
          order.emplace_back(CtlKind::KeysReset);
        }
      }
      break;
    }
    default:
      break;
  }
}

void Model::archive_order(std::vector<Ctl>& order) const {
  if (!archive) {
    order.emplace_back(CtlKind::PickFiles);
    order.emplace_back(CtlKind::OpenArchive);
    add_numbered(order, CtlKind::Recent, state.recent.size());
    return;
  }
  const ArchiveView& view = *archive;
  const bool advanced = advanced_view();
  if (!advanced) {
    order.emplace_back(CtlKind::Back);
    order.emplace_back(CtlKind::Forward);
  }
  // One more than the depth, so the top level has a crumb too: inside two nested folders there are
  // three, numbered 0 to 2.
  add_numbered(order, CtlKind::Crumb, view.browser.current().size() + 1);
  if (std::holds_alternative<archive_status::Listed>(view.status)) {
    order.push_back(Ctl::input(Field::Search));
    order.emplace_back(CtlKind::Table);
    const auto& selection = view.browser.selection();
    // The selection is an index into the tree's nodes, so it is checked against their number
    // before anything is offered for it.
    if (selection && *selection < view.browser.tree().nodes().size()) {
      order.emplace_back(CtlKind::OpenSelected);
      order.emplace_back(CtlKind::Extract);
    }
    if (!advanced) return;
    add_numbered(order, CtlKind::InspectorTab, 3);
    const actions::Context now = context();
    const auto available = [&](actions::Action action) {
      // Asks the same rules as the other uses of an action, so a button is in the order only when
      // its action can run.
      return actions::availability(action, now, registry) == actions::Availability::Available;
    };
    if (section == 1) {
      if (available(actions::Action::JoinVolumes)) order.emplace_back(CtlKind::JoinVolumes);
      if (available(actions::Action::ResplitVolumes)) order.emplace_back(CtlKind::ResplitVolumes);
    } else if (section == 0 && !view.format) {
      // Offered on the first section while the archive has no known format.
      order.emplace_back(CtlKind::CheckAgain);
    }
    if (archive_suggestion()) {
      order.emplace_back(CtlKind::SuggestAdd);
      order.emplace_back(CtlKind::SuggestDismiss);
    }
  } else if (std::holds_alternative<archive_status::Failed>(view.status)) {
    if (context().damaged) order.emplace_back(CtlKind::Repair);
  } else if (std::holds_alternative<archive_status::Locked>(view.status)) {
    order.push_back(Ctl::input(Field::ArchivePassword));
    // A portable layout keeps passwords only if its setting allows it; an installed one has no
    // such condition.
    const bool saving = !registry.live().layout.is_portable() || registry.defaults().portable.saved_passwords;
    // Remembering needs an id to store the password under, and is left out when the password came
    // from the store already.
    if (saving && view.key_id && !view.from_store) order.emplace_back(CtlKind::Remember);
    order.emplace_back(CtlKind::Unlock);
  }
}

// ---------------------------------------------------------------------------------------------
// Keys

void Model::on(msg::Key message, Effects& out) {
  using namespace ::app::model::key;
  const std::uint64_t value = message.value;
  // The mask cuts off the modifiers and the handled mark. Command with K arrives as 'K' plus bit
  // 32, and only 'K' stays in k.
  auto k = static_cast<std::uint32_t>(value & kKeyMask);
  // Left always moves towards the start of the line as it is read.
  if (registry.messages().rtl()) {
    // The arrows are swapped once, before any handler sees them, so none of the handlers below may
    // swap them again.
    if (k == kLeft) {
      k = kRight;
    } else if (k == kRight) {
      k = kLeft;
    }
  }
  const bool command = (value & kCommand) != 0;
  const bool shift = (value & kShift) != 0;
  const bool handled = (value & kHandled) != 0;

  // This comes before the layers and does not look at the handled mark, so shortcuts work from
  // inside a text input too. A named key with Command falls through and acts as it would without
  // it.
  if (command && is_character(k)) {
    command_key(k, out);
    return;
  }
  // Tab and Escape are taken before any layer, even if a widget has handled them, so the keyboard
  // can always move on or leave.
  if (k == kTab) {
    focus_next(shift, out);
    return;
  }
  if (k == kEscape) {
    dispatch(msg::Dismiss{}, out);
    return;
  }
  if (collision) {
    // Enter and Space are named keys, not characters, so they still press the focused button while
    // letters answer the question directly.
    if (is_character(k)) {
      collision_key(k, out);
    } else {
      activate_focus(k, handled, out);
    }
    return;
  }
  if (confirm || master || summary) {
    activate_focus(k, handled, out);
    return;
  }
  if (picker) {
    // Without a focus the list takes the keys, so the arrows work even after the focus was
    // cleared.
    if (!focus || *focus == Ctl(CtlKind::PickerList)) {
      picker_key(k, out);
    } else {
      activate_focus(k, handled, out);
    }
    return;
  }
  if (news) {
    if (handled) return;
    // The place in this array is the number sent with the effect: up 0, down 1, home 2, end 3.
    // Reordering it changes what each key does.
    static constexpr std::array<std::uint32_t, 4> kScrolls = {kUp, kDown, kHome, kEnd};
    const auto scroll = std::find(kScrolls.begin(), kScrolls.end(), k);
    if (scroll != kScrolls.end()) {
      out.push_back(effect::Operation{static_cast<std::uint8_t>(scroll - kScrolls.begin())});
    } else {
      activate_focus(k, handled, out);
    }
    return;
  }
  if (palette) {
    palette_key(k, handled, out);
    return;
  }
  if (volume_dialog) {
    // Leaving early without presets also protects volume_key, whose offered - 1 would wrap round
    // to a huge index at zero.
    if (handled || split_presets(registry.defaults().volumes).empty()) return;
    if (k == kEnter || k == kSpace) {
      activate_focus(k, handled, out);
    } else {
      volume_key(k, out);
    }
    return;
  }
  if (settings_open || wizard) {
    activate_focus(k, handled, out);
    return;
  }
  if (first_run) {
    if (const auto digit = digit_of(k)) {
      // Cards are counted from 1 on the keyboard and from 0 in the message: 3 chooses index 2, and
      // 0 names no card.
      if (*digit == 0) return;
      dispatch(msg::FirstChoice{*digit - 1}, out);
      focus = Ctl(CtlKind::FirstChoice, *digit - 1);
    } else {
      activate_focus(k, handled, out);
    }
    return;
  }
  // The raw value is passed on for its modifier bits only. Its low bits still hold the arrow
  // before the swap, so main_key has to take the key from k.
  main_key(value, k, out);
}

bool Model::main_covered() const {
  // Names the same layers as focus_order; a new one has to be added here too, or the shortcuts
  // would act on the window beneath it.
  return collision || confirm || master || summary || picker || news || palette || volume_dialog || settings_open ||
         wizard || first_run;
}

void Model::command_key(std::uint32_t key, Effects& out) {
  const auto& keys_setting = registry.defaults().app.keys;
  const std::uint32_t pressed = fold_ascii(key);
  // Tested before main_covered, because the open palette itself covers the window and the same
  // shortcut has to close it. An empty setting gives no character, which equals no key, so it
  // turns the shortcut off.
  if (shortcut_of(keys_setting.palette) == pressed) {
    if (palette) {
      palette.reset();
      clear_focus();
    } else if (!first_run && !news) {
      palette = std::string();
      palette_index = 0;
      focus_input(Field::Palette, out);
    }
    return;
  }
  if (main_covered()) return;
  // If two settings share a character, the earlier entry wins, since the loop returns at the first
  // match.
  const std::array<std::pair<const std::string*, actions::Action>, 4> shortcuts = {{
      {&keys_setting.open, actions::Action::OpenArchive},
      {&keys_setting.compress, actions::Action::Compress},
      {&keys_setting.search, actions::Action::Search},
      {&keys_setting.settings, actions::Action::Settings},
  }};
  for (const auto& [setting, action] : shortcuts) {
    if (shortcut_of(*setting) != pressed) continue;
    dispatch(msg::Action{static_cast<std::uint8_t>(action)}, out);
    return;
  }
}

void Model::focus_next(bool backwards, Effects& out) {
  const std::vector<Ctl> order = focus_order();
  if (order.empty()) return;
  // A focus left over from a layer that has closed is not in the order and counts as none: Tab
  // then starts at the first control and Shift+Tab at the last.
  const auto at = focus ? std::find(order.begin(), order.end(), *focus) : order.end();
  std::size_t next = 0;
  if (at == order.end()) {
    next = backwards ? order.size() - 1 : 0;
  } else {
    const auto here = static_cast<std::size_t>(at - order.begin());
    // The size is added before one is taken away so that the unsigned value cannot drop below
    // zero: with five controls, going back from 0 gives (0 + 5 - 1) % 5 = 4.
    next = backwards ? (here + order.size() - 1) % order.size() : (here + 1) % order.size();
  }
  focus = order[next];
  // A text input also needs the real keyboard focus, which the model can only ask for through an
  // effect.
  if (focus->kind() == CtlKind::Input) out.push_back(effect::Focus{static_cast<Field>(focus->payload())});
}

void Model::collision_key(std::uint32_t key, Effects& out) {
  // The letters are the catalogue's, so they follow the interface language; the case of the
  // character typed, not the Shift key, tells "for all".
  const std::string typed = core_fs::unicode::utf8(static_cast<char32_t>(key));
  const std::string lowered = ::registry::text::lower(typed);
  // The position is cast to CollisionChoice below, so the order here has to follow that enum.
  static constexpr std::array<std::string_view, 4> kLetters = {"cli.keys_overwrite", "cli.keys_skip",
                                                               "cli.keys_rename", "cli.keys_newer"};
  for (std::size_t choice = 0; choice < kLetters.size(); ++choice) {
    // A catalogue text may hold several letters, and any of them will do. If a letter occurs in
    // two texts, the earlier choice wins.
    if (registry.messages().text(kLetters[choice]).find(lowered) == std::string::npos) continue;
    // The message carries only the choice, so the mark has to be set on the collision before the
    // dispatch. With "o" as the letter, typing "O" lowers to something different and means all.
    if (lowered != typed) collision->for_all = true;
    dispatch(msg::Collision{static_cast<core_ops::CollisionChoice>(choice)}, out);
    return;
  }
}

void Model::picker_key(std::uint32_t key, Effects& out) {
  using namespace ::app::model::key;
  app::picker::Picker& shown = *picker;
  const std::size_t cursor = shown.cursor();
  switch (key) {
    case kUp:
      // The cursor is unsigned, so going up from 0 has to be caught here.
      shown.point(cursor == 0 ? 0 : cursor - 1);
      break;
    case kDown:
      shown.point(cursor + 1);
      break;
    case kHome:
      shown.point(0);
      break;
    case kEnd:
      // Down and End may name a position past the last entry; nothing here limits it, so the bound
      // is up to the picker.
      shown.point(std::numeric_limits<std::size_t>::max());
      break;
    case kEnter:
    case kRight:
      dispatch(msg::Picker{picker_msg::Activate{cursor}}, out);
      break;
    case kSpace:
      dispatch(msg::Picker{picker_msg::Toggle{cursor}}, out);
      break;
    case kLeft:
    case kBackspace:
      shown.up(probe());
      break;
    default:
      break;
  }
}

void Model::palette_key(std::uint32_t key, bool handled, Effects& out) {
  using namespace ::app::model::key;
  // Counts the rows left by the text typed so far. With no rows neither Down nor End moves the
  // index.
  const std::size_t rows = actions::filter(*palette, context(), registry).size();
  switch (key) {
    case kEnter:
      dispatch(msg::PaletteRun{palette_index}, out);
      break;
    case kUp:
      if (palette_index > 0) --palette_index;
      break;
    case kDown:
      if (palette_index + 1 < rows) ++palette_index;
      break;
    case kHome:
      // When the input has handled Home or End, the key moved its text cursor, so the row stays.
      // Enter, Up and Down work the rows whatever the input did with them.
      if (!handled) palette_index = 0;
      break;
    case kEnd:
      if (!handled && rows > 0) palette_index = rows - 1;
      break;
    default:
      break;
  }
}

void Model::volume_key(std::uint32_t key, Effects& out) {
  using namespace ::app::model::key;
  // At least one preset is needed here, which the caller has checked; offered - 1 is then the last
  // valid index.
  const std::size_t offered = split_presets(registry.defaults().volumes).size();
  const bool on_preset = focus && focus->kind() == CtlKind::VolumePreset;
  const std::size_t at = on_preset ? static_cast<std::size_t>(focus->payload()) : 0;
  switch (key) {
    case kUp:
    case kLeft:
      // With the focus elsewhere either arrow goes to the first preset. At the ends the focus
      // stops instead of going round as Tab does.
      focus = Ctl(CtlKind::VolumePreset, on_preset && at > 0 ? at - 1 : 0);
      return;
    case kDown:
    case kRight:
      // With three presets, moving on from index 2 gives min(3, 2) = 2.
      focus = Ctl(CtlKind::VolumePreset, on_preset ? std::min(at + 1, offered - 1) : 0);
      return;
    case kHome:
      focus = Ctl(CtlKind::VolumePreset, 0);
      return;
    case kEnd:
      focus = Ctl(CtlKind::VolumePreset, offered - 1);
      return;
    default:
      break;
  }
  const auto digit = digit_of(key);
  if (!digit || *digit == 0) return;
  // A digit runs its preset at once instead of only moving the focus there. Where activate gives
  // no message, nothing happens.
  if (auto run = activate(Ctl(CtlKind::VolumePreset, *digit - 1))) dispatch(std::move(*run), out);
}

void Model::main_key(std::uint64_t value, std::uint32_t key, Effects& out) {
  using namespace ::app::model::key;
  const bool handled = (value & kHandled) != 0;
  const bool option = (value & kOption) != 0;
  // The history and key lists come first, so while a row has the focus even an arrow with Option
  // belongs to the list.
  if (!handled && focus &&
      (focus->kind() == CtlKind::HistoryRow || focus->kind() == CtlKind::KeyRow)) {
    list_key(key, out);
    return;
  }
  if (option) {
    if (key == kUp) {
      if (archive) archive->browser.up();
      preview_selected(out);
      return;
    }
    // The arrows are already swapped for right-to-left languages, so forward stays the direction
    // of reading.
    if (key == kRight) {
      dispatch(msg::BrowseForward{}, out);
      return;
    }
    if (key == kLeft) {
      dispatch(msg::BrowseBack{}, out);
      return;
    }
  }
  // No focus counts as the table, so the arrows work in a freshly opened archive without pressing
  // Tab first.
  const bool on_table = !focus || *focus == Ctl(CtlKind::Table);
  // Without a listed archive, or with the focus on another control, only Enter and Space still
  // mean something, and activate_focus sees to them.
  if (!archive || !std::holds_alternative<archive_status::Listed>(archive->status) || !on_table || handled) {
    activate_focus(key, handled, out);
    return;
  }
  // Makes the assumed focus a real one, so the next Tab moves on from the table instead of
  // starting at the first control.
  focus = Ctl(CtlKind::Table);
  tree::Browser& browser = archive->browser;
  const auto& selection = browser.selection();
  switch (key) {
    case kUp:
      browser.move_selection(-1);
      break;
    case kDown:
      browser.move_selection(1);
      break;
    case kHome:
      browser.select_first();
      break;
    case kEnd:
      browser.select_last();
      break;
    case kLeft:
    case kBackspace:
      browser.up();
      break;
    case kRight: {
      const auto& nodes = browser.tree().nodes();
      // Right opens folders only; on a file it does nothing, while Enter is sent for either.
      if (selection && *selection < nodes.size() && nodes[*selection].is_dir) {
        dispatch(msg::EnterRow{*selection}, out);
      }
      return;
    }
    case kEnter:
      // Past the tree's end: the row selected, if any, is opened.
      dispatch(msg::EnterRow{selection.value_or(std::numeric_limits<std::size_t>::max())}, out);
      return;
    // Space moves nothing and goes straight to the preview of the selected row below.
    case kSpace:
      break;
    default:
      return;
  }
  // Reached by the keys that may have changed the selection and by Space; the branches that return
  // above skip it.
  preview_selected(out);
}

void Model::activate_focus(std::uint32_t key, bool handled, Effects& out) {
  using namespace ::app::model::key;
  // A key the widget has handled must not press the control as well, or a space typed into a text
  // input would act twice.
  if (handled || (key != kEnter && key != kSpace) || !focus) return;
  if (auto message = activate(*focus)) dispatch(std::move(*message), out);
}

}  // namespace app::model
