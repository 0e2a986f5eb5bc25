#include "app/shell/names.hpp"

#include "sys/utf8.hpp"

#include <array>

namespace app::ui {

namespace {

constexpr std::array<std::string_view, 10> kWidgetIds = {
    "search", "archive_password", "palette", "wizard_password", "wizard_repeat",
    "wizard_profile_name", "master", "master_repeat", "master_current", "profile_name"};

constexpr std::array<std::string_view, 98> kKindNames = {
    "Action", "Commands", "PickFiles", "OpenArchive", "Recent", "Back", "Forward", "Crumb", "Input", "Table",
    "OpenSelected", "Extract", "Unlock", "Section", "InspectorTab", "CheckAgain", "JoinVolumes", "ResplitVolumes",
    "VolumePreset", "Repair", "SuggestAdd", "SuggestDismiss", "JobMain", "JobCancel", "WizardStep", "WizardClose",
    "WizardRemove", "WizardAddFiles", "WizardProfile", "WizardFormat", "WizardMethod", "WizardMode",
    "WizardShowPassword", "WizardHidden", "WizardRecovery", "WizardTarget", "WizardVolume", "WizardParity",
    "WizardAccept", "WizardDismiss", "WizardSaveProfile", "WizardProfileSave", "WizardProfileCancel", "Remember",
    "MasterOk", "MasterCancel", "KeyRow", "KeyForget", "KeyForgetAll", "KeysUnlock", "KeysLock", "KeysChange",
    "KeysReset", "HistoryUndo", "HistoryRow", "HistoryOpen", "HistoryFolder", "ProfileNew", "ProfileEdit",
    "ProfileDelete", "ProfileMode", "ProfileRecovery", "ProfileVolume", "ProfilePassword", "ProfileSave",
    "ProfileCancel", "WizardBack", "WizardNext", "FirstChoice", "FirstBack", "FirstNext", "CollisionChoice", "ForAll",
    "ConfirmGo", "ConfirmCancel", "SummaryFolder", "SummaryClose", "PickerList", "PickerUp", "PickerHome",
    "PickerChoose", "PickerClose", "SettingsView", "SettingsLanguage", "ResetSuggestions", "SettingsClose",
    "AutoUpdate", "CheckNow", "WhatsNew", "UpdateNews", "NewsClose", "Menus", "DefaultApp", "UpdateMain",
    "UpdateLater", "UpdateSkip", "UpdateCancel", "DialogClose"};

static_assert(static_cast<std::size_t>(model::CtlKind::DialogClose) + 1 == kKindNames.size());

QString qstring(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::string_view widget_id(model::Field field) {
  const auto i = static_cast<std::size_t>(field);
  return i < kWidgetIds.size() ? kWidgetIds[i] : std::string_view{};
}

std::string_view kind_name(model::CtlKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view{};
}

QString object_name(const model::Ctl& control) {
  if (control.kind() == model::CtlKind::Input) {
    return qstring(widget_id(static_cast<model::Field>(control.payload())));
  }
  QString name = qstring(kind_name(control.kind()));
  if (model::carries_payload(control.kind())) name += QLatin1Char('.') + QString::number(control.payload());
  return name;
}

std::string shown_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

}  // namespace app::ui
