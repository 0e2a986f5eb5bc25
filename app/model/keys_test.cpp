// The keyboard: the focus order of every screen, and the keys on each screen.

#include "app/model/key.hpp"
#include "app/model/model.hpp"
#include "app/model/test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace app::model {
namespace {

using testing::listed_view;
using testing::listed_with_folder;
using testing::ModelOn;
using testing::numbers_of;
using Numbers = std::vector<std::size_t>;
using namespace key;

// The controls as text: names, with the payload of the kinds that carry one.
std::string names_of(const std::vector<Ctl>& order) {
  // Joins the controls with single spaces, so an empty order gives an empty string. The payload
  // follows its name directly: an Action control with payload 2 becomes "Action2", while a kind
  // without a payload stays a bare name such as "Table".
  std::string out;
  for (const Ctl& control : order) {
    if (!out.empty()) out += ' ';
    out += kind_name(control.kind());
    if (carries_payload(control.kind())) out += std::to_string(control.payload());
  }
  return out;
}

// "Kind0 Kind1 ... Kind{n-1}".
std::string each(const char* kind, std::size_t count) {
  // A count of 5 with "Section" gives "Section0 Section1 Section2 Section3 Section4". There is no
  // space at either end, so callers add their own when they join the result to other names. A
  // count of zero gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : " ") + std::string(kind) + std::to_string(i);
  return out;
}

// The order on the screen, not the order of the payloads: Action2 comes before Action1. The rows
// for the main window start with this text, so moving a toolbar button means editing it here once.
const std::string kToolbar = "Action0 Action2 Action1 Action3 Commands";
// Expected after the toolbar only in rows that set the view to "advanced".
const std::string kSections = each("Section", 5);
// The close button and the five step buttons, which lead the order on each step of the wizard.
const std::string kWizardTop = "WizardClose " + each("WizardStep", 5);

// Fills in only the id and the state; the other fields keep their defaults. The state is taken by
// value and moved in, because a finished state can own a whole report.
jobs::Job job_in(std::uint64_t id, jobs::JobState state) {
  jobs::Job job;
  job.id = id;
  job.state = std::move(state);
  return job;
}

// Built on the first call and kept until the program ends, so the address that a Screen row stores
// stays valid. With these settings the settings dialog loses Menus, DefaultApp, AutoUpdate and
// CheckNow, as its row below expects.
const ::registry::Registry& portable_without_updates() {
  static const auto loaded = testing::registry_of(
      testing::defaults_with("disabled = [\"associations\"]", "disabled = [\"associations\", \"update\"]"), true);
  return loaded;
}

// One row of a table for check_screens. The trailing pointer can be left out, so most rows are
// just a name, a setup and the expected order.
struct Screen {
  const char* name;
  // Runs on the finished model just before the order is read. It may be empty, as in the "nothing
  // open" row.
  std::function<void(Model&)> setup;
  std::string expected;
  // Not owned. Null selects the fixed test registry; anything else must outlive the check_screens
  // call.
  const ::registry::Registry* settings = nullptr;
};

// Each screen on a fresh, onboarded model; every control of its order must send a message when
// activated, but for the list and input stops.
void check_screens(const std::vector<Screen>& screens) {
  for (const auto& screen : screens) {
    // Puts the row's name into each failure message; without it the loop would not tell which
    // screen went wrong.
    SCOPED_TRACE(screen.name);
    const auto& settings = screen.settings ? *screen.settings : testing::fixed_registry();
    AppState state = testing::first_start(settings);
    // Set before the state moves into the model, so that the rows start on the main window. Rows
    // for the first-run page switch it back on in their setup.
    state.onboarded = true;
    ModelOn made(std::move(state), "linux", settings);
    // The wizard rows use this file as their source, and the picker row opens the folder that
    // holds it.
    made.files.add_file("/home/u/a.txt", 10);
    made.files.add_folder("/home/u/docs");
    Model& model = made.model;
    if (screen.setup) screen.setup(model);
    // A copy of the order, taken once after the setup. Activation below is only asked whether it
    // yields a message; the message is not passed to update, so its effects are not part of this
    // check.
    const std::vector<Ctl> order = model.focus_order();
    // A mismatch does not end the row: the controls that are there still get their activation
    // check.
    EXPECT_EQ(names_of(order), screen.expected);
    for (const Ctl& control : order) {
      const CtlKind kind = control.kind();
      // The stops that take keys or typing themselves rather than being pressed. A new control of
      // this sort has to be added here, or the check below fails for it.
      const bool stop = kind == CtlKind::Input || kind == CtlKind::Table || kind == CtlKind::KeyRow ||
                        kind == CtlKind::HistoryRow || kind == CtlKind::PickerList;
      // Passes only when the two differ, so it works both ways: a button without a message fails,
      // and so does a stop that has one.
      EXPECT_NE(model.activate(control).has_value(), stop) << names_of({control});
    }
  }
}

TEST(AppModelKeys, FocusOrderOfTheDialogs) {
  // The settings list the same fifteen languages that the first step of the first run offers, so
  // adding a language changes both expectations.
  const std::string languages = each("SettingsLanguage", 15);
  check_screens({
      {"collision", [](Model& m) { m.collision = CollisionAsk{"a.txt", 0, 1, false}; },
       "CollisionChoice0 CollisionChoice1 CollisionChoice2 CollisionChoice3 ForAll"},
      {"confirmation over a collision-free window",
       [](Model& m) { m.confirm = Confirm{confirm_kind::ForgetAll{}, {}}; }, "ConfirmCancel ConfirmGo"},
      {"master password, unlocking", [](Model& m) { m.master.emplace(); }, "Input6 MasterCancel MasterOk"},
      {"master password, set up",
       [](Model& m) {
         // The dialog must exist before its fields can be set. With setup on, Input7 joins Input6.
         m.master.emplace();
         m.master->setup = true;
       },
       "Input6 Input7 MasterCancel MasterOk"},
      {"master password, changed",
       [](Model& m) {
         // Changing adds a third field, Input8, and puts it first. The setup flag is left at its
         // default, yet Input7 appears as well.
         m.master.emplace();
         m.master->change = true;
       },
       "Input8 Input6 Input7 MasterCancel MasterOk"},
      {"summary of a running job",
       [](Model& m) {
         // The summary finds its job by id: the only job has id 1 but index 0. A running job has
         // no output, so only the close button is offered.
         m.jobs.push_back(job_in(1, jobs::job_state::Running{}));
         m.summary = 1;
       },
       "SummaryClose"},
      {"summary of a finished creation",
       [](Model& m) {
         // A finished job whose report names a created file. That output is what brings
         // SummaryFolder into the order, ahead of the close button.
         core_ops::Report report;
         report.output = core_ops::output::Created{{"/out/a.kstx"}, 1, 10, {}};
         m.jobs.push_back(job_in(1, jobs::job_state::Done{std::move(report)}));
         m.summary = 1;
       },
       "SummaryFolder SummaryClose"},
      {"picker", [](Model& m) { m.picker = app::picker::Picker::create(m.probe(), app::picker::Mode::Files, "/home/u"); },
       "PickerUp PickerHome PickerList PickerClose PickerChoose"},
      {"news", [](Model& m) { m.news = NewsDialog{}; }, "NewsClose"},
      {"palette", [](Model& m) { m.palette = ""; }, "Input2"},
      {"volume size", [](Model& m) { m.volume_dialog = true; }, each("VolumePreset", 4)},
      {"settings", [](Model& m) { m.settings_open = true; },
       "SettingsView0 SettingsView1 " + languages +
           " Menus DefaultApp AutoUpdate CheckNow WhatsNew ResetSuggestions SettingsClose"},
      {"settings without updates or integration", [](Model& m) { m.settings_open = true; },
       "SettingsView0 SettingsView1 " + languages + " WhatsNew ResetSuggestions SettingsClose",
       &portable_without_updates()},
      {"the palette over the settings", [](Model& m) {
         // Both are open at once. Only the palette's input may take the focus, so the settings
         // beneath add nothing to the order.
         m.settings_open = true;
         m.palette = "x";
       },
       "Input2"},
  });
}

TEST(AppModelKeys, FocusOrderOfTheWizard) {
  // Wraps an edit into a setup: it creates a compress wizard with one source, then applies the
  // edit. One source means one WizardRemove0. An edit that does nothing shows the format step,
  // which is where a wizard created with a source begins.
  const auto wizard_with = [](std::function<void(Model&, Wizard&)> edit) {
    return [edit = std::move(edit)](Model& m) {
      // The wizard is built from the model's own registry and file probe, so the formats and
      // profiles it offers are those of the row's settings.
      m.wizard = Wizard::create(m.registry, m.probe(), {"/home/u/a.txt"}, wizard::Kind::Compress);
      edit(m, *m.wizard);
    };
  };
  // The end of the order on the later steps. The first step has no WizardBack, so its rows spell
  // out their ending instead.
  const std::string tail = "WizardSaveProfile WizardBack WizardNext";
  // Past the first step a format that can hold a password suggests one until dismissed; its "Add"
  // button is in the order like the volume hint's.
  const std::string hinted = "WizardAccept WizardDismiss " + tail;
  // A dismissible hint puts WizardAccept and WizardDismiss before the tail. Rows ending in hinted
  // expect one, and rows ending in tail alone expect none.
  check_screens({
      {"what", wizard_with([](Model&, Wizard& w) { w.go_to(wizard::Step::What); }),
       kWizardTop + " WizardRemove0 WizardAddFiles " + each("WizardProfile", 5) + " WizardSaveProfile WizardNext"},
      {"what, saving a profile",
       wizard_with([](Model&, Wizard& w) {
         w.go_to(wizard::Step::What);
         // Giving the profile a name, even an empty one, starts the naming: Input5 with its cancel
         // and save buttons takes the place of WizardSaveProfile.
         w.profile_name = "";
       }),
       kWizardTop + " WizardRemove0 WizardAddFiles " + each("WizardProfile", 5) +
           " Input5 WizardProfileCancel WizardProfileSave WizardNext"},
      {"how, own format", wizard_with([](Model&, Wizard&) {}),
       kWizardTop + " " + each("WizardFormat", 6) + " " + each("WizardMode", 3) + " " + hinted},
      {"how, zip", wizard_with([](Model& m, Wizard& w) { w.set_format("zip", m.registry); }),
       kWizardTop + " " + each("WizardFormat", 6) + " " + each("WizardMethod", 2) + " " + each("WizardMode", 3) +
           " " + hinted},
      {"how, tar.gz: one way to write it and no password",
       wizard_with([](Model& m, Wizard& w) { w.set_format("tar.gz", m.registry); }),
       kWizardTop + " " + each("WizardFormat", 6) + " " + each("WizardMode", 3) + " " + tail},
      {"protect, own format", wizard_with([](Model&, Wizard& w) { w.step = wizard::Step::Protect; }),
       kWizardTop + " Input3 Input4 WizardShowPassword WizardHidden " + each("WizardRecovery", 6) + " " + hinted},
      {"protect, shown in clear",
       wizard_with([](Model&, Wizard& w) {
         // With the password shown, Input4 leaves the order and only Input3 remains. The other
         // controls of the step do not change.
         w.step = wizard::Step::Protect;
         w.show_password = true;
       }),
       kWizardTop + " Input3 WizardShowPassword WizardHidden " + each("WizardRecovery", 6) + " " + hinted},
      {"protect, a format without passwords",
       wizard_with([](Model& m, Wizard& w) {
         // tar offers neither a password nor recovery, so the step has no controls of its own, and
         // the password hint is gone too.
         w.set_format("tar", m.registry);
         w.step = wizard::Step::Protect;
       }),
       kWizardTop + " " + tail},
      {"deliver, one file", wizard_with([](Model&, Wizard& w) { w.step = wizard::Step::Deliver; }),
       kWizardTop + " WizardTarget " + each("WizardVolume", 5) + " " + hinted},
      {"deliver, volumes with parity",
       wizard_with([](Model&, Wizard& w) {
         // Choosing a volume size is what adds the six parity choices; the row before has no size
         // set and expects only the five volume choices.
         w.step = wizard::Step::Deliver;
         w.volume = "cd";
       }),
       kWizardTop + " WizardTarget " + each("WizardVolume", 5) + " " + each("WizardParity", 6) + " " + hinted},
      {"deliver, zip", wizard_with([](Model& m, Wizard& w) {
         // zip is not split into volumes here, so only the target is left of this step's own
         // controls.
         w.set_format("zip", m.registry);
         w.step = wizard::Step::Deliver;
       }),
       kWizardTop + " WizardTarget " + hinted},
      {"how, the password hint dismissed",
       wizard_with([](Model& m, Wizard&) { m.state.dismissed.insert("ui.wizard.suggest_password"); }),
       kWizardTop + " " + each("WizardFormat", 6) + " " + each("WizardMode", 3) + " " + tail},
      {"deliver, a source too large for mail",
       wizard_with([](Model& m, Wizard& w) {
         // The password hint is dismissed first, so the accept and dismiss buttons expected here
         // can only come from the size hint.
         m.state.dismissed.insert("ui.wizard.suggest_password");
         // The scan is stored under the same path the wizard was created with. 100 << 20 is
         // 104,857,600 bytes, or 100 MiB.
         w.set_scan("/home/u/a.txt", wizard::Scan{1, 0, 100 << 20});
         w.step = wizard::Step::Deliver;
       }),
       kWizardTop + " WizardTarget " + each("WizardVolume", 5) + " WizardAccept WizardDismiss " + tail},
      {"run", wizard_with([](Model&, Wizard& w) { w.step = wizard::Step::Run; }), kWizardTop + " " + hinted},
  });
}

TEST(AppModelKeys, FocusOrderOfTheFirstRun) {
  // Turns the first run back on, since check_screens starts from an onboarded state. The steps
  // offer 15, 2 and 3 choices. Step 0 has no way back, and a step number past the last one leaves
  // only FirstNext.
  const auto on_step = [](std::size_t step) {
    return [step](Model& m) {
      m.first_run = true;
      m.first_step = step;
    };
  };
  check_screens({
      {"language", on_step(0), each("FirstChoice", 15) + " FirstNext"},
      {"view", on_step(1), each("FirstChoice", 2) + " FirstBack FirstNext"},
      {"integration", on_step(2), each("FirstChoice", 3) + " FirstBack FirstNext"},
      {"past the steps", on_step(3), "FirstNext"},
  });
}

TEST(AppModelKeys, FocusOrderOfTheMainWindow) {
  // Builds a setup for one page of the advanced view, with an optional further change that runs
  // after the view and page are set.
  const auto advanced = [](std::uint8_t page, std::function<void(Model&)> more = {}) {
    return [page, more = std::move(more)](Model& m) {
      m.state.view = "advanced";
      m.page = page;
      // Calling an empty std::function throws, and pages without further setup pass none.
      if (more) more(m);
    };
  };
  // One job in each of four states. The jobs page offers controls for 1, 3 and 4 but not for the
  // finished job 2. Elsewhere only job 3, the paused one, gets its buttons, although job 4 is
  // running.
  const auto with_jobs = [](Model& m) {
    m.jobs.push_back(job_in(1, jobs::job_state::Queued{}));
    m.jobs.push_back(job_in(2, jobs::job_state::Done{}));
    m.jobs.push_back(job_in(3, jobs::job_state::Paused{}));
    m.jobs.push_back(job_in(4, jobs::job_state::Running{}));
  };
  const auto keys_store = [](bool locked, bool has_master, bool damaged, std::size_t count) {
    // Captures by copy, because the returned setup runs after keys_store has returned and its
    // parameters are gone.
    return [=](Model& m) {
      m.keys.view.kind = core_keys::StoreKind::File;
      m.keys.view.locked = locked;
      m.keys.view.has_master = has_master;
      m.keys.view.damaged = damaged;
      // The count is separate from the store's view. With 2 the order includes KeyRow, KeyForget
      // and KeyForgetAll; with 0 these are missing, whatever the lock state.
      m.keys.count = count;
    };
  };
  // The controls of an open archive at its top folder. OpenSelected and Extract are present
  // because the listing starts with a row selected.
  const std::string listed_rows = "Crumb0 Input0 Table OpenSelected Extract";
  const std::string inspector = each("InspectorTab", 3);
  check_screens({
      {"nothing open", {}, kToolbar + " PickFiles OpenArchive"},
      {"nothing open, two recent archives",
       [](Model& m) { m.state.recent = {"/x/a.kstx", "/x/b.kstx"}; },
       kToolbar + " PickFiles OpenArchive Recent0 Recent1"},
      {"listed", [](Model& m) { m.archive = listed_with_folder(); }, kToolbar + " Back Forward " + listed_rows},
      {"listed, inside a folder, nothing selected",
       [](Model& m) {
         // Going into "docs" adds a second crumb and leaves nothing selected, which removes
         // OpenSelected and Extract.
         m.archive = listed_with_folder();
         m.archive->browser.go_to({"docs"});
       },
       kToolbar + " Back Forward Crumb0 Crumb1 Input0 Table"},
      {"loading",
       [](Model& m) {
         // The listing is still there, but the status decides the screen: while loading, the table
         // and the search box drop out.
         m.archive = listed_with_folder();
         m.archive->status = archive_status::Loading{};
       },
       kToolbar + " Back Forward Crumb0"},
      {"locked, a password that may be remembered",
       [](Model& m) {
         m.archive = listed_with_folder();
         m.archive->status = archive_status::Locked{false};
         // A key id is given here and the password did not come from the store, so Remember is
         // offered between the input and Unlock.
         m.archive->key_id = "ab";
       },
       kToolbar + " Back Forward Crumb0 Input1 Remember Unlock"},
      {"locked, the password came from the store",
       [](Model& m) {
         m.archive = listed_with_folder();
         m.archive->status = archive_status::Locked{true};
         m.archive->key_id = "ab";
         // The key id is the same as in the row before, but the password came from the store, so
         // there is nothing to remember.
         m.archive->from_store = true;
       },
       kToolbar + " Back Forward Crumb0 Input1 Unlock"},
      {"failed as damaged",
       [](Model& m) {
         // A damaged archive in the program's own format is offered a repair. The next row changes
         // only the format to zip, and the button goes.
         m.archive = listed_with_folder();
         m.archive->status = archive_status::Failed{Failure{"x", std::nullopt, core_ops::FailKind::Damaged}};
       },
       kToolbar + " Back Forward Crumb0 Repair"},
      {"a foreign archive failed as damaged",
       [](Model& m) {
         m.archive = listed_with_folder();
         m.archive->format = "zip";
         m.archive->status = archive_status::Failed{Failure{"x", std::nullopt, core_ops::FailKind::Damaged}};
       },
       kToolbar + " Back Forward Crumb0"},
      {"a running job and a found update",
       [&](Model& m) {
         // The job's buttons come before those of the update banner.
         with_jobs(m);
         m.banner = update_state::Found{};
       },
       kToolbar + " PickFiles OpenArchive JobMain3 JobCancel3 UpdateMain UpdateLater UpdateSkip"},
      {"downloading", [](Model& m) { m.banner = update_state::Downloading{}; },
       kToolbar + " PickFiles OpenArchive UpdateCancel"},
      {"failed download", [](Model& m) { m.banner = update_state::Failed{}; },
       kToolbar + " PickFiles OpenArchive UpdateMain UpdateLater"},
      {"updated", [](Model& m) { m.banner = update_state::Updated{"0.4.0"}; },
       kToolbar + " PickFiles OpenArchive UpdateLater"},
      {"advanced, archives page, nothing open", advanced(0), kToolbar + " " + kSections + " PickFiles OpenArchive"},
      {"advanced, archive overview", advanced(0, [](Model& m) { m.archive = listed_with_folder(); }),
       kToolbar + " " + kSections + " " + listed_rows + " " + inspector + " CheckAgain SuggestAdd SuggestDismiss"},
      {"advanced, volumes section of a hidden archive",
       advanced(0,
                [](Model& m) {
                  // The section picks the controls after the inspector tabs: section 1 ends with
                  // JoinVolumes, where the overview ends with CheckAgain and the suggestion
                  // buttons. A hidden, encrypted archive does not lose JoinVolumes.
                  m.archive = listed_with_folder();
                  m.archive->info->mode = "hidden";
                  m.archive->info->encrypted = true;
                  m.section = 1;
                }),
       kToolbar + " " + kSections + " " + listed_rows + " " + inspector + " JoinVolumes"},
      {"advanced, foreign archive", advanced(0, [](Model& m) {
         m.archive = listed_with_folder();
         m.archive->format = "zip";
       }),
       kToolbar + " " + kSections + " " + listed_rows + " " + inspector},
      {"advanced, jobs page", advanced(1, with_jobs),
       kToolbar + " " + kSections + " JobMain1 JobCancel1 JobMain3 JobCancel3 JobMain4 JobCancel4"},
      {"advanced, history page, empty", advanced(2), kToolbar + " " + kSections + " HistoryUndo"},
      {"advanced, history page", advanced(2, [&](Model& m) {
         // Two entries still give one HistoryRow stop, since the arrows move inside the list.
         // Without entries only HistoryUndo is left of this page.
         m.history.resize(2);
         with_jobs(m);
       }),
       kToolbar + " " + kSections + " HistoryUndo HistoryRow HistoryOpen HistoryFolder JobMain3 JobCancel3"},
      {"advanced, profiles page", advanced(3), kToolbar + " " + kSections + " ProfileNew"},
      {"advanced, profiles page, editing",
       advanced(3,
                [](Model& m) {
                  // The open edit form comes before the list in the order. The one profile stored
                  // below gives ProfileEdit0 and ProfileDelete0.
                  m.profile_edit.emplace();
                  // ASSERT_TRUE may be used here because the lambda returns nothing. On failure it
                  // leaves only this lambda, and the row's order is still checked.
                  ASSERT_TRUE(m.profiles.put(std::nullopt, core_ops::UserProfile{"mine", "normal", 0, "none"}, m.registry)
                                  .has_value());
                }),
       kToolbar + " " + kSections + " Input9 " + each("ProfileMode", 3) + " " + each("ProfileRecovery", 6) + " " +
           each("ProfileVolume", 5) + " ProfilePassword ProfileCancel ProfileSave ProfileNew ProfileEdit0 ProfileDelete0"},
      {"advanced, saved passwords, system store",
       advanced(4, [](Model& m) {
         // The system's store has no lock, no change and no reset in the order; those belong to
         // the file store.
         m.keys.view.kind = core_keys::StoreKind::Os;
         m.keys.count = 1;
       }),
       kToolbar + " " + kSections + " KeyRow KeyForget KeyForgetAll"},
      {"advanced, saved passwords, locked file", advanced(4, keys_store(true, true, false, 2)),
       kToolbar + " " + kSections + " KeysUnlock KeyRow KeyForget KeyForgetAll KeysChange KeysReset"},
      {"advanced, saved passwords, open file", advanced(4, keys_store(false, true, false, 0)),
       kToolbar + " " + kSections + " KeysLock KeysChange KeysReset"},
      {"advanced, saved passwords, broken file", advanced(4, keys_store(false, false, true, 0)),
       kToolbar + " " + kSections + " KeysLock KeysReset"},
  });
}

// ---------------------------------------------------------------------------------------------
// Keys

Msg key_msg(std::uint64_t value) { return msg::Key{value}; }

// A key whose effects do not matter.
void press(Model& model, std::uint64_t value) { static_cast<void>(model.update(key_msg(value))); }

// Points into the model's job list, so use it before another update that could add a job. Null
// when there are no jobs.
const jobs::Job* newest_job(const Model& model) { return model.jobs.empty() ? nullptr : &model.jobs.back(); }

TEST(AppModelKeys, CommandShortcuts) {
  ModelOn made;
  Model& model = made.model;
  // A default model starts on the first-run page, where these shortcuts do nothing, as the end of
  // this test shows.
  model.first_run = false;
  // Command+K opens the palette and puts the typing there; again, it closes it.
  EXPECT_TRUE((model.update(key_msg('k' | kCommand)) == Effects{effect::Focus{Field::Palette}}));
  // An empty text is an open palette; a closed one holds no value.
  EXPECT_EQ(model.palette, "");
  EXPECT_EQ(model.focus, Ctl::input(Field::Palette));
  model.palette = "typed";
  model.palette_index = 2;
  // The capital letter with Shift closes what the small letter opened, so the shortcut depends on
  // neither.
  EXPECT_TRUE(model.update(key_msg('K' | kCommand | kShift)).empty());
  EXPECT_EQ(model.palette, std::nullopt);
  EXPECT_EQ(model.focus, std::nullopt);

  // Command+O opens an archive, with or without Shift, but not over the wizard.
  EXPECT_TRUE(model.update(key_msg('O' | kCommand | kShift)).empty());
  ASSERT_TRUE(model.picker);
  EXPECT_EQ(model.picker->mode(), app::picker::Mode::Archive);
  model.picker.reset();
  // A Send wizard, so that one replaced by a new Compress wizard would show up below.
  model.wizard = Wizard::create(model.registry, model.probe(), {}, wizard::Kind::Send);
  press(model, 'o' | kCommand);
  EXPECT_FALSE(model.picker);
  EXPECT_EQ(model.wizard->kind, wizard::Kind::Send);
  // ... and the palette opens over it.
  press(model, 'k' | kCommand);
  EXPECT_TRUE(model.palette);
  model.palette.reset();
  // Cleared by hand, so the next shortcut starts from the bare main window.
  model.wizard.reset();

  // The other shortcuts run their actions; a plain letter or another one does nothing.
  EXPECT_TRUE(model.update(key_msg('n' | kCommand)).empty());
  ASSERT_TRUE(model.wizard);
  EXPECT_EQ(model.wizard->kind, wizard::Kind::Compress);
  model.wizard.reset();
  press(model, ',' | kCommand);
  EXPECT_TRUE(model.settings_open);
  model.settings_open = false;
  // The search box belongs to an open archive, so one is set before trying Command+F.
  model.archive = listed_with_folder();
  EXPECT_TRUE((model.update(key_msg('F' | kCommand)) == Effects{effect::Focus{Field::Search}}));
  // A letter without Command on the table does nothing but keep the table focused.
  model.focus = Ctl(CtlKind::Table);
  // Taken after the focus is set to the table: a key that leaves the table focused then changes
  // nothing in the dump, which stands for the model's state.
  const std::string before = testing::dump(model);
  EXPECT_TRUE(model.update(key_msg('x' | kCommand)).empty());
  EXPECT_TRUE(model.update(key_msg('o')).empty());
  EXPECT_EQ(testing::dump(model), before);

  // Not on the first-run page, nor over the news.
  model.first_run = true;
  press(model, 'k' | kCommand);
  EXPECT_FALSE(model.palette);
  model.first_run = false;
  // The first run is off again, so the news alone must hold back the palette.
  model.news = NewsDialog{};
  press(model, 'k' | kCommand);
  EXPECT_FALSE(model.palette);
}

TEST(AppModelKeys, TabWalksTheFocusOrderAndWraps) {
  ModelOn made;
  Model& model = made.model;
  model.first_run = false;
  model.archive = listed_with_folder();
  const std::vector<Ctl> order = model.focus_order();
  // The test indexes the last but one control, and needs it to differ from the first and the last.
  ASSERT_GE(order.size(), 3u);
  model.focus.reset();
  press(model, kTab);
  EXPECT_EQ(model.focus, Ctl(CtlKind::Action, 0));  // compress
  model.focus.reset();
  // Without a focus, Tab starts at the front and Shift+Tab at the back.
  press(model, kTab | kShift);
  EXPECT_EQ(model.focus, order.back());
  press(model, kTab);
  EXPECT_EQ(model.focus, order.front());
  press(model, kTab | kShift);
  EXPECT_EQ(model.focus, order.back());
  // Command+Tab inside the window is Tab.
  press(model, kTab | kCommand | kShift);
  // From the last control, Shift still walks backwards to the one before it, while the Command bit
  // is ignored.
  EXPECT_EQ(model.focus, order[order.size() - 2]);
  // A focus that is not on the screen starts over.
  model.focus = Ctl(CtlKind::PickerChoose);
  press(model, kTab);
  EXPECT_EQ(model.focus, order.front());
  // Into a text input: the toolkit's focus follows.
  model.focus = Ctl(CtlKind::Crumb, 0);
  // Search follows the only crumb. Setting the model's focus is not enough for a text field: the
  // effect tells the toolkit to move its own focus too.
  EXPECT_TRUE((model.update(key_msg(kTab)) == Effects{effect::Focus{Field::Search}}));
  EXPECT_EQ(model.focus, Ctl::input(Field::Search));
}

TEST(AppModelKeys, ArrowsOnTheTableFollowTheReadingDirection) {
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ModelOn made;
    Model& model = made.model;
    model.first_run = false;
    // The language decides the reading direction, so it is set before any arrow is pressed.
    model.registry.localize(language);
    model.archive = listed_with_folder();
    const bool rtl = std::string_view(language) == "ar";
    // In Arabic the arrows swap: Left enters the selected folder and Right leaves it.
    const std::uint64_t into = rtl ? kLeft : kRight;
    const std::uint64_t out_of = rtl ? kRight : kLeft;
    press(model, into);  // the selected folder
    EXPECT_EQ(model.archive->browser.current(), tree::FolderPath{"docs"});
    EXPECT_EQ(model.focus, Ctl(CtlKind::Table));
    press(model, out_of);
    EXPECT_EQ(model.archive->browser.current(), tree::FolderPath{});
  }
}

TEST(AppModelKeys, TableKeysAndTheHandledBit) {
  ModelOn made;
  Model& model = made.model;
  model.first_run = false;
  model.archive = listed_with_folder();
  // A reference into the open archive, so it follows the key presses below. Replacing the archive
  // would leave it dangling.
  const auto& browser = model.archive->browser;
  // 99 stands for no selection, so that the comparisons can use plain numbers.
  const auto selected = [&] { return browser.selection().value_or(99); };
  const std::size_t folder = selected();
  // Typing in the search box: the widget handled the key, the selection stays.
  model.focus = Ctl::input(Field::Search);
  press(model, kDown | kHandled);
  EXPECT_EQ(selected(), folder);
  model.focus = Ctl(CtlKind::Table);
  // The table has the focus this time, so only the handled bit keeps the selection still.
  press(model, kDown | kHandled);
  EXPECT_EQ(selected(), folder);
  // The file row below the folder; its preview is asked for.
  model.focus.reset();
  // With no focus set, an arrow still moves the table's selection, and gives the table the focus.
  const Effects effects = model.update(key_msg(kDown));
  EXPECT_NE(selected(), folder);
  EXPECT_EQ(numbers_of(effects), Numbers{4});
  EXPECT_EQ(model.focus, Ctl(CtlKind::Table));
  press(model, kHome);
  EXPECT_EQ(selected(), folder);
  press(model, kEnd);
  const std::size_t file = selected();
  // Enter on a file opens it with the system; Right does not enter it.
  EXPECT_EQ(numbers_of(model.update(key_msg(kEnter))), Numbers{5});
  press(model, kRight);
  EXPECT_EQ(browser.current(), tree::FolderPath{});
  EXPECT_EQ(selected(), file);
  // Enter on a folder enters it; Option+Up and Backspace go up.
  press(model, kHome);
  press(model, kEnter);
  EXPECT_EQ(browser.current(), tree::FolderPath{"docs"});
  press(model, kUp | kOption);
  EXPECT_EQ(browser.current(), tree::FolderPath{});
  press(model, kEnter);
  press(model, kBackspace);
  EXPECT_EQ(browser.current(), tree::FolderPath{});
  // Option+Left and Option+Right walk the history.
  press(model, kLeft | kOption);
  EXPECT_EQ(browser.current(), tree::FolderPath{"docs"});
  press(model, kRight | kOption);
  EXPECT_EQ(browser.current(), tree::FolderPath{});
}

TEST(AppModelKeys, CollisionLettersOfTheInterfaceLanguage) {
  struct Case {
    const char* language;
    // A capital answers for all remaining files, a small letter for this one only.
    char32_t typed;
    // No value means the letter is not an answer and the question must stay open.
    std::optional<core_ops::CollisionChoice> choice;
    bool for_all;
  };
  using C = core_ops::CollisionChoice;
  // The Ukrainian rows cover the letters of that language and also a Latin r, which still means
  // rename there.
  const std::vector<Case> cases = {
      {"en", U'R', C::Rename, true},      {"en", U'r', C::Rename, false},
      {"en", U'o', C::Overwrite, false},  {"en", U'S', C::Skip, true},
      {"en", U'n', C::Newer, false},      {"en", U'x', std::nullopt, false},
      {"uk", U'\u0406', C::Rename, true},  // І
      {"uk", U'\u043d', C::Skip, false},   // н
      {"uk", U'\u041f', C::Overwrite, true},  // П
      {"uk", U'r', C::Rename, false},
  };
  for (const auto& c : cases) {
    // Shows the letter as its code point, so the case with U+0406 reads "uk 1030" whatever the
    // terminal can print.
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(static_cast<std::uint32_t>(c.typed)));
    ModelOn made;
    Model& model = made.model;
    model.first_run = false;
    model.registry.localize(c.language);
    // The 7 must come back in the effect, which ties the answer to the question that was asked.
    model.collision = CollisionAsk{"a.txt", 0, 7, false};
    // The Shift bit plays no part: only the character's case does.
    const Effects effects = model.update(key_msg(static_cast<std::uint64_t>(c.typed) | kShift));
    if (!c.choice) {
      EXPECT_TRUE(effects.empty());
      EXPECT_TRUE(model.collision);
      continue;
    }
    EXPECT_TRUE((effects == Effects{effect::Collision{7, c.for_all, *c.choice}}));
    EXPECT_FALSE(model.collision);
  }
}

TEST(AppModelKeys, DigitInTheVolumeDialogStartsTheResplit) {
  ModelOn made;
  Model& model = made.model;
  model.first_run = false;
  model.archive = listed_with_folder();
  model.volume_dialog = true;
  // The dialog has four presets, and a digit without one neither starts a job nor closes it.
  EXPECT_TRUE(model.update(key_msg('9')).empty());  // no ninth preset
  EXPECT_TRUE(model.volume_dialog);
  // Digits count from one, so 3 means the preset with index 2, which is "dvd".
  const Effects effects = model.update(key_msg('3'));
  EXPECT_EQ(numbers_of(effects), Numbers{7});
  EXPECT_FALSE(model.volume_dialog);
  ASSERT_NE(newest_job(model), nullptr);
  EXPECT_EQ(newest_job(model)->op, core_ops::Op::Split);
  // std::get throws if the first effect is not a run. The reference stays valid because effects is
  // a named local.
  const auto& spec = std::get<effect::Run>(effects.front()).spec;
  EXPECT_EQ(spec.deliver.volume, core_ops::VolumeChoice::preset("dvd"));
}

TEST(AppModelKeys, ArrowsInTheVolumeDialogMoveThroughThePresets) {
  ModelOn made;
  Model& model = made.model;
  model.first_run = false;
  model.volume_dialog = true;
  // The payloads count from zero, so the four presets are 0 to 3.
  const auto preset = [](std::uint64_t i) { return Ctl(CtlKind::VolumePreset, i); };
  struct Step {
    std::uint64_t key;
    Ctl after;
  };
  model.focus.reset();
  // The steps build on each other: every key starts from the focus the one before it left. Down
  // and Right go forward, Up and Left go back, and both ends hold: Down on 3 stays on 3, Left on 0
  // stays on 0. The first Down, without a focus, lands on 0.
  for (const Step& step : std::vector<Step>{{kDown, preset(0)},
                                            {kRight, preset(1)},
                                            {kEnd, preset(3)},
                                            {kDown, preset(3)},
                                            {kUp, preset(2)},
                                            {kHome, preset(0)},
                                            {kLeft, preset(0)},
                                            {kEnd | kHandled, preset(0)}}) {
    press(model, step.key);
    EXPECT_EQ(model.focus, step.after) << step.key;
  }
}

TEST(AppModelKeys, PaletteKeysMoveTheHighlightAndRun) {
  ModelOn made;
  Model& model = made.model;
  model.first_run = false;
  // The palette matches the typed text against command names in the interface language, and the
  // texts below are English.
  model.registry.localize("en");
  model.palette = "selected";  // two rows, neither available without an archive
  press(model, kDown);
  // With two rows the highlight can only be 0 or 1, so the second Down stays on 1 instead of
  // wrapping.
  press(model, kDown);
  EXPECT_EQ(model.palette_index, 1u);
  press(model, kUp);
  press(model, kUp);
  EXPECT_EQ(model.palette_index, 0u);
  press(model, kEnd | kHandled);
  EXPECT_EQ(model.palette_index, 0u);
  press(model, kEnd);
  EXPECT_EQ(model.palette_index, 1u);
  // Running an unavailable row leaves the palette open.
  EXPECT_TRUE(model.update(key_msg(kEnter)).empty());
  EXPECT_EQ(model.palette, "selected");
  // Back to the first row before the text changes, so that Enter below runs the first match.
  press(model, kHome);
  EXPECT_EQ(model.palette_index, 0u);
  model.palette = "compress";
  // An available command closes the palette and then acts; here it opens the wizard.
  EXPECT_TRUE(model.update(key_msg(kEnter)).empty());
  EXPECT_FALSE(model.palette);
  EXPECT_TRUE(model.wizard);
}

TEST(AppModelKeys, PickerKeysMoveItsCursor) {
  ModelOn made;
  // Created before the picker opens. The two folders and the file make three rows, so the cursor
  // runs from 0 to 2.
  made.files.add_folder("/home/u/a");
  made.files.add_folder("/home/u/b");
  made.files.add_file("/home/u/c.txt", 1);
  Model& model = made.model;
  model.first_run = false;
  // Opens the picker through the same action message as the toolbar button, rather than setting
  // the field, so it starts in the state a user would see.
  static_cast<void>(model.update(msg::Action{static_cast<std::uint8_t>(actions::Action::PickFiles)}));
  ASSERT_TRUE(model.picker);
  const auto cursor = [&] { return model.picker->cursor(); };
  press(model, kEnd);
  EXPECT_EQ(cursor(), 2u);
  press(model, kDown);
  EXPECT_EQ(cursor(), 2u);
  press(model, kUp);
  EXPECT_EQ(cursor(), 1u);
  press(model, kHome);
  press(model, kUp);
  EXPECT_EQ(cursor(), 0u);
  // Left goes up one folder, from "/home/u" to "/home", whichever row the cursor is on.
  press(model, kLeft);
  EXPECT_EQ(model.picker->folder(), "/home");
  // Another focus in the picker: the arrows are not the list's.
  model.focus = Ctl(CtlKind::PickerClose);
  press(model, kDown);
  EXPECT_EQ(cursor(), 0u);
}

TEST(AppModelKeys, NewsKeysScroll) {
  ModelOn made;
  Model& model = made.model;
  model.first_run = false;
  model.news = NewsDialog{};
  // The model hands scrolling on as an effect instead of keeping a position: Up gives operation 0
  // and End gives 3.
  EXPECT_TRUE((model.update(key_msg(kUp)) == Effects{effect::Operation{0}}));
  EXPECT_TRUE((model.update(key_msg(kEnd)) == Effects{effect::Operation{3}}));
  EXPECT_TRUE(model.update(key_msg(kEnd | kHandled)).empty());
}

TEST(AppModelKeys, DigitsOnTheFirstRunPage) {
  ModelOn made;
  Model& model = made.model;
  // Unlike the other tests this one keeps the first run on, and its language step is where the
  // digits apply.
  ASSERT_TRUE(model.first_run);
  // Digits start at 1, so 0 picks nothing.
  EXPECT_TRUE(model.update(key_msg('0')).empty());
  const Effects effects = model.update(key_msg('2'));  // the second language
  EXPECT_TRUE(effects == Effects{effect::Language{"uk"}});
  // The entry for step 0 holds the zero-based choice: the digit 2 becomes index 1, and the focus
  // moves to the same choice.
  EXPECT_EQ(model.first_choice[0], 1u);
  EXPECT_EQ(model.focus, Ctl(CtlKind::FirstChoice, 1));
}

TEST(AppModelKeys, EnterAndSpaceActivateTheFocusedControl) {
  // The casts give both elements one type, which a loop over a braced list needs.
  for (const std::uint64_t pressed : {std::uint64_t{kEnter}, std::uint64_t{kSpace}}) {
    // A new model for each key, since the first round leaves a wizard open.
    ModelOn made;
    Model& model = made.model;
    model.first_run = false;
    model.focus = Ctl(CtlKind::Action, 0);
    // A widget that has already dealt with the key must not also trigger the focused button.
    press(model, pressed | kHandled);
    EXPECT_FALSE(model.wizard);
    press(model, pressed | kCommand);
    EXPECT_TRUE(model.wizard);  // Command with a named key is the plain key
  }
  // The commands button opens the palette as its shortcut does.
  ModelOn made;
  made.model.first_run = false;
  made.model.focus = Ctl(CtlKind::Commands);
  EXPECT_TRUE(made.model.update(key_msg(kEnter)) == Effects{effect::Focus{Field::Palette}});
  EXPECT_TRUE(made.model.palette);
}

TEST(AppModelKeys, ListRowsTakeTheirArrows) {
  ModelOn made;
  Model& model = made.model;
  model.first_run = false;
  model.state.view = "advanced";
  model.page = 2;
  // Three entries, so the highlighted index runs from 0 to 2. The three Downs give 1, 2 and 2
  // again.
  model.history.resize(3);
  model.focus = Ctl(CtlKind::HistoryRow);
  press(model, kDown);
  press(model, kDown);
  press(model, kDown);
  EXPECT_EQ(model.history_index, 2u);
  press(model, kUp | kHandled);
  EXPECT_EQ(model.history_index, 2u);
  press(model, kHome);
  EXPECT_EQ(model.history_index, 0u);
}

}  // namespace
}  // namespace app::model
