#pragma once
// The window's one vocabulary: every message the window model takes (`Msg`, with the dialog,
// wizard and picker sub-messages and the requests of the operating system), every effect it asks
// for (`Effect`), every answer the backend sends back (`BackendEvent`, with the job and update
// events), the focusable controls (`Ctl`) and a failure as the window shows it (`Failure`).
//
// Each set is a std::variant whose alternatives stand in a fixed order: `index()` is the number
// the views, the shell and the backend use for a value, and it never changes. New alternatives
// go at the end; nothing is renamed or moved. The size checks at the bottom keep the counts.
//
// Typed secrets travel as `SecretText`, wiped when the message is dropped; a password made for
// work travels as a shared read-only `Password`, never as text.

#include "app/preview/preview.hpp"
#include "app/state/state.hpp"
#include "app/update/changelog.hpp"
#include "app/update/check.hpp"
#include "app/update/download.hpp"
#include "app/update/release.hpp"
#include "app/wizard/wizard.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/secret_text.hpp"
#include "core-keys/keys.hpp"
#include "core-log/history.hpp"
#include "core-ops/estimate.hpp"
#include "core-ops/event.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/profiles.hpp"
#include "core-ops/report.hpp"
#include "core-ops/spec.hpp"
#include "sys/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace app::model {

using core_crypto::SecretText;
// A password made for work: guarded memory, shared read-only between the model and the threads.
using SharedPassword = std::shared_ptr<const core_crypto::Password>;

// ---------------------------------------------------------------------------------------------
// Failures and small shared values

// A failed job or archive as the window shows it.
struct Failure {
  std::string text;                            // already rendered in the interface language
  std::optional<std::filesystem::path> log;    // the operation's log file, when it wrote one
  core_ops::FailKind kind = core_ops::FailKind::Failed;

  // The failed report's fatal notice, log and failure kind; none for any report that did not
  // fail (done, partly done or cancelled).
  [[nodiscard]] static std::optional<Failure> from_report(const core_ops::Report& report);

  friend bool operator==(const Failure&, const Failure&) = default;
};

// What the operating system asked for, with a list of paths.
enum class OsAsk : std::uint8_t {
  Open = 0,      // opened documents, or plain paths on the command line
  Compress = 1,  // the compress command of the file manager or the command line
  Extract = 2,   // the extract command
};

// The text inputs of the window; `Effect::Focus` and `Ctl::Input` carry one.
enum class Field : std::uint8_t {
  Search = 0,             // the archive's search box
  ArchivePassword = 1,    // the password of a locked archive
  Palette = 2,            // the command palette's text
  WizardPassword = 3,
  WizardRepeat = 4,
  WizardProfileName = 5,  // the name of the wizard's settings saved as a profile
  Master = 6,             // the master password entered, or the new one
  MasterRepeat = 7,
  MasterCurrent = 8,      // the current master password, when it is changed
  ProfileName = 9,        // the profile editor's name
};

// What the saved-passwords store does once it is unlocked, so that a lookup or a save that met
// a locked store is not lost.
namespace master_after {
// Look up the open archive's saved password.
struct Fetch {
  std::filesystem::path archive;
  std::string key_id;
  friend bool operator==(const Fetch&, const Fetch&) = default;
};
// Save a password.
struct Save {
  std::string key_id;
  std::string name;  // the archive's display name
  SharedPassword password;
  friend bool operator==(const Save&, const Save&) = default;
};
}  // namespace master_after
using MasterAfter = std::variant<master_after::Fetch, master_after::Save>;

// ---------------------------------------------------------------------------------------------
// Focusable controls

// The kinds of controls that can take the keyboard focus; the value is the kind's number.
enum class CtlKind : std::uint8_t {
  Action,             // 0 (action id)
  Commands,           // 1
  PickFiles,          // 2
  OpenArchive,        // 3
  Recent,             // 4 (index)
  Back,               // 5
  Forward,            // 6
  Crumb,              // 7 (depth)
  Input,              // 8 (field)
  Table,              // 9
  OpenSelected,       // 10
  Extract,            // 11
  Unlock,             // 12
  Section,            // 13 (page)
  InspectorTab,       // 14 (index)
  CheckAgain,         // 15
  JoinVolumes,        // 16
  ResplitVolumes,     // 17
  VolumePreset,       // 18 (index)
  Repair,             // 19
  SuggestAdd,         // 20
  SuggestDismiss,     // 21
  JobMain,            // 22 (job id)
  JobCancel,          // 23 (job id)
  WizardStep,         // 24 (index)
  WizardClose,        // 25
  WizardRemove,       // 26 (index)
  WizardAddFiles,     // 27
  WizardProfile,      // 28 (index)
  WizardFormat,       // 29 (index)
  WizardMethod,       // 30 (index)
  WizardMode,         // 31 (index)
  WizardShowPassword, // 32
  WizardHidden,       // 33
  WizardRecovery,     // 34 (index)
  WizardTarget,       // 35
  WizardVolume,       // 36 (index)
  WizardParity,       // 37 (index)
  WizardAccept,       // 38
  WizardDismiss,      // 39
  WizardSaveProfile,  // 40
  WizardProfileSave,  // 41
  WizardProfileCancel,// 42
  Remember,           // 43
  MasterOk,           // 44
  MasterCancel,       // 45
  KeyRow,             // 46
  KeyForget,          // 47
  KeyForgetAll,       // 48
  KeysUnlock,         // 49
  KeysLock,           // 50
  KeysChange,         // 51
  KeysReset,          // 52
  HistoryUndo,        // 53
  HistoryRow,         // 54
  HistoryOpen,        // 55
  HistoryFolder,      // 56
  ProfileNew,         // 57
  ProfileEdit,        // 58 (index)
  ProfileDelete,      // 59 (index)
  ProfileMode,        // 60 (index)
  ProfileRecovery,    // 61 (index)
  ProfileVolume,      // 62 (index)
  ProfilePassword,    // 63
  ProfileSave,        // 64
  ProfileCancel,      // 65
  WizardBack,         // 66
  WizardNext,         // 67
  FirstChoice,        // 68 (index)
  FirstBack,          // 69
  FirstNext,          // 70
  CollisionChoice,    // 71 (index)
  ForAll,             // 72
  ConfirmGo,          // 73
  ConfirmCancel,      // 74
  SummaryFolder,      // 75
  SummaryClose,       // 76
  PickerList,         // 77
  PickerUp,           // 78
  PickerHome,         // 79
  PickerChoose,       // 80
  PickerClose,        // 81
  SettingsView,       // 82 (index)
  SettingsLanguage,   // 83 (index)
  ResetSuggestions,   // 84
  SettingsClose,      // 85
  AutoUpdate,         // 86
  CheckNow,           // 87
  WhatsNew,           // 88
  UpdateNews,         // 89
  NewsClose,          // 90
  Menus,              // 91
  DefaultApp,         // 92
  UpdateMain,         // 93
  UpdateLater,        // 94
  UpdateSkip,         // 95
  UpdateCancel,       // 96
  DialogClose,        // 97
};
inline constexpr std::size_t kCtlKinds = 98;

// The kinds' names as the code spells them ("CollisionChoice"): the window's object names and
// the tests' focus orders are written with them.
inline constexpr std::array<std::string_view, kCtlKinds> kCtlKindNames = {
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

[[nodiscard]] constexpr std::string_view kind_name(CtlKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kCtlKindNames.size() ? kCtlKindNames[i] : std::string_view{};
}
static_assert(kind_name(CtlKind::DialogClose) == "DialogClose");

// Whether controls of the kind carry a payload: an action id (Action), a field (Input), or an
// index or job id (the kinds that stand for a row, a choice or a job).
[[nodiscard]] constexpr bool carries_payload(CtlKind kind) {
  switch (kind) {
    case CtlKind::Action:
    case CtlKind::Recent:
    case CtlKind::Crumb:
    case CtlKind::Input:
    case CtlKind::Section:
    case CtlKind::InspectorTab:
    case CtlKind::VolumePreset:
    case CtlKind::JobMain:
    case CtlKind::JobCancel:
    case CtlKind::WizardStep:
    case CtlKind::WizardRemove:
    case CtlKind::WizardProfile:
    case CtlKind::WizardFormat:
    case CtlKind::WizardMethod:
    case CtlKind::WizardMode:
    case CtlKind::WizardRecovery:
    case CtlKind::WizardVolume:
    case CtlKind::WizardParity:
    case CtlKind::ProfileEdit:
    case CtlKind::ProfileDelete:
    case CtlKind::ProfileMode:
    case CtlKind::ProfileRecovery:
    case CtlKind::ProfileVolume:
    case CtlKind::FirstChoice:
    case CtlKind::CollisionChoice:
    case CtlKind::SettingsView:
    case CtlKind::SettingsLanguage:
      return true;
    default:
      return false;
  }
}

// One focusable control: its kind and, for the kinds that carry one, its payload. A payload
// given to a kind without one is dropped, so two controls are equal exactly when their kinds are
// and, where a kind carries a payload, their payloads are.
class Ctl {
 public:
  constexpr explicit Ctl(CtlKind kind, std::uint64_t payload = 0)
      : kind_(kind), payload_(carries_payload(kind) ? payload : 0) {}

  // The text input of a field.
  [[nodiscard]] static constexpr Ctl input(Field field) {
    return Ctl(CtlKind::Input, static_cast<std::uint64_t>(field));
  }

  [[nodiscard]] constexpr CtlKind kind() const { return kind_; }
  // 0 for the kinds without a payload.
  [[nodiscard]] constexpr std::uint64_t payload() const { return payload_; }

  friend constexpr bool operator==(const Ctl&, const Ctl&) = default;

 private:
  CtlKind kind_;
  std::uint64_t payload_;
};

// ---------------------------------------------------------------------------------------------
// Backend events

// What a job reports while it is queued and runs.
namespace job_event {
// Past planning (and confirmation): the job runs; the total the plan expects, in bytes, and
// the archive a compression writes (what its title names).
struct Started {
  std::uint64_t total = 0;
  std::optional<std::filesystem::path> writes;
};
// A stage of the run, rendered in the interface language.
struct Step {
  std::string text;
};
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string item;  // the entry being written; empty where the run does not say
};
// A notice of severity warning or above.
struct Notice {
  core_ops::Notice notice;
};
// A name collision waits for `Effect::Collision`; the byte is what the run tells with its
// question (1: a folder stands at the name).
struct AskCollision {
  std::string name;
  std::uint8_t detail = 0;
};
// The plan's issues that need confirmation; the job waits for `Effect::Confirm`.
struct NeedsConfirm {
  std::vector<core_ops::plan::SpecIssue> issues;
};
// Planning failed; the job ends without running.
struct PlanFailed {
  std::vector<core_ops::plan::SpecIssue> issues;
};
struct Paused {
  bool paused = false;
};
// The job ended; always its last event once it got past planning or was cancelled in the queue.
struct Finished {
  core_ops::Report report;
};
}  // namespace job_event
using JobEvent = std::variant<job_event::Started, job_event::Step, job_event::Progress, job_event::Notice,
                              job_event::AskCollision, job_event::NeedsConfirm, job_event::PlanFailed,
                              job_event::Paused, job_event::Finished>;

// What the update check, the download and the installation report.
namespace update_event {
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
// The download or the installation failed, or was cancelled (`update::Fail::Cancelled`).
struct Failed {
  update::Fail reason = update::Fail::Download;
};
// The download was handed to the system's opener instead of being installed.
struct Ready {};
// The update is staged; the helper swaps it in once the window has quit.
struct Installed {
  PendingUpdate pending;
};
// A check ended: a newer release, nothing new, or a failure; with the time of the check
// (nanoseconds since 1970, 0 when not representable).
struct CheckResult {
  update::CheckOutcome outcome;
  std::int64_t at = 0;
};
}  // namespace update_event
using UpdateEvent = std::variant<update_event::Progress, update_event::Failed, update_event::Ready,
                                 update_event::Installed, update_event::CheckResult>;

// An archive's listing: its rows, and the name of its foreign format (none for the own format).
struct Listing {
  std::vector<core_ops::ListEntry> entries;
  std::optional<std::string> format;
};

// A finished test: how many entries are damaged and the first error met.
struct TestCounts {
  std::uint64_t damaged = 0;
  std::optional<std::string> first_error;
};

// The answer of a saved-password lookup.
namespace saved_password {
struct Saved {
  SharedPassword password;
};
// Nothing is saved for the archive.
struct Missing {};
// The store must be unlocked first.
struct Unavailable {};
}  // namespace saved_password
using SavedPasswordResult =
    std::variant<saved_password::Saved, saved_password::Missing, saved_password::Unavailable>;

namespace event {
struct Listed {
  std::filesystem::path archive;
  sys::Result<Listing, Failure> result;
};
struct Info {
  std::filesystem::path archive;
  sys::Result<core_ops::InfoOut, Failure> result;
};
// The file's SHA-256 as 64 lower-case hexadecimal digits; none when it could not be read.
struct Checksum {
  std::filesystem::path file;
  std::optional<std::string> hex;
};
struct TestProgress {
  std::filesystem::path archive;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
// The counts, or the text of why the test itself failed; the entries tested; when it ended
// (nanoseconds since 1970, 0 when not representable).
struct Tested {
  std::filesystem::path archive;
  sys::Result<TestCounts, std::string> result;
  std::uint64_t total = 0;
  std::int64_t ended = 0;
};
struct Preview {
  std::filesystem::path archive;
  app::preview::Preview preview;
};
// Extracting or opening an entry, or opening a path with the system, failed.
struct OpenFailed {
  Failure failure;
};
struct Scanned {
  std::filesystem::path source;
  wizard::Scan scan;
};
struct Estimated {
  std::filesystem::path source;
  std::vector<core_ops::estimate::Estimate> estimates;
};
struct Job {
  std::uint64_t id = 0;
  JobEvent event;
};
struct Update {
  UpdateEvent event;
};
// The changelog (none when it could not be loaded) and the purpose the load was asked with.
struct Changelog {
  std::optional<std::vector<changelog::Entry>> entries;
  changelog::Cache purpose = changelog::Cache::Saved;
};
// Registration as the default application: success, failure, or no answer.
struct DefaultApp {
  std::optional<bool> result;
};
// The store's listing, kind and state; a note already rendered.
struct KeysView {
  core_keys::View view;
  std::optional<std::string> message;
};
struct SavedPassword {
  std::filesystem::path archive;
  SavedPasswordResult result;
};
// Setting up, unlocking or re-keying the store: no message on success, else its rendered text.
struct Keys {
  std::optional<std::string> message;
};
struct History {
  std::vector<core_log::history::Item> entries;
};
// The menu commands as the files show them, after a switch or a look; a switch that failed
// brings its rendered text.
struct Menus {
  bool installed = false;
  std::optional<std::string> failure;
};
}  // namespace event

// The backend's answers; each comes back to the model as `Msg::Backend`.
using BackendEvent =
    std::variant<event::Listed, event::Info, event::Checksum, event::TestProgress, event::Tested, event::Preview,
                 event::OpenFailed, event::Scanned, event::Estimated, event::Job, event::Update, event::Changelog,
                 event::DefaultApp, event::KeysView, event::SavedPassword, event::Keys, event::History,
                 event::Menus>;

// ---------------------------------------------------------------------------------------------
// Sub-messages

namespace dialog_msg {
struct Remember {};
struct MasterText {
  SecretText text;
};
struct MasterRepeat {
  SecretText text;
};
struct MasterCurrent {
  SecretText text;
};
struct MasterSubmit {};
struct KeySelect {
  std::size_t row = 0;
};
struct KeyForget {};
struct KeyForgetAll {};
struct KeysUnlock {};
struct KeysLock {};
struct KeysChangeMaster {};
struct KeysReset {};
struct HistorySelect {
  std::size_t row = 0;
};
struct HistoryOpen {};
struct HistoryFolder {};
struct ProfileNew {};
struct ProfileEdit {
  std::size_t index = 0;
};
struct ProfileDelete {
  std::size_t index = 0;
};
struct ProfileName {
  std::string name;
};
struct ProfileMode {
  std::string mode;
};
struct ProfileRecovery {
  std::uint8_t pct = 0;
};
struct ProfileVolume {
  std::string preset;
};
struct ProfilePassword {};
struct ProfileSave {};
struct ProfileCancel {};
}  // namespace dialog_msg
// The remember box, the master-password form and the saved-passwords, history and profiles pages.
using DialogMsg =
    std::variant<dialog_msg::Remember, dialog_msg::MasterText, dialog_msg::MasterRepeat, dialog_msg::MasterCurrent,
                 dialog_msg::MasterSubmit, dialog_msg::KeySelect, dialog_msg::KeyForget, dialog_msg::KeyForgetAll,
                 dialog_msg::KeysUnlock, dialog_msg::KeysLock, dialog_msg::KeysChangeMaster, dialog_msg::KeysReset,
                 dialog_msg::HistorySelect, dialog_msg::HistoryOpen, dialog_msg::HistoryFolder,
                 dialog_msg::ProfileNew, dialog_msg::ProfileEdit, dialog_msg::ProfileDelete,
                 dialog_msg::ProfileName, dialog_msg::ProfileMode, dialog_msg::ProfileRecovery,
                 dialog_msg::ProfileVolume, dialog_msg::ProfilePassword, dialog_msg::ProfileSave,
                 dialog_msg::ProfileCancel>;

namespace wizard_msg {
struct Close {};
struct Goto {
  wizard::Step step = wizard::Step::What;
};
struct Next {};
struct Back {};
struct AddFiles {};
struct RemoveSource {
  std::size_t index = 0;
};
struct Profile {
  std::string id;
};
struct Format {
  std::string id;
};
struct Method {
  std::string id;
};
struct Mode {
  std::string id;
};
struct Password {
  SecretText text;
};
struct Repeat {
  SecretText text;
};
struct ToggleShow {};
struct ToggleHidden {};
struct Recovery {
  std::uint8_t pct = 0;
};
struct Volume {
  std::string preset;
};
struct Parity {
  std::uint32_t count = 0;
};
struct ChooseTarget {};
struct AcceptSuggestion {};
struct DismissSuggestion {};
struct SaveProfileOpen {};
struct ProfileName {
  std::string name;
};
struct SaveProfile {};
struct SaveProfileCancel {};
}  // namespace wizard_msg
// Every edit of the compression wizard.
using WizardMsg =
    std::variant<wizard_msg::Close, wizard_msg::Goto, wizard_msg::Next, wizard_msg::Back, wizard_msg::AddFiles,
                 wizard_msg::RemoveSource, wizard_msg::Profile, wizard_msg::Format, wizard_msg::Method,
                 wizard_msg::Mode, wizard_msg::Password, wizard_msg::Repeat, wizard_msg::ToggleShow,
                 wizard_msg::ToggleHidden, wizard_msg::Recovery, wizard_msg::Volume, wizard_msg::Parity,
                 wizard_msg::ChooseTarget, wizard_msg::AcceptSuggestion, wizard_msg::DismissSuggestion,
                 wizard_msg::SaveProfileOpen, wizard_msg::ProfileName, wizard_msg::SaveProfile,
                 wizard_msg::SaveProfileCancel>;

namespace picker_msg {
// A single click on a row.
struct Toggle {
  std::size_t row = 0;
};
// A double click, or Enter, on a row.
struct Activate {
  std::size_t row = 0;
};
struct Up {};
struct Home {};
struct Choose {};
struct Close {};
}  // namespace picker_msg
// The in-app file picker.
using PickerMsg = std::variant<picker_msg::Toggle, picker_msg::Activate, picker_msg::Up, picker_msg::Home,
                               picker_msg::Choose, picker_msg::Close>;

// ---------------------------------------------------------------------------------------------
// Messages

namespace msg {
// A command of the palette, the toolbar or a shortcut, by action id.
struct Action {
  std::uint8_t id = 0;
};
// A key press: the key in bits 0-31, Command at bit 32, Option at 40, Shift at 48, and bit 56
// when a widget already handled it.
struct Key {
  std::uint64_t value = 0;
};
// Files dropped on the window.
struct Dropped {
  std::vector<std::filesystem::path> paths;
};
// A request of the operating system; cold when it came this soon after the start.
struct OsAsk {
  std::vector<std::filesystem::path> paths;
  bool cold = false;
  model::OsAsk kind = model::OsAsk::Open;
};
struct ShowWindow {};
// Handled by the shell alone.
struct Launched {};
// Files are dragged over the window (true) or left it (false).
struct Hover {
  bool over = false;
};
struct FirstChoice {
  std::size_t index = 0;
};
struct FirstNext {};
struct StepBack {};
struct OpenRecent {
  std::size_t index = 0;
};
struct Select {
  std::size_t node = 0;
};
struct EnterRow {
  std::size_t node = 0;
};
struct Crumb {
  std::size_t depth = 0;
};
struct BrowseBack {};
struct BrowseForward {};
struct Search {
  std::string text;
};
struct ArchivePassword {
  SecretText text;
};
struct Unlock {};
struct OpenSelected {};
struct ExtractArchive {};
struct Page {
  std::uint8_t page = 0;
};
struct Section {
  std::uint8_t section = 0;
};
struct Wizard {
  WizardMsg msg;
};
struct Dialog {
  DialogMsg msg;
};
struct PaletteText {
  std::string text;
};
struct PaletteRun {
  std::size_t row = 0;
};
struct PauseJob {
  std::uint64_t id = 0;
};
struct CancelJob {
  std::uint64_t id = 0;
};
struct ShowSummary {
  std::uint64_t id = 0;
};
struct Collision {
  core_ops::CollisionChoice choice = core_ops::CollisionChoice::Skip;
};
struct ForAll {};
// 0 cancel, 1 go.
struct Confirm {
  std::uint8_t answer = 0;
};
struct CloseSummary {};
struct OpenFolder {};
struct Picker {
  PickerMsg msg;
};
// A view id of [app.view].order.
struct View {
  std::string view;
};
struct FirstLanguage {
  std::string code;
};
// Add a password to the open archive (true), or never suggest it again (false).
struct SuggestPassword {
  bool add = false;
};
struct ResetSuggestions {};
struct Dismiss {};
struct Focus {
  std::optional<Ctl> ctl;
};
struct Backend {
  BackendEvent event;
};
// The current time, nanoseconds since 1970.
struct Start {
  std::int64_t now = 0;
};
struct CheckUpdates {};
struct InstallUpdate {};
struct UpdatePage {};
struct UpdateLater {};
struct SkipVersion {};
struct CancelUpdate {};
struct AutoUpdate {};
struct QuitToUpdate {};
struct UpdateDismiss {};
struct News {};
struct UpdateNews {};
struct Menus {};
struct DefaultApp {};
// Re-split the open archive into volumes of a preset.
struct QuickRun {
  std::string preset;
};
}  // namespace msg

// Every input of the window.
using Msg = std::variant<
    msg::Action, msg::Key, msg::Dropped, msg::OsAsk, msg::ShowWindow, msg::Launched, msg::Hover, msg::FirstChoice,
    msg::FirstNext, msg::StepBack, msg::OpenRecent, msg::Select, msg::EnterRow, msg::Crumb, msg::BrowseBack,
    msg::BrowseForward, msg::Search, msg::ArchivePassword, msg::Unlock, msg::OpenSelected, msg::ExtractArchive,
    msg::Page, msg::Section, msg::Wizard, msg::Dialog, msg::PaletteText, msg::PaletteRun, msg::PauseJob,
    msg::CancelJob, msg::ShowSummary, msg::Collision, msg::ForAll, msg::Confirm, msg::CloseSummary, msg::OpenFolder,
    msg::Picker, msg::View, msg::FirstLanguage, msg::SuggestPassword, msg::ResetSuggestions, msg::Dismiss,
    msg::Focus, msg::Backend, msg::Start, msg::CheckUpdates, msg::InstallUpdate, msg::UpdatePage, msg::UpdateLater,
    msg::SkipVersion, msg::CancelUpdate, msg::AutoUpdate, msg::QuitToUpdate, msg::UpdateDismiss, msg::News,
    msg::UpdateNews, msg::Menus, msg::DefaultApp, msg::QuickRun>;

// ---------------------------------------------------------------------------------------------
// Effects

// Quit, Focus, After and Operation are the shell's own; the backend performs every other effect
// and answers with backend events.
namespace effect {
struct List {
  std::filesystem::path archive;
  SharedPassword password;
  friend bool operator==(const List&, const List&) = default;
};
struct Info {
  std::filesystem::path archive;
  SharedPassword password;
  friend bool operator==(const Info&, const Info&) = default;
};
struct Checksum {
  std::filesystem::path file;
  friend bool operator==(const Checksum&, const Checksum&) = default;
};
struct Test {
  std::filesystem::path archive;
  SharedPassword password;
  friend bool operator==(const Test&, const Test&) = default;
};
// The entry is extracted into the preview folder and read for its preview.
struct Preview {
  std::filesystem::path archive;
  std::string entry;  // its full path in the archive
  SharedPassword password;
  friend bool operator==(const Preview&, const Preview&) = default;
};
// The entry is extracted into the preview folder and opened with the system.
struct OpenEntry {
  std::filesystem::path archive;
  std::string entry;
  SharedPassword password;
  friend bool operator==(const OpenEntry&, const OpenEntry&) = default;
};
// Scan one wizard source and estimate its compressed sizes.
struct Estimate {
  std::filesystem::path source;
  friend bool operator==(const Estimate&, const Estimate&) = default;
};
// Queue the job; the id is the model's.
struct Run {
  core_ops::OpSpec spec;
  std::uint64_t id = 0;
  friend bool operator==(const Run&, const Run&) = default;
};
struct Pause {
  std::uint64_t id = 0;
  bool pause = false;  // false resumes
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Cancel {
  std::uint64_t id = 0;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Collision {
  std::uint64_t id = 0;
  bool for_all = false;
  core_ops::CollisionChoice choice = core_ops::CollisionChoice::Skip;
  friend bool operator==(const Collision&, const Collision&) = default;
};
struct Confirm {
  std::uint64_t id = 0;
  bool go = false;
  friend bool operator==(const Confirm&, const Confirm&) = default;
};
// Open a path with the system's opener.
struct OpenPath {
  std::filesystem::path path;
  friend bool operator==(const OpenPath&, const OpenPath&) = default;
};
struct Quit {
  friend bool operator==(const Quit&, const Quit&) = default;
};
// The backend's own registry switches to the language.
struct Language {
  std::string code;
  friend bool operator==(const Language&, const Language&) = default;
};
// Write the state file with this copy of the whole state.
struct SaveState {
  AppState state;
  friend bool operator==(const SaveState&, const SaveState&) = default;
};
// Move the keyboard focus into the text input of the field.
struct Focus {
  Field field = Field::Search;
  friend bool operator==(const Focus&, const Focus&) = default;
};
// Remove the preview folder.
struct ClearPreview {
  friend bool operator==(const ClearPreview&, const ClearPreview&) = default;
};
struct CheckUpdate {
  friend bool operator==(const CheckUpdate&, const CheckUpdate&) = default;
};
struct InstallUpdate {
  update::Release release;
  friend bool operator==(const InstallUpdate&, const InstallUpdate&) = default;
};
struct CancelUpdate {
  friend bool operator==(const CancelUpdate&, const CancelUpdate&) = default;
};
// Remove the update folder.
struct ClearTemp {
  friend bool operator==(const ClearTemp&, const ClearTemp&) = default;
};
// A system install, due for a check it does not make: the update log says so.
struct NoUpdateCheck {
  friend bool operator==(const NoUpdateCheck&, const NoUpdateCheck&) = default;
};
// Write the outcome of an update staged before this start to the update log.
struct UpdateOutcome {
  PendingUpdate pending;
  bool applied = false;
  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};
// Load the changelog; the purpose comes back with it (0 the saved copy, 1 the saved copy when
// it has the running version, 2 fetched ahead for a found release).
struct LoadChangelog {
  changelog::Cache purpose = changelog::Cache::Saved;
  friend bool operator==(const LoadChangelog&, const LoadChangelog&) = default;
};
// After [update.apply].notice_secs the shell posts `Msg::UpdateDismiss`.
struct After {
  friend bool operator==(const After&, const After&) = default;
};
// A widget operation on the news text: 0 up, 1 down, 2 to the start, 3 to the end.
struct Operation {
  std::uint8_t kind = 0;
  friend bool operator==(const Operation&, const Operation&) = default;
};
struct OpenPage {
  std::string url;
  friend bool operator==(const OpenPage&, const OpenPage&) = default;
};
// The user's choice for the file-manager menu commands changed.
struct Menus {
  bool on = false;
  friend bool operator==(const Menus&, const Menus&) = default;
};
struct SetDefaultApp {
  friend bool operator==(const SetDefaultApp&, const SetDefaultApp&) = default;
};
// Look at which menu commands are in place; the answer is `BackendEvent::Menus`.
struct MenusState {
  friend bool operator==(const MenusState&, const MenusState&) = default;
};
struct OpenServicesSettings {
  friend bool operator==(const OpenServicesSettings&, const OpenServicesSettings&) = default;
};
struct KeysView {
  friend bool operator==(const KeysView&, const KeysView&) = default;
};
struct KeysGet {
  std::filesystem::path archive;
  std::string key_id;
  friend bool operator==(const KeysGet&, const KeysGet&) = default;
};
struct KeysPut {
  std::string key_id;
  std::string name;
  SharedPassword password;
  friend bool operator==(const KeysPut&, const KeysPut&) = default;
};
// Forget one saved password, or all without an id.
struct KeysForget {
  std::optional<std::string> key_id;
  friend bool operator==(const KeysForget&, const KeysForget&) = default;
};
// Unlock the store (or set up its master password), then carry out `after`.
struct KeysUnlock {
  std::optional<MasterAfter> after;
  SharedPassword master;
  bool setup = false;
  friend bool operator==(const KeysUnlock&, const KeysUnlock&) = default;
};
struct KeysLock {
  friend bool operator==(const KeysLock&, const KeysLock&) = default;
};
struct KeysChangeMaster {
  SharedPassword current;
  SharedPassword new_master;
  friend bool operator==(const KeysChangeMaster&, const KeysChangeMaster&) = default;
};
struct KeysReset {
  friend bool operator==(const KeysReset&, const KeysReset&) = default;
};
struct History {
  friend bool operator==(const History&, const History&) = default;
};
struct SaveProfiles {
  core_ops::UserProfiles profiles;
  friend bool operator==(const SaveProfiles&, const SaveProfiles&) = default;
};
}  // namespace effect

// Every side effect the model asks for, performed in list order.
using Effect = std::variant<
    effect::List, effect::Info, effect::Checksum, effect::Test, effect::Preview, effect::OpenEntry, effect::Estimate,
    effect::Run, effect::Pause, effect::Cancel, effect::Collision, effect::Confirm, effect::OpenPath, effect::Quit,
    effect::Language, effect::SaveState, effect::Focus, effect::ClearPreview, effect::CheckUpdate,
    effect::InstallUpdate, effect::CancelUpdate, effect::ClearTemp, effect::UpdateOutcome, effect::LoadChangelog,
    effect::After, effect::Operation, effect::OpenPage, effect::Menus, effect::SetDefaultApp,
    effect::OpenServicesSettings, effect::KeysView, effect::KeysGet, effect::KeysPut, effect::KeysForget,
    effect::KeysUnlock, effect::KeysLock, effect::KeysChangeMaster, effect::KeysReset, effect::History,
    effect::SaveProfiles, effect::NoUpdateCheck, effect::MenusState>;

using Effects = std::vector<Effect>;

// ---------------------------------------------------------------------------------------------
// Size and order checks

// The position of `T` among the alternatives of `Variant`; one instantiation per question, however
// long the list (a recursion over the alternatives costs seconds of compile time in every
// source that includes this header).
template <class Variant, class T>
struct IndexOf;
template <class T, class... Alternatives>
struct IndexOf<std::variant<Alternatives...>, T> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<Alternatives, T>...};
    for (std::size_t i = 0; i < sizeof...(Alternatives); ++i) {
      if (same[i]) return i;
    }
    return sizeof...(Alternatives);
  }();
};
template <class Variant, class T>
[[nodiscard]] constexpr std::size_t index_of() {
  return IndexOf<Variant, T>::value;
}

static_assert(std::variant_size_v<Msg> == 58);
static_assert(std::variant_size_v<Effect> == 42);
static_assert(static_cast<std::size_t>(CtlKind::DialogClose) + 1 == kCtlKinds && kCtlKinds == 98);
static_assert(std::variant_size_v<BackendEvent> == 18);
static_assert(std::variant_size_v<JobEvent> == 9);
static_assert(std::variant_size_v<UpdateEvent> == 5);
static_assert(std::variant_size_v<DialogMsg> == 25);
static_assert(std::variant_size_v<WizardMsg> == 24);
static_assert(std::variant_size_v<PickerMsg> == 6);
static_assert(static_cast<std::uint8_t>(OsAsk::Extract) == 2);
static_assert(static_cast<std::uint8_t>(Field::ProfileName) == 9);

// The numbers other parts of the window name.
static_assert(index_of<Msg, msg::Backend>() == 42 && index_of<Msg, msg::Wizard>() == 23 &&
              index_of<Msg, msg::Dialog>() == 24 && index_of<Msg, msg::Start>() == 43 &&
              index_of<Msg, msg::UpdateDismiss>() == 52 && index_of<Msg, msg::QuickRun>() == 57);
static_assert(index_of<Effect, effect::Run>() == 7 && index_of<Effect, effect::Quit>() == 13 &&
              index_of<Effect, effect::SaveState>() == 15 && index_of<Effect, effect::LoadChangelog>() == 23 &&
              index_of<Effect, effect::KeysView>() == 30 && index_of<Effect, effect::SaveProfiles>() == 39);
static_assert(index_of<BackendEvent, event::Job>() == 9 && index_of<BackendEvent, event::KeysView>() == 13 &&
              index_of<BackendEvent, event::History>() == 16);
static_assert(index_of<JobEvent, job_event::AskCollision>() == 4 &&
              index_of<JobEvent, job_event::Finished>() == 8);
static_assert(index_of<DialogMsg, dialog_msg::MasterText>() == 1 &&
              index_of<DialogMsg, dialog_msg::MasterSubmit>() == 4 &&
              index_of<DialogMsg, dialog_msg::ProfileCancel>() == 24);
static_assert(index_of<WizardMsg, wizard_msg::Password>() == 10 && index_of<WizardMsg, wizard_msg::Repeat>() == 11);
static_assert(static_cast<std::uint8_t>(CtlKind::Input) == 8 && static_cast<std::uint8_t>(CtlKind::CollisionChoice) == 71 &&
              static_cast<std::uint8_t>(CtlKind::NewsClose) == 90);

}  // namespace app::model
