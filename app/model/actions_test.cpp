// The window model's actions: the context snapshot, Msg::Action for every action, the palette's
// run step, Msg::SuggestPassword(true), and the message of every focusable control.

#include "app/model/key.hpp"
#include "app/model/model.hpp"
#include "app/model/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace app::model {
namespace {

using actions::Action;
using testing::dump;
using testing::listed_view;
using testing::listed_with_folder;
using testing::ModelOn;
using testing::numbers_of;
using Numbers = std::vector<std::size_t>;

// Effect numbers, by name.
constexpr std::size_t kChecksum = 2, kTest = 3, kOpenEntry = 5, kEstimate = 6, kRun = 7, kSaveState = 15,
                      kFocus = 16, kClearPreview = 17, kCheckUpdate = 18, kLoadChangelog = 23, kKeysView = 30,
                      kHistory = 38, kMenusState = 41;

std::uint8_t id_of(Action action) { return static_cast<std::uint8_t>(action); }

// Works on a copy and replaces nothing but the status, so format, info and selection stay as in a
// listed archive. A flag missing from the expected context is then missing because of the status.
ArchiveView with_status(ArchiveView view, ArchiveStatus status) {
  view.status = std::move(status);
  return view;
}

// Only the kind matters to context(); the text is a placeholder that the cases do not compare.
Failure damaged_failure() { return Failure{"damaged", std::nullopt, core_ops::FailKind::Damaged}; }

// Null when there is no job, which lets a check stop with ASSERT_NE before it reads the job.
const jobs::Job* last_job(const Model& model) { return model.jobs.empty() ? nullptr : &model.jobs.back(); }

// Each case changes one aspect of a fresh model and compares the whole snapshot, so a flag that
// turns on by mistake fails as surely as one that stays off.
TEST(AppModelActions, ContextReadsTheWindowState) {
  struct Case {
    const char* name;
    // Left empty when the fresh model is already the state to test.
    std::function<void(Model&)> setup;
    actions::Context expected;
  };
  // The expected contexts name only the flags that are true; those left out take their defaults. A
  // fresh model already has integration, which is why nearly every case lists it.
  const std::vector<Case> cases = {
      {"nothing open", {}, {.integration = true}},
      {"own archive listed, of volumes, row selected",
       [](Model& m) { m.archive = listed_with_folder(); },
       {.archive = true, .own_format = true, .selected = true, .integration = true, .multi_volume = true}},
      {"hidden own archive, no selection",
       [](Model& m) {
         // The listed view comes with a selected row and at least two volumes. The next lines take
         // these away: one volume is below the limit of two, and without a selection the selected
         // flag goes too.
         m.archive = listed_with_folder();
         m.archive->info->mode = "hidden";
         m.archive->info->volumes = 1;
         m.archive->browser.select(std::nullopt);
       },
       {.archive = true, .own_format = true, .integration = true, .hidden = true}},
      {"foreign archive listed",
       [](Model& m) {
         m.archive = listed_with_folder();
         // Setting a format is all that makes the archive foreign: own_format goes, while the
         // selection and the volumes still count.
         m.archive->format = "zip";
       },
       {.archive = true, .selected = true, .integration = true, .multi_volume = true}},
      {"still loading",
       [](Model& m) { m.archive = with_status(listed_with_folder(), archive_status::Loading{}); },
       {.integration = true}},
      {"own archive damaged",
       [](Model& m) { m.archive = with_status(listed_with_folder(), archive_status::Failed{damaged_failure()}); },
       {.integration = true, .damaged = true}},
      {"foreign archive damaged",
       [](Model& m) {
         // The same failure as in the case before, but with a format set, so damaged must stay
         // false.
         m.archive = with_status(listed_with_folder(), archive_status::Failed{damaged_failure()});
         m.archive->format = "zip";
       },
       {.integration = true}},
      {"advanced view without integration",
       [](Model& m) {
         m.state.view = "advanced";
         // Default facts offer no menus and no default application, so all three ways to
         // integration are closed at once.
         m.integration = IntegrationFacts{};
       },
       {.advanced = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A model of its own for each case keeps one setup from leaking into the next.
    ModelOn made;
    if (c.setup) c.setup(made.model);
    EXPECT_EQ(made.model.context(), c.expected);
  }
}

// One action on a model without or with a listed own archive: the effects and what it leaves.
struct ActionCase {
  Action action;
  // The place of each effect's type among the effect types, in the order the effects were sent.
  Numbers effects;
  // Left empty for an action that is expected to be unavailable; run_actions then compares the
  // whole model before and after.
  std::function<void(const Model&)> check;
};

// Sends each action to a fresh model as a message, the way the window does, so the availability
// check in on(msg::Action) is tested together with run_action. The setup decides which archive, if
// any, is open.
void run_actions(const std::vector<ActionCase>& cases, const std::function<void(Model&)>& setup) {
  std::set<Action> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(actions::id_text(c.action)));
    seen.insert(c.action);
    ModelOn made;
    Model& model = made.model;
    if (setup) setup(model);
    // An open palette with text makes both outcomes visible: an action that runs closes it, and a
    // refused one leaves the text in place.
    model.palette = "typed";
    // Taken after the setup and after the palette is filled, so any later difference comes from
    // the action alone.
    const std::string before = dump(model);
    const Effects effects = model.update(msg::Action{id_of(c.action)});
    EXPECT_EQ(numbers_of(effects), c.effects);
    if (c.check) {
      c.check(model);
    } else {
      // An action that is not available changes nothing at all, the palette included.
      EXPECT_EQ(dump(model), before);
    }
  }
  // A set counts an action once however often it is listed, so an action without a case fails
  // here. Someone who adds an action has to add it to the tables as well.
  EXPECT_EQ(seen.size(), actions::kActionCount);
}

// For an action whose work lies wholly in its effect, where the closed palette is the only trace
// checked in the model.
const auto closed_palette = [](const Model& m) { EXPECT_EQ(m.palette, std::nullopt); };

std::function<void(const Model&)> wizard_on(wizard::Kind kind, std::uint32_t parity = 0) {
  // Captures by value, because the checker is called long after the arguments of wizard_on are
  // gone. ASSERT_TRUE returns from the lambda early, so the lines below never read a missing
  // wizard.
  return [=](const Model& m) {
    ASSERT_TRUE(m.wizard);
    EXPECT_EQ(m.wizard->kind, kind);
    EXPECT_TRUE(m.wizard->sources.empty());
    EXPECT_EQ(m.wizard->parity, parity);
    // The new wizard starts without a focused control.
    EXPECT_EQ(m.focus, std::nullopt);
    EXPECT_EQ(m.palette, std::nullopt);
  };
}

std::function<void(const Model&)> picker_in(app::picker::Mode mode) {
  return [=](const Model& m) {
    ASSERT_TRUE(m.picker);
    EXPECT_EQ(m.picker->mode(), mode);
    // The picker's list takes the focus at once, so the keyboard works in it without a further
    // step.
    EXPECT_EQ(m.focus, Ctl(CtlKind::PickerList));
  };
}

// Looks at the newest job only, since the models here start without jobs and each action adds at
// most one.
std::function<void(const Model&)> job_of(core_ops::Op op) {
  return [=](const Model& m) {
    ASSERT_NE(last_job(m), nullptr);
    EXPECT_EQ(last_job(m)->op, op);
    EXPECT_EQ(m.palette, std::nullopt);
  };
}

// The actions that do the same with and without an open archive.
std::vector<ActionCase> common_cases() {
  // These 17 rows and the 10 that each test adds make up the 27 actions that run_actions insists
  // on. Undo is among them because it starts its job even with no archive open.
  return {
      {Action::Compress, {}, wizard_on(wizard::Kind::Compress)},
      {Action::Send, {}, wizard_on(wizard::Kind::Send)},
      {Action::OpenArchive, {}, picker_in(app::picker::Mode::Archive)},
      {Action::PickFiles, {}, picker_in(app::picker::Mode::Files)},
      {Action::Undo, {kRun}, job_of(core_ops::Op::Undo)},
      {Action::Password, {}, wizard_on(wizard::Kind::Compress)},
      {Action::Volumes, {}, wizard_on(wizard::Kind::Compress)},
      // The default presets' first count that makes parity volumes.
      {Action::RedundantVolumes, {}, wizard_on(wizard::Kind::Compress, 1)},
      {Action::Recovery, {}, wizard_on(wizard::Kind::Compress)},
      // Simple view without jobs: nothing opens, but the action ran.
      {Action::Jobs, {}, [](const Model& m) {
         EXPECT_EQ(m.summary, std::nullopt);
         EXPECT_EQ(m.palette, std::nullopt);
       }},
      {Action::ViewSimple, {}, {}},  // already simple: not available
      // The settings look again at which menu commands are installed.
      {Action::Settings, {kMenusState}, [](const Model& m) {
         // Opening the settings clears the focus, whereas Associations, which opens the same
         // settings, puts it on a control.
         EXPECT_TRUE(m.settings_open);
         EXPECT_EQ(m.focus, std::nullopt);
       }},
      {Action::CheckUpdate, {kCheckUpdate}, [](const Model& m) {
         const auto* checking = std::get_if<update_state::Checking>(&m.banner);
         ASSERT_NE(checking, nullptr);
         // The user asked for this check, so the banner must be marked as manual.
         EXPECT_TRUE(checking->manual);
       }},
      {Action::WhatsNew, {kLoadChangelog}, [](const Model& m) {
         EXPECT_TRUE(m.news);
         EXPECT_EQ(m.focus, Ctl(CtlKind::NewsClose));
       }},
      {Action::Keys, {kSaveState, kKeysView}, [](const Model& m) {
         // The model starts in the simple view, so the view changes first and is saved; that is
         // why kSaveState comes before kKeysView.
         EXPECT_EQ(m.state.view, "advanced");
         EXPECT_EQ(m.page, 4);
       }},
      {Action::History, {kSaveState, kHistory}, [](const Model& m) {
         EXPECT_EQ(m.state.view, "advanced");
         EXPECT_EQ(m.page, 2);
       }},
      {Action::Associations, {kMenusState}, [](const Model& m) {
         EXPECT_TRUE(m.settings_open);
         // A fresh model can set the default application, so that control is preferred over the
         // menus.
         EXPECT_EQ(m.focus, Ctl(CtlKind::DefaultApp));
       }},
  };
}

// Extract and Test fall back to the picker, each in its own mode. The rows with an empty check
// need an archive and must leave the model untouched.
TEST(AppModelActions, EveryActionWithoutAnArchive) {
  auto cases = common_cases();
  const std::vector<ActionCase> more = {
      {Action::Extract, {}, picker_in(app::picker::Mode::Extract)},
      {Action::Test, {}, picker_in(app::picker::Mode::Archive)},
      {Action::ExtractSelected, {}, {}},
      {Action::OpenSelected, {}, {}},
      {Action::Search, {}, {}},
      {Action::CloseArchive, {}, {}},
      {Action::Repair, {}, {}},
      {Action::JoinVolumes, {}, {}},
      {Action::ResplitVolumes, {}, {}},
      {Action::ViewAdvanced, {kSaveState}, [](const Model& m) { EXPECT_EQ(m.state.view, "advanced"); }},
  };
  // The two lists are joined before the run because the count of distinct actions is taken over
  // the whole table.
  cases.insert(cases.end(), more.begin(), more.end());
  // No setup, so the models keep the state they start in, with no archive.
  run_actions(cases, {});
}

// Here the actions that were refused without an archive run, except ViewSimple, which is still
// refused because the view is simple already.
TEST(AppModelActions, EveryActionWithAListedOwnArchive) {
  auto cases = common_cases();
  const std::vector<ActionCase> more = {
      {Action::Extract, {kRun}, [](const Model& m) {
         // job_of returns a checker, which is called at once on this model; the lines below add
         // what is special to Extract.
         job_of(core_ops::Op::Extract)(m);
         EXPECT_EQ(last_job(m)->retry, std::vector<std::string>{});  // the whole archive
         EXPECT_FALSE(m.picker.has_value());
       }},
      {Action::Test, {kTest}, [](const Model& m) {
         // The test has only been started, so the health is Testing, and the result would come in
         // a later message.
         EXPECT_TRUE(std::holds_alternative<health::Testing>(m.archive->health));
       }},
      {Action::ExtractSelected, {kRun}, [](const Model& m) {
         // The listed view has the folder "docs" selected, so the job is limited to that one path,
         // unlike Extract above.
         EXPECT_EQ(last_job(m)->retry, std::vector<std::string>{"docs"});
       }},
      {Action::OpenSelected, {kOpenEntry}, closed_palette},
      {Action::Search, {kFocus}, [](const Model& m) { EXPECT_EQ(m.focus, Ctl::input(Field::Search)); }},
      {Action::CloseArchive, {kClearPreview}, [](const Model& m) { EXPECT_FALSE(m.archive.has_value()); }},
      {Action::Repair, {kRun}, job_of(core_ops::Op::Repair)},
      {Action::JoinVolumes, {kRun}, job_of(core_ops::Op::Join)},
      {Action::ResplitVolumes, {}, [](const Model& m) {
         // The dialog alone opens: no job and no effect until a preset is chosen.
         EXPECT_TRUE(m.volume_dialog);
         EXPECT_EQ(m.focus, Ctl(CtlKind::VolumePreset, 0));
       }},
      // The advanced view shows the archive's checksum, asked for once.
      {Action::ViewAdvanced, {kSaveState, kChecksum}, [](const Model& m) { EXPECT_EQ(m.archive->checksum, ""); }},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  run_actions(cases, [](Model& m) { m.archive = listed_with_folder(); });
}

// Covers states that the two full tables do not reach: an archive still loading, a foreign one,
// jobs in both views, the banners, and a wizard that is already open.
TEST(AppModelActions, EdgeCasesOfRunningActions) {
  struct Case {
    const char* name;
    std::function<void(Model&)> setup;
    // Sent as a plain number, so a value outside the enumeration can be cast in. The valid ids are
    // 0 to 26, which makes 27 the first unknown one.
    Action action;
    Numbers effects;
    // Called without a test for emptiness, unlike in run_actions, so every case here must give
    // one.
    std::function<void(const Model&)> check;
  };
  const std::vector<Case> cases = {
      {"extract while loading opens the picker",
       [](Model& m) { m.archive = with_status(listed_with_folder(), archive_status::Loading{}); }, Action::Extract, {},
       picker_in(app::picker::Mode::Extract)},
      {"test on a listed foreign archive does nothing",
       [](Model& m) {
         // Listed but foreign: the test action is unavailable, so neither the picker that serves
         // an unlisted archive nor a test run may start.
         m.archive = listed_with_folder();
         m.archive->format = "zip";
       },
       Action::Test, {},
       [](const Model& m) {
         EXPECT_FALSE(m.picker.has_value());
         EXPECT_TRUE(std::holds_alternative<health::Untested>(m.archive->health));
       }},
      {"jobs in the simple view opens the last job's summary, running or not",
       [](Model& m) {
         m.jobs.resize(2);
         // The ids differ from the places in the list, so the expected 5 can only be the last
         // job's id and not its index 1.
         m.jobs[0].id = 4;
         m.jobs[1].id = 5;
         m.jobs[1].state = jobs::job_state::Running{};
       },
       Action::Jobs, {}, [](const Model& m) { EXPECT_EQ(m.summary, 5u); }},
      {"jobs in the advanced view shows the jobs page",
       [](Model& m) {
         m.state.view = "advanced";
         // A job is present, so an empty summary shows that the advanced view chose its page and
         // did not also open the summary.
         m.jobs.resize(1);
       },
       Action::Jobs, {},
       [](const Model& m) {
         EXPECT_EQ(m.page, 1);
         EXPECT_EQ(m.summary, std::nullopt);
       }},
      {"view_simple from the advanced view saves",
       [](Model& m) { m.state.view = "advanced"; }, Action::ViewSimple, {kSaveState},
       [](const Model& m) { EXPECT_EQ(m.state.view, "simple"); }},
      {"settings with a found update keeps the banner",
       [](Model& m) {
         m.banner = update_state::Found{};
         // Set together with the banner to show that opening the settings drops the one and keeps
         // the other.
         m.default_app_result = true;
       },
       Action::Settings, {kMenusState},
       [](const Model& m) {
         EXPECT_TRUE(std::holds_alternative<update_state::Found>(m.banner));
         EXPECT_EQ(m.default_app_result, std::nullopt);
       }},
      {"settings after a manual check that found nothing closes the banner",
       [](Model& m) { m.banner = update_state::UpToDate{}; }, Action::Settings, {kMenusState},
       [](const Model& m) { EXPECT_TRUE(std::holds_alternative<update_state::Idle>(m.banner)); }},
      {"settings after a failed check closes the banner",
       [](Model& m) { m.banner = update_state::CheckFailed{}; }, Action::Settings, {kMenusState},
       [](const Model& m) { EXPECT_TRUE(std::holds_alternative<update_state::Idle>(m.banner)); }},
      {"associations without registration focuses the menus",
       [](Model& m) { m.integration.default_app_mode = DefaultAppMode::Unavailable; }, Action::Associations,
       {kMenusState},
       [](const Model& m) { EXPECT_EQ(m.focus, Ctl(CtlKind::Menus)); }},
      {"password replaces an open wizard",
       [](Model& m) { m.wizard = Wizard::create(m.registry, m.probe(), {}, wizard::Kind::Send); },
       Action::Password, {}, wizard_on(wizard::Kind::Compress)},
      {"an action re-sends the estimates of sources not scanned yet",
       [](Model& m) {
         m.wizard = Wizard::create(m.registry, m.probe(), {"/home/u/a.txt", "/home/u/b.txt"}, wizard::Kind::Compress);
         // Only a.txt has its scan, so b.txt is still waiting. The estimate comes after
         // kMenusState because on(msg::Action) sends the sources again once the action itself has
         // run.
         m.wizard->set_scan("/home/u/a.txt", wizard::Scan{1, 0, 1});
       },
       Action::Settings, {kMenusState, kEstimate}, [](const Model& m) { EXPECT_TRUE(m.settings_open); }},
      {"an unknown action id is dropped", {}, static_cast<Action>(27), {},
       [](const Model& m) { EXPECT_EQ(m.palette, "typed"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    // Both files are added before the setup, which may create a wizard with these paths as its
    // sources.
    made.files.add_file("/home/u/a.txt", 1);
    made.files.add_file("/home/u/b.txt", 1);
    Model& model = made.model;
    if (c.setup) c.setup(model);
    // Set after the setup, so that every case starts with the same open palette.
    model.palette = "typed";
    const Effects effects = model.update(msg::Action{id_of(c.action)});
    EXPECT_EQ(numbers_of(effects), c.effects);
    c.check(model);
  }
}

TEST(AppModelActions, ViewActionsNeedTheirEntryInTheViewOrder) {
  // A registry whose view order holds only "simple". ViewAdvanced wants entry 1, and 1 is not
  // below the size of 1, so run_action stops before it changes or saves the view.
  const auto one_view = testing::registry_of(testing::defaults_with(
      "order = [\"simple\", \"advanced\"]", "order = [\"simple\"]"));
  // The start state and the model are made from the same registry, so they agree on which views
  // exist.
  ModelOn made(testing::first_start(one_view), "linux", one_view);
  made.model.palette = "typed";
  // Available (the view is not advanced), runs, and finds no second view.
  EXPECT_TRUE(made.model.update(msg::Action{id_of(Action::ViewAdvanced)}).empty());
  EXPECT_EQ(made.model.state.view, "simple");
  // The palette is closed even though nothing changed, because the action was available and did
  // run.
  EXPECT_EQ(made.model.palette, std::nullopt);
}

TEST(AppModelActions, PaletteRunRunsOnlyAvailableRows) {
  // With nothing open the empty query lists compress first and associations' group last.
  struct Case {
    const char* name;
    std::size_t row;
    // Whether the row's action should start; if not, the model has to stay exactly as it was.
    bool runs;
  };
  // The 27 actions give rows 0 to 26, so 26 is the last row and 27 the first number past the end.
  const std::vector<Case> cases = {
      {"the first row", 0, true},
      {"an unavailable row", 26, false},
      {"past the rows", 27, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    model.palette = "";
    // The index and the focus are given values of their own, so a refused run that resets either
    // of them would show.
    model.palette_index = 3;
    model.focus = Ctl::input(Field::Palette);
    const std::string before = dump(model);
    const Effects effects = model.update(msg::PaletteRun{c.row});
    // Holds for the row that runs as well: it is compress, which opens a wizard without sources
    // and so sends nothing.
    EXPECT_TRUE(effects.empty());
    if (c.runs) {
      EXPECT_EQ(model.palette, std::nullopt);
      EXPECT_EQ(model.focus, std::nullopt);
      ASSERT_TRUE(model.wizard);
    } else {
      EXPECT_EQ(dump(model), before);
      EXPECT_EQ(model.palette_index, 3u);
    }
  }
  // A closed palette runs the rows of the empty query.
  ModelOn made;
  // With no palette text, value_or supplies an empty query, so row 0 is compress again.
  EXPECT_EQ(numbers_of(made.model.update(msg::PaletteRun{0})), Numbers{});
  EXPECT_TRUE(made.model.wizard);
}

// The row number counts within the filtered list, so the same text that the user sees has to be
// used when the row is run.
TEST(AppModelActions, PaletteRunRunsTheFilteredRow) {
  ModelOn made;
  Model& model = made.model;
  // The query is an English word, so the action titles must be in English before they are
  // searched.
  model.registry.localize("en");
  // The selected row in this archive makes both matching actions available; without it PaletteRun
  // would refuse them.
  model.archive = listed_with_folder();
  model.palette = "select";
  // "Extract selected", then "Open selected".
  EXPECT_EQ(numbers_of(model.update(msg::PaletteRun{1})), Numbers{kOpenEntry});
  EXPECT_EQ(model.palette, std::nullopt);
}

TEST(AppModelActions, SuggestPasswordAddRunsThePasswordAction) {
  ModelOn made;
  Model& model = made.model;
  model.archive = listed_with_folder();
  // The suggestion's own control holds the focus, as after a press, so the test shows that the
  // focus does not stay on it once the wizard opens.
  model.focus = Ctl(CtlKind::SuggestAdd);
  EXPECT_TRUE(model.update(msg::SuggestPassword{true}).empty());
  ASSERT_TRUE(model.wizard);
  EXPECT_EQ(model.wizard->kind, wizard::Kind::Compress);
  EXPECT_EQ(model.focus, std::nullopt);
  // Accepting a suggestion must not record it as dismissed.
  EXPECT_TRUE(model.state.dismissed.empty());
}

// ---------------------------------------------------------------------------------------------
// Model::activate

// A message as text: its number and the payload that tells it apart.
std::string describe(const std::optional<Msg>& message) {
  if (!message) return "none";
  // The number is the type's place in the Msg variant. Inserting a message type in the middle
  // shifts the numbers after it, and the expected texts below have to follow.
  std::string out = std::to_string(message->index());
  // Generic, so it serves the picker, wizard and dialog messages alike.
  const auto sub = [](const auto& variant) { return "/" + std::to_string(variant.index()); };
  // The lambda is compiled once for each message type. if constexpr drops the branches that do not
  // match, which is needed because a field such as page or depth exists only in some types. A type
  // without a branch is described by its number alone.
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::Action>) out += " " + std::to_string(m.id);
        if constexpr (std::is_same_v<M, msg::Key>) out += " " + std::to_string(m.value);
        if constexpr (std::is_same_v<M, msg::OpenRecent> || std::is_same_v<M, msg::FirstChoice>) {
          out += " " + std::to_string(m.index);
        }
        if constexpr (std::is_same_v<M, msg::Crumb>) out += " " + std::to_string(m.depth);
        if constexpr (std::is_same_v<M, msg::Page>) out += " " + std::to_string(m.page);
        if constexpr (std::is_same_v<M, msg::Section>) out += " " + std::to_string(m.section);
        if constexpr (std::is_same_v<M, msg::PauseJob> || std::is_same_v<M, msg::CancelJob>) {
          out += " " + std::to_string(m.id);
        }
        // An enumeration class does not convert to a number by itself, so the cast is needed for
        // to_string.
        if constexpr (std::is_same_v<M, msg::Collision>) out += " " + std::to_string(int(m.choice));
        if constexpr (std::is_same_v<M, msg::Confirm>) out += " " + std::to_string(m.answer);
        if constexpr (std::is_same_v<M, msg::View>) out += " " + m.view;
        if constexpr (std::is_same_v<M, msg::FirstLanguage>) out += " " + m.code;
        if constexpr (std::is_same_v<M, msg::SuggestPassword>) out += m.add ? " add" : " dismiss";
        if constexpr (std::is_same_v<M, msg::QuickRun>) out += " " + m.preset;
        if constexpr (std::is_same_v<M, msg::Picker>) out += sub(m.msg);
        // A wizard message is visited twice, once for its outer type and once for the sub-message.
        // The text "23/9 max" reads as message 23, sub-message 9, with the id "max".
        if constexpr (std::is_same_v<M, msg::Wizard>) {
          out += sub(m.msg);
          std::visit(
              [&](const auto& w) {
                using W = std::decay_t<decltype(w)>;
                if constexpr (std::is_same_v<W, wizard_msg::Goto>) out += " " + std::to_string(int(w.step));
                if constexpr (std::is_same_v<W, wizard_msg::RemoveSource>) out += " " + std::to_string(w.index);
                if constexpr (std::is_same_v<W, wizard_msg::Profile> || std::is_same_v<W, wizard_msg::Format> ||
                              std::is_same_v<W, wizard_msg::Method> || std::is_same_v<W, wizard_msg::Mode>) {
                  out += " " + w.id;
                }
                if constexpr (std::is_same_v<W, wizard_msg::Recovery>) out += " " + std::to_string(w.pct);
                if constexpr (std::is_same_v<W, wizard_msg::Volume>) out += " " + w.preset;
                if constexpr (std::is_same_v<W, wizard_msg::Parity>) out += " " + std::to_string(w.count);
              },
              m.msg);
        }
        // The same two levels as for the wizard: "24/16 7" is message 24, sub-message 16, with
        // index 7.
        if constexpr (std::is_same_v<M, msg::Dialog>) {
          out += sub(m.msg);
          std::visit(
              [&](const auto& d) {
                using D = std::decay_t<decltype(d)>;
                if constexpr (std::is_same_v<D, dialog_msg::ProfileEdit> ||
                              std::is_same_v<D, dialog_msg::ProfileDelete>) {
                  out += " " + std::to_string(d.index);
                }
                if constexpr (std::is_same_v<D, dialog_msg::ProfileMode>) out += " " + d.mode;
                if constexpr (std::is_same_v<D, dialog_msg::ProfileRecovery>) out += " " + std::to_string(d.pct);
                if constexpr (std::is_same_v<D, dialog_msg::ProfileVolume>) out += " " + d.preset;
              },
              m.msg);
        }
      },
      *message);
  return out;
}

// Each row gives a control and the text of its message. Where activate checks a bound, rows on
// both sides of it show where the list ends, such as Section 4 with a message and Section 5 with
// none.
TEST(AppModelActions, ActivateGivesEachControlsMessage) {
  ModelOn made;
  Model& model = made.model;
  struct Case {
    Ctl control;
    const char* expected;  // Msg number, sub-message number after "/", then the payload
  };
  // Widened to 64 bits first, so that it is combined with key::kCommand in the width of the
  // message's value.
  const std::uint64_t k = 'k';
  // The table keeps only the pointer from c_str(), so this string has to stay alive and unchanged
  // until the loop below is done.
  const std::string commands = "1 " + std::to_string(k | key::kCommand);
  // The indexes refer to the default settings, so changing those lists changes the rows. The
  // payload is the entry and not the index: WizardRecovery 2 gives "23/14 3", as the third preset
  // is 3 percent.
  const std::vector<Case> cases = {
      {Ctl(CtlKind::Action, 20), "0 20"},          {Ctl(CtlKind::Action, 27), "none"},
      {Ctl(CtlKind::Commands), commands.c_str()},  {Ctl(CtlKind::PickFiles), "0 5"},
      {Ctl(CtlKind::OpenArchive), "0 4"},          {Ctl(CtlKind::Recent, 2), "10 2"},
      {Ctl(CtlKind::Back), "14"},                  {Ctl(CtlKind::Forward), "15"},
      {Ctl(CtlKind::Crumb, 1), "13 1"},            {Ctl::input(Field::Search), "none"},
      {Ctl(CtlKind::Table), "none"},               {Ctl(CtlKind::OpenSelected), "19"},
      {Ctl(CtlKind::Extract), "20"},               {Ctl(CtlKind::Unlock), "18"},
      {Ctl(CtlKind::Section, 4), "21 4"},          {Ctl(CtlKind::Section, 5), "none"},
      {Ctl(CtlKind::InspectorTab, 2), "22 2"},     {Ctl(CtlKind::InspectorTab, 3), "none"},
      {Ctl(CtlKind::CheckAgain), "0 3"},           {Ctl(CtlKind::JoinVolumes), "0 14"},
      {Ctl(CtlKind::ResplitVolumes), "0 15"},      {Ctl(CtlKind::VolumePreset, 0), "57 email"},
      {Ctl(CtlKind::VolumePreset, 3), "57 bluray"}, {Ctl(CtlKind::VolumePreset, 4), "none"},
      {Ctl(CtlKind::Repair), "0 10"},              {Ctl(CtlKind::SuggestAdd), "38 add"},
      {Ctl(CtlKind::SuggestDismiss), "38 dismiss"}, {Ctl(CtlKind::JobMain, 9), "27 9"},
      {Ctl(CtlKind::JobCancel, 9), "28 9"},        {Ctl(CtlKind::WizardStep, 4), "23/1 4"},
      {Ctl(CtlKind::WizardStep, 5), "none"},       {Ctl(CtlKind::WizardClose), "23/0"},
      {Ctl(CtlKind::WizardRemove, 1), "23/5 1"},   {Ctl(CtlKind::WizardAddFiles), "23/4"},
      {Ctl(CtlKind::WizardProfile, 2), "23/6 mail"}, {Ctl(CtlKind::WizardProfile, 5), "none"},
      {Ctl(CtlKind::WizardFormat, 0), "23/7 kstx"}, {Ctl(CtlKind::WizardFormat, 5), "23/7 tar.zst"},
      {Ctl(CtlKind::WizardFormat, 6), "none"},     {Ctl(CtlKind::WizardMethod, 0), "none"},  // no wizard
      {Ctl(CtlKind::WizardMode, 2), "23/9 max"},   {Ctl(CtlKind::WizardMode, 3), "none"},
      {Ctl(CtlKind::WizardShowPassword), "23/12"}, {Ctl(CtlKind::WizardHidden), "23/13"},
      {Ctl(CtlKind::WizardRecovery, 2), "23/14 3"}, {Ctl(CtlKind::WizardRecovery, 6), "none"},
      {Ctl(CtlKind::WizardTarget), "23/17"},       {Ctl(CtlKind::WizardVolume, 3), "23/15 dvd"},
      {Ctl(CtlKind::WizardVolume, 5), "none"},     {Ctl(CtlKind::WizardParity, 5), "23/16 10"},
      {Ctl(CtlKind::WizardParity, 6), "none"},     {Ctl(CtlKind::WizardAccept), "23/18"},
      {Ctl(CtlKind::WizardDismiss), "23/19"},      {Ctl(CtlKind::WizardSaveProfile), "23/20"},
      {Ctl(CtlKind::WizardProfileSave), "23/22"},  {Ctl(CtlKind::WizardProfileCancel), "23/23"},
      {Ctl(CtlKind::Remember), "24/0"},            {Ctl(CtlKind::MasterOk), "24/4"},
      {Ctl(CtlKind::MasterCancel), "40"},          {Ctl(CtlKind::KeyRow), "none"},
      {Ctl(CtlKind::KeyForget), "24/6"},           {Ctl(CtlKind::KeyForgetAll), "24/7"},
      {Ctl(CtlKind::KeysUnlock), "24/8"},          {Ctl(CtlKind::KeysLock), "24/9"},
      {Ctl(CtlKind::KeysChange), "24/10"},         {Ctl(CtlKind::KeysReset), "24/11"},
      {Ctl(CtlKind::HistoryUndo), "0 11"},         {Ctl(CtlKind::HistoryRow), "none"},
      {Ctl(CtlKind::HistoryOpen), "24/13"},        {Ctl(CtlKind::HistoryFolder), "24/14"},
      {Ctl(CtlKind::ProfileNew), "24/15"},         {Ctl(CtlKind::ProfileEdit, 7), "24/16 7"},
      {Ctl(CtlKind::ProfileDelete, 7), "24/17 7"}, {Ctl(CtlKind::ProfileMode, 0), "24/19 fast"},
      {Ctl(CtlKind::ProfileMode, 3), "none"},      {Ctl(CtlKind::ProfileRecovery, 5), "24/20 20"},
      {Ctl(CtlKind::ProfileRecovery, 6), "none"},  {Ctl(CtlKind::ProfileVolume, 1), "24/21 email"},
      {Ctl(CtlKind::ProfileVolume, 5), "none"},    {Ctl(CtlKind::ProfilePassword), "24/22"},
      {Ctl(CtlKind::ProfileSave), "24/23"},        {Ctl(CtlKind::ProfileCancel), "24/24"},
      {Ctl(CtlKind::WizardBack), "23/3"},          {Ctl(CtlKind::WizardNext), "23/2"},
      {Ctl(CtlKind::FirstChoice, 2), "7 2"},       {Ctl(CtlKind::FirstBack), "9"},
      {Ctl(CtlKind::FirstNext), "8"},              {Ctl(CtlKind::CollisionChoice, 2), "30 2"},
      {Ctl(CtlKind::CollisionChoice, 3), "30 3"},  {Ctl(CtlKind::CollisionChoice, 4), "none"},
      {Ctl(CtlKind::ForAll), "31"},                {Ctl(CtlKind::ConfirmGo), "32 1"},
      {Ctl(CtlKind::ConfirmCancel), "32 0"},       {Ctl(CtlKind::SummaryFolder), "34"},
      {Ctl(CtlKind::SummaryClose), "33"},          {Ctl(CtlKind::PickerList), "none"},
      {Ctl(CtlKind::PickerUp), "35/2"},            {Ctl(CtlKind::PickerHome), "35/3"},
      {Ctl(CtlKind::PickerChoose), "35/4"},        {Ctl(CtlKind::PickerClose), "35/5"},
      {Ctl(CtlKind::SettingsView, 1), "36 advanced"}, {Ctl(CtlKind::SettingsView, 2), "none"},
      {Ctl(CtlKind::SettingsLanguage, 1), "37 uk"}, {Ctl(CtlKind::SettingsLanguage, 15), "none"},
      {Ctl(CtlKind::ResetSuggestions), "39"},      {Ctl(CtlKind::SettingsClose), "40"},
      {Ctl(CtlKind::AutoUpdate), "50"},            {Ctl(CtlKind::CheckNow), "44"},
      {Ctl(CtlKind::WhatsNew), "53"},              {Ctl(CtlKind::UpdateNews), "54"},
      {Ctl(CtlKind::NewsClose), "40"},             {Ctl(CtlKind::Menus), "55"},
      {Ctl(CtlKind::DefaultApp), "56"},            {Ctl(CtlKind::UpdateMain), "none"},  // idle
      {Ctl(CtlKind::UpdateLater), "47"},           {Ctl(CtlKind::UpdateSkip), "48"},
      {Ctl(CtlKind::UpdateCancel), "49"},          {Ctl(CtlKind::DialogClose), "40"},
  };
  // Collects the kinds that were tried, so that a control without a row is noticed at the end.
  std::set<CtlKind> kinds;
  for (const auto& c : cases) {
    // Names the row by kind and payload, because several rows share one kind.
    SCOPED_TRACE(std::to_string(int(c.control.kind())) + " " + std::to_string(c.control.payload()));
    kinds.insert(c.control.kind());
    EXPECT_EQ(describe(model.activate(c.control)), c.expected);
  }
  // Rows of the same kind count once, so the sizes match only when each kind has at least one row.
  // A new kind needs a row here.
  EXPECT_EQ(kinds.size(), kCtlKinds);
}

// Tests the controls whose message depends on more than their payload: the methods of the chosen
// format, the saved profiles and the state of the update banner.
TEST(AppModelActions, ActivateReadsTheWizardAndTheBanner) {
  ModelOn made;
  Model& model = made.model;
  model.wizard = Wizard::create(model.registry, model.probe(), {}, wizard::Kind::Compress);
  EXPECT_EQ(describe(model.activate(Ctl(CtlKind::WizardMethod, 0))), "none");  // the own format
  // Zip is a foreign format, so write_format is now set and its methods can be chosen. It offers
  // two, which makes index 1 the last valid one.
  model.wizard->set_format("zip", model.registry);
  EXPECT_EQ(describe(model.activate(Ctl(CtlKind::WizardMethod, 1))), "23/8 store");
  EXPECT_EQ(describe(model.activate(Ctl(CtlKind::WizardMethod, 2))), "none");
  model.profiles = core_ops::UserProfiles::parse("", model.registry);
  // The saved profile comes after the five built-in ones, so index 5, which gave no message in the
  // test above, now names "mine". The put has to succeed first, or the line below would fail for
  // the wrong reason.
  ASSERT_TRUE(model.profiles
                  .put(std::nullopt, model.wizard->to_user_profile("mine"), model.registry)
                  .has_value());
  EXPECT_EQ(describe(model.activate(Ctl(CtlKind::WizardProfile, 5))), "23/6 mine");

  // The contents of the release do not matter, since UpdateMain looks only at which state the
  // banner is in.
  const update::Release release{};
  // One row for each banner state, with the message that the main button gives in it; Failed and
  // Outcome share the update page.
  const std::vector<std::pair<UpdateState, const char*>> banners = {
      {update_state::Idle{}, "none"},
      {update_state::Checking{true}, "none"},
      {update_state::UpToDate{}, "none"},
      {update_state::CheckFailed{}, "none"},
      {update_state::Found{release}, "45"},
      {update_state::Downloading{release, 1, 2}, "none"},
      {update_state::Failed{release, update::Fail::Download}, "46"},
      {update_state::Ready{release}, "51"},
      {update_state::Updated{"0.4.0"}, "none"},
      {update_state::Outcome{"0.4.0", "https://example.org"}, "46"},
  };
  // Compares the table with the number of states in the variant, so a newly added state stops the
  // test until it has a row.
  ASSERT_EQ(banners.size(), std::variant_size_v<UpdateState>);
  for (const auto& [state, expected] : banners) {
    // The index names the failing state, as the variant itself has no text to print.
    SCOPED_TRACE(state.index());
    model.banner = state;
    EXPECT_EQ(describe(model.activate(Ctl(CtlKind::UpdateMain))), expected);
  }
}

TEST(AppModelActions, FocusControlsMakeActionControlsInOrder) {
  // The ids are out of order and one is repeated, which shows that focus_controls neither sorts
  // nor removes duplicates.
  const std::vector<std::uint8_t> ids = {3, 0, 3};
  const std::vector<Ctl> controls = focus_controls(ids);
  EXPECT_EQ(controls, (std::vector<Ctl>{Ctl(CtlKind::Action, 3), Ctl(CtlKind::Action, 0), Ctl(CtlKind::Action, 3)}));
  // No ids give an empty list and not a placeholder control.
  EXPECT_TRUE(focus_controls({}).empty());
}

}  // namespace
}  // namespace app::model
