#pragma once
// The window model: the one record that holds everything the window shows, and `update`, the
// only way it changes. Every input arrives as one `Msg`; `update` changes the record and answers
// the effects it wants performed, in order. The model never blocks, never fails and never
// touches files, the network or other threads: it asks the file system through its probe and
// everything else through the effects it returns, and the answers come back as messages.
//
// The handlers live in one source per concern: model.cpp (dispatch and the small messages),
// browse.cpp (browsing the open archive), open.cpp (opening archives), events.cpp (backend
// events), queries.cpp, jobs.cpp (starting jobs, the wizard, the picker and confirmations),
// dialogs.cpp (dialogs, forms and requests of the system), actions.cpp, keys.cpp, startup.cpp
// (start-up and the update banner), first_run.cpp, wizard_picker.cpp.
//
// Several fields carry the name of a module (registry, picker, changelog, jobs, and the member
// function update): inside the model's members those modules are reached as `::registry::…` and
// `app::picker::…`, `app::changelog::…`, `app::jobs::…`, `app::update::…`.

#include "app/actions/actions.hpp"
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
#include <span>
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
  std::optional<std::string> item;  // the entry the run last said it was writing
  std::optional<std::vector<std::string>> retry;  // an extraction's entries, to try again with a password
  bool password_given = false;
  JobState state;
  std::uint64_t id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  core_ops::Op op = core_ops::Op::Create;
  // The archive a compression writes, once its plan names it: the job is titled by it.
  std::optional<std::filesystem::path> writes;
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
  // Asked for a password only because the file is of no kind this app knows: it may be a hidden
  // archive, or no archive at all, and the password card says so without telling which.
  bool unknown_or_hidden = false;
  bool info_asked = false;  // its description was asked for (`Effect::Info`)
  // Which listing the browser shows: every listing the model takes gets a new number, so what a
  // screen worked out for one listing is never shown for the next, even when the new tree has
  // as many nodes and took the old one's memory.
  std::uint64_t listing = 0;

  // Zeroes the typed password's bytes and frees them, leaving an empty text.
  void wipe_password();
  // The file's name: the path's last component, invalid UTF-8 replaced; empty without one.
  [[nodiscard]] std::string name() const;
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
// The window closes although jobs the user started have not ended; they are cancelled.
struct Quit {};
}  // namespace confirm_kind
using ConfirmKind = std::variant<confirm_kind::Job, confirm_kind::ForgetKey, confirm_kind::ForgetAll,
                                 confirm_kind::ResetKeys, confirm_kind::DeleteProfile, confirm_kind::Quit>;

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

// The dismissed-suggestion id of the advanced archive page's password hint.
inline constexpr std::string_view kSuggestPasswordId = "ui.advanced.suggest_password";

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
  // The user closes the window (its frame's button, the system's close). With work the user
  // started still running, the window asks first (a second close is the answer); otherwise, or
  // once asked, the effects quit.
  [[nodiscard]] Effects close_window();
  // Handles a message as `update` does, appending its effects to `out`; for handlers that pass a
  // message on.
  void dispatch(Msg msg, Effects& out);

  // The integration choices to offer, in order: offer; default when registration is possible;
  // off when the application installs its menu commands itself.
  [[nodiscard]] std::vector<Integrate> integration_choices() const;

  // Keeps the open archive's preview in step with its selected row: a file with a preview kind
  // small enough is asked for once, anything else gets its state at once.
  void preview_selected(Effects& out);

  // open.cpp
  // Opens the path into a new archive view, dropping the one open (its typed password wiped):
  // listed at once, or first looked up among the saved passwords, or locked for a password.
  // `after` is started once the listing arrives. The advanced view moves to its archive page.
  void open_archive(std::filesystem::path path, AfterListing after, Effects& out);
  // Starts the compression wizard with the paths, or adds them to the open one; every source
  // not scanned yet is sent to be scanned and estimated.
  void compress_paths(std::vector<std::filesystem::path> paths, Effects& out);
  // Asks for a listed archive's description once (both views' actions read it), and for its
  // checksum when the advanced archive page shows it for the first time; once per view.
  void want_checksum(Effects& out);
  // Shows a page of the advanced view, switching to that view from the simple one.
  void show_page(std::uint8_t number, Effects& out);
  // Whether the advanced view is shown: the state's view is not the first of [app.view].order.
  [[nodiscard]] bool advanced_view() const;

  // queries.cpp
  // The cards of a first-run step: 0 language, 1 view, any other the integration.
  [[nodiscard]] std::vector<Choice> first_options(std::uint8_t step) const;
  // Where the file-manager commands are found, naming both.
  [[nodiscard]] std::string menus_hint() const;
  // Whether the settings show the menu commands on: what is installed once known, the choice
  // in force before that.
  [[nodiscard]] bool menus_shown_on() const;
  // The built-in profiles of [profile].order, then the user's, in their stored order.
  [[nodiscard]] std::vector<std::string> profile_ids() const;
  // A built-in profile's text of the interface language; a user profile's name as typed.
  [[nodiscard]] std::string profile_label(std::string_view id) const;
  // The folder the open job summary can show: an extraction's target, or the folder of the
  // first file created; none otherwise.
  [[nodiscard]] std::optional<std::filesystem::path> summary_folder() const;
  // The first hint the open wizard has past its first step, without the dismissed ones.
  [[nodiscard]] std::optional<wizard::Suggestion> wizard_suggestion() const;
  // The volume preset that accepting that hint would choose.
  [[nodiscard]] std::optional<std::string> wizard_suggestion_volume() const;
  // Whether the shown hint has an accept button: the password's (it goes to the password) or one
  // that proposes a volume size.
  [[nodiscard]] bool wizard_suggestion_acceptable() const;
  // Whether the advanced archive page suggests a password: an own archive, listed, described
  // as not encrypted, and the hint not dismissed.
  [[nodiscard]] bool archive_suggestion() const;
  // By the own extension (nothing read), a foreign signature, or the own prologue's magic in
  // the first 32 bytes; every read goes through the probe.
  [[nodiscard]] bool looks_like_archive(const std::filesystem::path& path) const;
  // By the name's last extension: the own one, or a foreign format's name.
  [[nodiscard]] bool looks_like_archive_name(std::string_view name) const;

  // jobs.cpp
  // Registers a job for the request: it takes the next id, joins `jobs` as queued, and only then
  // is `Effect::Run` appended. The job, to complete its fields.
  app::jobs::Job& queue_job(core_ops::OpSpec spec, std::filesystem::path path, Effects& out);
  // Extracts the entries (all of them when empty) of the archive with the default profile; an
  // archive the system asked to extract goes into a fresh folder.
  void extract_job(std::filesystem::path archive_path, SharedPassword password, std::vector<std::string> entries,
                   Effects& out);
  // Runs the operation on the open archive with its password; undo needs no archive.
  void run_on_archive(core_ops::Op op, Effects& out);
  // Queues the open wizard's request and closes the wizard; a wizard whose request cannot be
  // made stays as it is.
  void run_wizard(Effects& out);
  // A new wizard, replacing any open one, on the given step when one is given.
  void open_wizard(const std::vector<std::filesystem::path>& sources, wizard::Kind kind,
                   std::optional<wizard::Step> step);
  // A new picker in the open archive's folder, else in the home folder.
  void open_picker(app::picker::Mode mode);
  // Sends every source of the open wizard not scanned yet to be scanned and estimated.
  void scan_sources(Effects& out);
  // Poses a question of one warning, replacing any open one.
  void ask_confirm(ConfirmKind kind, std::string key, std::string text);
  // Poses the question whether to reset the saved-passwords store, naming what it loses.
  void ask_reset_keys();

  // dialogs.cpp
  // Tests the open archive when it is in the own format.
  void start_test(Effects& out);
  // An extraction the system asked for ended: once the last has, the window quits when all went
  // well, the request allowed it and no job is left queued, running or paused.
  void os_done(const std::filesystem::path& path, bool success, Effects& out);
  // The arrow keys, Home, End, Enter and Backspace (their named key codes) on the history list
  // when it has the focus, otherwise on the saved-passwords list.
  void list_key(std::uint32_t key, Effects& out);
  // Whether the path is one of the archives the system asked to extract, compared as paths.
  [[nodiscard]] bool asked_by_system(const std::filesystem::path& path) const;
  // The window no longer quits after the system's extractions: the user started other work.
  void keep_window() { quit_when_done = false; }
  // After each message: a question, a form, a locked archive, the wizard or the picker keeps the
  // window, since the user now has something in hand that quitting would throw away.
  void keep_window_for_user();

  // Appends `Effect::SaveState` with a copy of the state as it is now.
  void save(Effects& out) const;

  // startup.cpp
  // Starts an update check, manual or automatic, unless updates are switched off or the banner
  // is already checking or downloading.
  void check_updates(bool manual, Effects& out);
  // Whether a job is queued, running or paused: an update neither starts nor quits the window
  // over such work.
  [[nodiscard]] bool jobs_unfinished() const;
  // Ends the wait of an update staged in this run: once no job is left unfinished the window
  // quits, so the waiting helper can put the update in place. Runs after every job event.
  void quit_for_staged_update(Effects& out);
  // The loaded changelog's notes of the found release, newer than the running version; none
  // outside `Found`, without a changelog, or when no entry lies in that range.
  [[nodiscard]] std::optional<std::vector<app::changelog::Entry>> update_news() const;

  // first_run.cpp
  // Switches the interface language: the registry's messages, the catalogue, the state's
  // language (not saved here) and the backend's registry through `Effect::Language`. A code
  // without a catalogue, or whose catalogue does not load, changes nothing.
  void set_language(std::string_view code, Effects& out);
  void clear_focus() { focus.reset(); }
  // Gives the field's text input the keyboard focus.
  void focus_input(Field field, Effects& out) {
    focus = Ctl::input(field);
    out.push_back(effect::Focus{field});
  }

  // actions.cpp and keys.cpp: commands, the palette's run step, the message a focused control
  // sends, and the keyboard
  // What the window shows now, as far as the actions' availability asks.
  [[nodiscard]] app::actions::Context context() const;
  // The message activating the control sends (Enter or Space, or a click on the control); none
  // for the list and input stops and for a payload that names nothing.
  [[nodiscard]] std::optional<Msg> activate(const Ctl& control) const;
  // Runs the palette's row of that index when it is available, closing the palette; otherwise
  // the palette stays as it is.
  void palette_run(std::size_t row, Effects& out);
  // The controls Tab visits on the screen shown, in order.
  [[nodiscard]] std::vector<Ctl> focus_order() const;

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
  // A password ticked "Remember" is on its way to the store: the store's next answer says whether
  // it was kept, and a failure is shown where the user is, not only on the saved-passwords page.
  bool remembering = false;

  // Jobs
  std::vector<app::jobs::Job> jobs;
  std::uint64_t last_job_id = 0;
  std::uint64_t last_listing = 0;  // the number of the last listing taken (`ArchiveView::listing`)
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
  // An update installed in this run is staged and waits for the unfinished jobs to end; the
  // window then quits so that its helper swaps it in. (A pending record in the state may be
  // older, from a run that could not report it; it never makes the window quit.)
  bool update_staged = false;

  // Window and integration
  std::optional<Ctl> focus;
  bool hover = false;
  bool show_window = false;
  // menus_own: the application installs its file-manager menu commands itself (this system);
  // menus_system: the commands are the system's services that the user switches on (macOS);
  // default_app_mode: how registering as the default application works.
  IntegrationFacts integration;
  std::optional<bool> default_app_result;
  // The menu commands as the files last showed them; none until the backend has looked. The
  // last switch's failure, shown in the settings until the next switch.
  std::optional<bool> menus_installed;
  std::optional<std::string> menus_failure;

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
  [[nodiscard]] const tree::Node* selected_node() const;
  void on(msg::Dropped message, Effects& out);
  void on(msg::OpenRecent message, Effects& out);
  void on(msg::EnterRow message, Effects& out);
  void on(msg::OpenSelected message, Effects& out);
  void on(msg::ExtractArchive message, Effects& out);
  void on(msg::OpenFolder message, Effects& out);
  // events.cpp
  void on(msg::Backend message, Effects& out);
  void on_event(event::Listed event, Effects& out);
  void on_event(event::Info event, Effects& out);
  void on_event(event::Checksum event, Effects& out);
  void on_event(event::TestProgress event, Effects& out);
  void on_event(event::Tested event, Effects& out);
  void on_event(event::Preview event, Effects& out);
  void on_event(event::OpenFailed event, Effects& out);
  void on_event(event::Scanned event, Effects& out);
  void on_event(event::Estimated event, Effects& out);
  void on_event(event::Job event, Effects& out);
  void on_event(event::Update event, Effects& out);
  void on_event(event::Changelog event, Effects& out);
  void on_event(event::DefaultApp event, Effects& out);
  void on_event(event::KeysView event, Effects& out);
  void on_event(event::SavedPassword event, Effects& out);
  void on_event(event::Keys event, Effects& out);
  void on_event(event::History event, Effects& out);
  void on_event(event::Menus event, Effects& out);
  // The open archive when it is at the path (compared as paths); none otherwise.
  [[nodiscard]] ArchiveView* archive_at(const std::filesystem::path& path);
  [[nodiscard]] app::jobs::Job* job_with(std::uint64_t id);
  // Saves the password that opened the listed archive when the remember box was ticked.
  void remember_password(Effects& out);
  void job_plan_failed(app::jobs::Job& job, std::vector<core_ops::plan::SpecIssue> issues, Effects& out);
  void job_finished(app::jobs::Job& job, core_ops::Report report, Effects& out);
  // An extraction failed for its password: the archive is shown locked (or asked for a password
  // once its listing arrives) with the extraction queued to run after the next listing.
  void retry_with_password(const std::filesystem::path& path, std::vector<std::string> entries, bool wrong,
                           Effects& out);
  // events.cpp: the update, changelog and default-application events
  void on_update_event(UpdateEvent event, Effects& out);
  void on_changelog(event::Changelog event, Effects& out);
  void on_default_app(event::DefaultApp event);
  // jobs.cpp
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
  void on(msg::PaletteRun message, Effects& out);
  void run_action(app::actions::Action action, Effects& out);
  // Opens the settings: a finished check's banner and the last registration's answer go.
  void open_settings(Effects& out);
  // keys.cpp
  void on(msg::Key message, Effects& out);
  void focus_next(bool backwards, Effects& out);
  void command_key(std::uint32_t key, Effects& out);
  void collision_key(std::uint32_t key, Effects& out);
  void picker_key(std::uint32_t key, Effects& out);
  void palette_key(std::uint32_t key, bool handled, Effects& out);
  void volume_key(std::uint32_t key, Effects& out);
  void main_key(std::uint64_t value, std::uint32_t key, Effects& out);
  // Enter or Space on the focused control sends its message.
  void activate_focus(std::uint32_t key, bool handled, Effects& out);
  // Whether a dialog, the wizard or the first-run page covers the main window.
  [[nodiscard]] bool main_covered() const;
  // The focus orders of the wizard, the first-run page and the main window.
  void wizard_order(std::vector<Ctl>& order) const;
  void first_run_order(std::vector<Ctl>& order) const;
  void main_order(std::vector<Ctl>& order) const;
  void archive_order(std::vector<Ctl>& order) const;
  void page_order(std::vector<Ctl>& order) const;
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
  // The banner closes (Idle); a focus on its buttons goes with it.
  void close_banner();
  // first_run.cpp: first run, language and integration
  void on(msg::FirstChoice message, Effects& out);
  void on(msg::FirstNext message, Effects& out);
  // Closes the first-run page for good with the language and view chosen so far; the
  // integration choice is carried out only when `integrate` (the user reached "Get started").
  void finish_first_run(bool integrate, Effects& out);
  void on(msg::FirstLanguage message, Effects& out);
  void on(msg::Menus message, Effects& out);
  void on(msg::DefaultApp message, Effects& out);
  // wizard_picker.cpp
  void on(msg::Wizard message, Effects& out);
  void on(msg::Picker message, Effects& out);

  const app::probe::Probe* probe_;
  std::string platform_;
};

// keys.cpp: one control of the first kind (a toolbar action) per id, in order.
[[nodiscard]] std::vector<Ctl> focus_controls(std::span<const std::uint8_t> ids);

}  // namespace app::model
