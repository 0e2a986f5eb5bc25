#pragma once
// The window model: the one record that holds everything the window shows, and `update`, the
// only way it changes. Every input arrives as one `Msg`; `update` changes the record and answers
// the effects it wants performed, in order. The model never blocks, never fails and never
// touches files, the network or other threads: it asks the file system through its probe and
// everything else through the effects it returns, and the answers come back as messages.
//
// The handlers live in one source per concern: model.cpp (dispatch and the small messages),
// browse.cpp (browsing the open archive), open.cpp (opening archives), events.cpp (backend
// events), queries.cpp, jobs.cpp (starting jobs), dialogs.cpp (dialogs, forms and requests of
// the system), actions.cpp, keys.cpp, startup.cpp (start-up and the update banner),
// first_run.cpp, wizard_picker.cpp.
//
// Several fields carry the name of a module (registry, picker, changelog, jobs, and the member
// function update): inside the model's members those modules are reached as `::registry::…` and
// `app::picker::…`, `app::changelog::…`, `app::jobs::…`, `app::update::…`.

#include "app/model/vocabulary.hpp"
#include "app/picker/picker.hpp"
#include "app/probe/probe.hpp"
#include "app/services/first_run.hpp"
#include "app/state/state.hpp"
#include "app/tree/browser.hpp"
#include "app/update/changelog.hpp"
#include "app/update/release.hpp"
#include "app/wizard/wizard.hpp"
#include "core-keys/keys.hpp"
#include "core-log/catalog.hpp"
#include "core-log/history.hpp"
#include "core-ops/event.hpp"
#include "core-ops/profiles.hpp"
#include "core-ops/report.hpp"
#include "core-ops/spec.hpp"
#include "registry/platform.hpp"
#include "registry/registry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::jobs {

namespace job_state {
struct Queued {};
struct Running {};
struct Paused {};
// A copy of the finished run's report.
struct Done {
  core_ops::Report report;
};
// The issues that made planning fail.
struct Failed {
  std::vector<core_ops::Notice> notices;
};
}  // namespace job_state
using JobState = std::variant<job_state::Queued, job_state::Running, job_state::Paused, job_state::Done,
                              job_state::Failed>;

// One queued operation; never removed while the window runs.
struct Job {
  std::filesystem::path path;  // the archive, or the first source of a new one; may be empty
  std::vector<core_ops::Notice> notices;  // of severity warning and above, as they came
  std::optional<std::string> step;
  std::optional<std::vector<std::string>> retry;  // an extraction's entries, to try again with a password
  bool password_given = false;
  JobState state;
  std::uint64_t id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  core_ops::Op op = core_ops::Op::Create;
};

}  // namespace app::jobs

namespace app::model {

// How far the open archive's test has come. The end time (nanoseconds since 1970, 0 when not
// known) is when the test finished.
namespace health {
struct Untested {};
struct Testing {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Intact {
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::int64_t at = 0;
};
// `count` damaged entries; 0 when the test itself failed.
struct Damaged {
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::int64_t at = 0;
};
}  // namespace health
using Health = std::variant<health::Untested, health::Testing, health::Intact, health::Damaged>;

// What to start once the open archive's listing has arrived.
namespace after_listing {
struct None {};
struct Test {};
// Entry paths; empty for the whole archive.
struct Extract {
  std::vector<std::string> entries;
};
}  // namespace after_listing
using AfterListing = std::variant<after_listing::None, after_listing::Test, after_listing::Extract>;

namespace archive_status {
// The listing was asked for.
struct Loading {};
// A password is needed; `wrong` when the last one did not open the archive.
struct Locked {
  bool wrong = false;
};
struct Listed {};
struct Failed {
  Failure failure;
};
}  // namespace archive_status
using ArchiveStatus =
    std::variant<archive_status::Loading, archive_status::Locked, archive_status::Listed, archive_status::Failed>;

// The archive shown in the window.
struct ArchiveView {
  tree::Browser browser;
  std::optional<core_ops::InfoOut> info;
  Health health;
  app::preview::Preview preview;
  std::filesystem::path path;  // the archive, its first volume for a set
  SecretText password_text;    // as typed into the password field
  std::optional<std::string> format;    // a foreign format's name; none for the own format
  std::optional<std::string> checksum;  // SHA-256 in hexadecimal; empty while it is computed
  std::optional<std::string> key_id;    // the key of its saved password, when saving is on
  AfterListing after_listing;
  ArchiveStatus status;
  SharedPassword password;  // the one that opened it
  std::uint64_t size = 0;   // of the file when it was opened
  bool remember = false;    // save the password once it opens the archive
  bool from_store = false;  // the password came from the saved passwords
  std::optional<bool> ask_password;  // a password request that came while the listing loaded
};

namespace confirm_kind {
// A job's plan waits for the answer.
struct Job {
  std::uint64_t id = 0;
};
struct ForgetKey {
  std::string key_id;
};
struct ForgetAll {};
struct ResetKeys {};
struct DeleteProfile {
  std::string name;
};
}  // namespace confirm_kind
using ConfirmKind = std::variant<confirm_kind::Job, confirm_kind::ForgetKey, confirm_kind::ForgetAll,
                                 confirm_kind::ResetKeys, confirm_kind::DeleteProfile>;

// An open yes-or-no question.
struct Confirm {
  ConfirmKind kind;
  std::vector<core_ops::Notice> notices;
};

// A running job's name collision, with the dialog's for-all toggle.
struct CollisionAsk {
  std::string name;
  std::uint8_t detail = 0;  // what the job sent with its question; kept, not shown
  std::uint64_t job = 0;
  bool for_all = false;
};

// The master-password form of the saved-passwords store. Its texts are wiped whenever the form
// is dropped or reset.
struct MasterForm {
  SecretText current;  // the current master password, when it is changed
  SecretText master;   // the one entered, or the new one
  SecretText repeat;
  std::optional<std::string> error;
  std::optional<MasterAfter> after;  // what to do once the store is unlocked
  bool setup = false;   // the store has no master password yet
  bool change = false;  // the form changes the master password
  bool busy = false;    // submitted; waiting for the backend
};

// The editor of one user profile.
struct ProfileEdit {
  std::string name;
  std::string mode;    // a mode id of [mode].order
  std::string volume;  // a preset id of [volumes.presets]
  bool password = false;
  bool hidden = false;
  bool index_copy = false;
  std::uint8_t recovery_pct = 0;
  std::optional<std::string> old_name;  // the stored name of the profile changed; none for a new one
  std::optional<std::string> error;     // the message key of why the last save was refused
};

// What is new: a version's title and the changelog's entries.
struct NewsDialog {
  std::string title;
  std::vector<changelog::Entry> entries;
  bool loading = false;  // the entries are still being fetched
};

// What to do with the changelog when it arrives.
namespace news_req {
struct None {};
// Fill the open news dialog.
struct Dialog {};
// The news after an update: what changed since `from`.
struct Range {
  std::string from;
  std::optional<std::string> updated;
};
}  // namespace news_req
using NewsRequest = std::variant<news_req::None, news_req::Dialog, news_req::Range>;

// The update banner.
namespace update_state {
struct Idle {};
struct Checking {
  bool manual = false;
};
struct UpToDate {};
struct CheckFailed {};
struct Found {
  update::Release release;
};
struct Downloading {
  update::Release release;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Failed {
  update::Release release;
  update::Fail reason = update::Fail::Download;
};
// The download was opened with the system's opener; the user installs it by hand.
struct Ready {
  update::Release release;
};
// A short notice after an update.
struct Updated {
  std::string version;
};
// The outcome of an update applied before this start.
struct Outcome {
  std::string version;
  std::string page;
};
}  // namespace update_state
using UpdateState =
    std::variant<update_state::Idle, update_state::Checking, update_state::UpToDate, update_state::CheckFailed,
                 update_state::Found, update_state::Downloading, update_state::Failed, update_state::Ready,
                 update_state::Updated, update_state::Outcome>;

// The model's copy of the saved-passwords store: the last view the backend sent (its entries,
// kind and state flags; the kind is Off until the first view arrives) and how many entries the
// keys page lists.
struct KeysState {
  core_keys::View view;
  std::size_t count = 0;
};

class Model {
 public:
  // The model of a new window: a copy of the registry, the loaded state, the picker's start
  // folder without an open archive, the file system's probe (kept by reference: it outlives the
  // model), and the key of the system the window runs on.
  [[nodiscard]] static Model create(::registry::Registry settings, AppState loaded, std::filesystem::path start,
                                    const app::probe::Probe& files,
                                    std::string_view system = ::registry::platform_key());

  // Takes one message and answers the effects to perform, in order. Never fails: a message that
  // refers to something absent is dropped.
  [[nodiscard]] Effects update(Msg msg);
  // Handles a message as `update` does, appending its effects to `out`; for handlers that pass a
  // message on.
  void dispatch(Msg msg, Effects& out);

  // The integration choices to offer, in order: offer; default when registration is possible;
  // off when the application installs its menu commands itself.
  [[nodiscard]] std::vector<Integrate> integration_choices() const;

  // Keeps the open archive's preview in step with its selected row: a file with a preview kind
  // small enough is asked for once, anything else gets its state at once.
  void preview_selected(Effects& out);
  // Asks for the open archive's checksum when the advanced view shows it for the first time.
  void want_checksum(Effects& out);

  // Registers a job for the request: it takes the next id, joins `jobs` as queued, and only then
  // is `Effect::Run` appended. The job, to complete its fields.
  app::jobs::Job& queue_job(core_ops::OpSpec spec, std::filesystem::path path, Effects& out);

  // Appends `Effect::SaveState` with a copy of the state as it is now.
  void save(Effects& out) const;
  void clear_focus() { focus.reset(); }

  [[nodiscard]] const app::probe::Probe& probe() const { return *probe_; }
  // The settings' key of the system the window runs on ("linux", or "macos" in tests).
  [[nodiscard]] const std::string& platform() const { return platform_; }

  // Settings and texts
  ::registry::Registry registry;
  core_log::Catalog catalog;  // renders log and report texts
  AppState state;
  std::filesystem::path home;

  // First run
  bool first_run = false;
  std::size_t first_step = 0;
  std::array<std::size_t, 3> first_choice{};  // language, view, integration

  // Open archive
  std::optional<ArchiveView> archive;
  std::optional<std::string> open_error;
  std::uint8_t page = 0;     // of the advanced view: archives, jobs, history, profiles, saved passwords
  std::uint8_t section = 0;  // of the advanced archive page
  std::vector<core_log::history::Item> history;
  std::size_t history_index = 0;
  KeysState keys;
  std::size_t keys_index = 0;
  std::optional<std::string> keys_message;

  // Jobs
  std::vector<app::jobs::Job> jobs;
  std::uint64_t last_job_id = 0;
  std::optional<std::uint64_t> summary;  // the job whose summary is open
  std::optional<Confirm> confirm;
  std::optional<CollisionAsk> collision;
  std::vector<std::filesystem::path> os_paths;  // archives the system asked to extract, not done yet
  bool quit_when_done = false;

  // Dialogs and panels
  std::optional<Wizard> wizard;
  std::optional<app::picker::Picker> picker;
  std::optional<std::string> palette;  // the palette's filter text while it is open
  std::size_t palette_index = 0;
  std::optional<NewsDialog> news;
  NewsRequest news_request;
  std::optional<std::vector<app::changelog::Entry>> changelog;
  std::optional<MasterForm> master;
  std::optional<ProfileEdit> profile_edit;
  core_ops::UserProfiles profiles;
  bool volume_dialog = false;
  bool settings_open = false;

  // Update: the banner's state
  UpdateState banner;

  // Window and integration
  std::optional<Ctl> focus;
  bool hover = false;
  bool show_window = false;
  // menus_own: the application installs its file-manager menu commands itself (this system);
  // menus_system: the commands are the system's services that the user switches on (macOS);
  // default_app_mode: how registering as the default application works.
  IntegrationFacts integration;
  std::optional<bool> default_app_result;

 private:
  Model(::registry::Registry settings, AppState loaded, std::filesystem::path start, const app::probe::Probe& files,
        std::string_view system);

  // One handler per message. A handler whose work comes with a later part of the window is
  // empty, in the source named beside it, and the message is dropped there.
  // model.cpp
  void on(msg::ShowWindow message, Effects& out);
  void on(msg::Launched message, Effects& out);
  void on(msg::Hover message, Effects& out);
  void on(msg::StepBack message, Effects& out);
  void on(msg::Select message, Effects& out);
  void on(msg::ArchivePassword message, Effects& out);
  void on(msg::Page message, Effects& out);
  void on(msg::Section message, Effects& out);
  void on(msg::PaletteText message, Effects& out);
  void on(msg::PauseJob message, Effects& out);
  void on(msg::CancelJob message, Effects& out);
  void on(msg::ShowSummary message, Effects& out);
  void on(msg::Collision message, Effects& out);
  void on(msg::ForAll message, Effects& out);
  void on(msg::CloseSummary message, Effects& out);
  void on(msg::View message, Effects& out);
  void on(msg::SuggestPassword message, Effects& out);
  void on(msg::ResetSuggestions message, Effects& out);
  // browse.cpp
  void on(msg::Crumb message, Effects& out);
  void on(msg::BrowseBack message, Effects& out);
  void on(msg::BrowseForward message, Effects& out);
  void on(msg::Search message, Effects& out);
  // open.cpp
  void on(msg::Dropped message, Effects& out);
  void on(msg::OpenRecent message, Effects& out);
  void on(msg::EnterRow message, Effects& out);
  void on(msg::OpenSelected message, Effects& out);
  void on(msg::ExtractArchive message, Effects& out);
  void on(msg::OpenFolder message, Effects& out);
  // events.cpp
  void on(msg::Backend message, Effects& out);
  // jobs.cpp
  void on(msg::PaletteRun message, Effects& out);
  void on(msg::QuickRun message, Effects& out);
  // dialogs.cpp
  void on(msg::OsAsk message, Effects& out);
  void on(msg::Unlock message, Effects& out);
  void on(msg::Dialog message, Effects& out);
  void on(msg::Confirm message, Effects& out);
  void on(msg::Dismiss message, Effects& out);
  void on(msg::Focus message, Effects& out);
  // actions.cpp
  void on(msg::Action message, Effects& out);
  // keys.cpp
  void on(msg::Key message, Effects& out);
  // startup.cpp: start-up, update checks and the update banner
  void on(msg::Start message, Effects& out);
  void on(msg::CheckUpdates message, Effects& out);
  void on(msg::InstallUpdate message, Effects& out);
  void on(msg::UpdatePage message, Effects& out);
  void on(msg::UpdateLater message, Effects& out);
  void on(msg::SkipVersion message, Effects& out);
  void on(msg::CancelUpdate message, Effects& out);
  void on(msg::AutoUpdate message, Effects& out);
  void on(msg::QuitToUpdate message, Effects& out);
  void on(msg::UpdateDismiss message, Effects& out);
  void on(msg::News message, Effects& out);
  void on(msg::UpdateNews message, Effects& out);
  // first_run.cpp: first run, language and integration
  void on(msg::FirstChoice message, Effects& out);
  void on(msg::FirstNext message, Effects& out);
  void on(msg::FirstLanguage message, Effects& out);
  void on(msg::Menus message, Effects& out);
  void on(msg::DefaultApp message, Effects& out);
  // wizard_picker.cpp
  void on(msg::Wizard message, Effects& out);
  void on(msg::Picker message, Effects& out);

  const app::probe::Probe* probe_;
  std::string platform_;
};

}  // namespace app::model
