// The compression wizard's and the file picker's messages, and what the picked paths are for.

#include "app/model/model.hpp"

#include "app/services/lists.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace app::model {
namespace {

// The key of the hint that offers a password; accepting it goes to the password input.
constexpr std::string_view kSuggestWizardPassword = "ui.wizard.suggest_password";

template <class T>
bool listed_in(const std::vector<T>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// One step per wizard message, on the open wizard. The hint shown before the message and the
// volume that accepting it would choose are taken first, as the user saw them.
class WizardSteps {
 public:
  WizardSteps(Model& model, Effects& out)
      : m_(model),
        out_(out),
        wizard_(*model.wizard),
        shown_(model.wizard_suggestion()),
        shown_volume_(model.wizard_suggestion_volume()) {}

  void operator()(wizard_msg::Close /*message*/) { close(); }
  void operator()(wizard_msg::Goto message) { wizard_.go_to(std::min(message.step, wizard::kLastStep)); }

  void operator()(wizard_msg::Next /*message*/) {
    if (wizard_.step == wizard::Step::Run) {
      m_.run_wizard(out_);  // closes the wizard when its request can be made
    } else {
      wizard_.next();
    }
  }

  void operator()(wizard_msg::Back /*message*/) {
    if (wizard_.step == wizard::Step::What) return;
    wizard_.step = static_cast<wizard::Step>(static_cast<std::uint8_t>(wizard_.step) - 1);
  }

  void operator()(wizard_msg::AddFiles /*message*/) { m_.open_picker(app::picker::Mode::AddFiles); }
  void operator()(wizard_msg::ChooseTarget /*message*/) { m_.open_picker(app::picker::Mode::Folder); }
  void operator()(wizard_msg::RemoveSource message) { wizard_.remove_source(message.index); }
  void operator()(const wizard_msg::Profile& message) { wizard_.apply_profile(message.id, m_.registry, m_.profiles); }
  void operator()(const wizard_msg::Format& message) { wizard_.set_format(message.id, m_.registry); }
  void operator()(const wizard_msg::Method& message) { wizard_.set_method(message.id); }
  void operator()(const wizard_msg::Mode& message) { wizard_.set_mode(message.id, m_.registry); }
  void operator()(wizard_msg::Password message) { wizard_.password = std::move(message.text); }
  void operator()(wizard_msg::Repeat message) { wizard_.repeat = std::move(message.text); }
  void operator()(wizard_msg::ToggleShow /*message*/) { wizard_.show_password = !wizard_.show_password; }
  // Hidden mode exists only in the own container: with a foreign format it can only go off.
  void operator()(wizard_msg::ToggleHidden /*message*/) { wizard_.hidden = !wizard_.foreign() && !wizard_.hidden; }

  void operator()(wizard_msg::Recovery message) {
    if (listed_in(m_.registry.defaults().recovery.presets_pct, message.pct)) wizard_.recovery_pct = message.pct;
  }
  void operator()(wizard_msg::Volume message) {
    if (m_.registry.defaults().volumes.presets.contains(message.preset)) wizard_.volume = std::move(message.preset);
  }
  void operator()(wizard_msg::Parity message) {
    if (listed_in(m_.registry.defaults().volumes.parity_presets, message.count)) wizard_.parity = message.count;
  }

  void operator()(wizard_msg::AcceptSuggestion /*message*/) {
    if (shown_ && shown_->msg_id == kSuggestWizardPassword) {
      wizard_.go_to(wizard::Step::Protect);
      m_.focus_input(Field::WizardPassword, out_);
    } else if (shown_volume_) {
      wizard_.volume = *shown_volume_;
    }
  }

  void operator()(wizard_msg::DismissSuggestion /*message*/) {
    if (!shown_) return;
    m_.state.dismissed.insert(std::string(shown_->msg_id));
    m_.save(out_);
  }

  void operator()(wizard_msg::SaveProfileOpen /*message*/) {
    wizard_.profile_name = std::string();
    wizard_.profile_error.reset();
    m_.focus_input(Field::WizardProfileName, out_);
  }

  void operator()(wizard_msg::ProfileName message) {
    wizard_.profile_name = std::move(message.name);
    wizard_.profile_error.reset();
  }

  void operator()(wizard_msg::SaveProfile /*message*/) {
    if (!wizard_.profile_name) return;
    const std::string name = *wizard_.profile_name;
    // Saving under the name of a profile that exists replaces that profile.
    std::optional<std::string> replaced;
    if (const core_ops::UserProfile* existing = m_.profiles.get(name)) replaced = existing->name;
    core_ops::UserProfiles changed = m_.profiles;
    const auto put = changed.put(replaced, wizard_.to_user_profile(name), m_.registry);
    if (!put) {
      wizard_.profile_error = std::string(put.error());
      return;
    }
    if (const core_ops::UserProfile* stored = changed.get(name)) wizard_.profile = stored->name;
    wizard_.profile_name.reset();
    wizard_.profile_error.reset();
    m_.profiles = std::move(changed);
    out_.push_back(effect::SaveProfiles{m_.profiles});
    m_.focus = Ctl(CtlKind::WizardSaveProfile);
  }

  void operator()(wizard_msg::SaveProfileCancel /*message*/) {
    wizard_.profile_name.reset();
    wizard_.profile_error.reset();
    m_.focus = Ctl(CtlKind::WizardSaveProfile);
  }

  // Dropping the wizard wipes its typed passwords.
  void close() {
    m_.wizard.reset();
    m_.clear_focus();
  }

 private:
  Model& m_;
  Effects& out_;
  Wizard& wizard_;
  std::optional<wizard::Suggestion> shown_;
  std::optional<std::string> shown_volume_;
};

// The picker's messages that keep it open; Activate and Choose may finish it.
class PickerSteps {
 public:
  explicit PickerSteps(Model& model) : m_(model), picker_(*model.picker) {}

  std::optional<app::picker::Picked> operator()(picker_msg::Toggle message) {
    picker_.toggle(message.row);
    return std::nullopt;
  }
  std::optional<app::picker::Picked> operator()(picker_msg::Activate message) {
    return picker_.activate(m_.probe(), message.row);
  }
  std::optional<app::picker::Picked> operator()(picker_msg::Up /*message*/) {
    picker_.up(m_.probe());
    return std::nullopt;
  }
  std::optional<app::picker::Picked> operator()(picker_msg::Home /*message*/) {
    picker_.open(m_.probe(), m_.home);
    return std::nullopt;
  }
  std::optional<app::picker::Picked> operator()(picker_msg::Choose /*message*/) { return picker_.finish(); }
  std::optional<app::picker::Picked> operator()(picker_msg::Close /*message*/) { return std::nullopt; }

 private:
  Model& m_;
  app::picker::Picker& picker_;
};

}  // namespace

void Model::on(msg::Wizard message, Effects& out) {
  if (!wizard) return;
  WizardSteps steps(*this, out);
  // A message of a kind this window does not know (its making failed) closes the wizard.
  if (message.msg.valueless_by_exception()) {
    steps.close();
    return;
  }
  std::visit(steps, std::move(message.msg));
}

void Model::on(msg::Picker message, Effects& out) {
  if (!picker) return;
  // Close, and a message of a kind this window does not know, drop the picker without a result.
  if (message.msg.valueless_by_exception() || std::holds_alternative<picker_msg::Close>(message.msg)) {
    picker.reset();
    clear_focus();
    return;
  }
  std::optional<app::picker::Picked> picked = std::visit(PickerSteps(*this), std::move(message.msg));
  if (!picked) return;
  const app::picker::Mode mode = picker->mode();
  picker.reset();
  clear_focus();
  app::picker::Picked paths = std::move(*picked);
  switch (mode) {
    case app::picker::Mode::Files:
      // A new wizard replaces the open one; its sources are scanned, in order.
      open_wizard(paths, wizard::Kind::Compress, std::nullopt);
      scan_sources(out);
      break;
    case app::picker::Mode::AddFiles:
      // The wizard may have been closed meanwhile: then the paths have nowhere to go.
      if (!wizard) break;
      wizard->add_sources(paths, probe());
      scan_sources(out);
      break;
    case app::picker::Mode::Archive:
      if (!paths.empty()) open_archive(std::move(paths.front()), after_listing::None{}, out);
      break;
    case app::picker::Mode::Extract:
      if (!paths.empty()) open_archive(std::move(paths.front()), after_listing::Extract{}, out);
      break;
    case app::picker::Mode::Folder:
      if (!wizard) break;
      wizard->target = paths.empty() ? std::nullopt : std::optional<std::filesystem::path>(std::move(paths.front()));
      break;
  }
}

}  // namespace app::model
