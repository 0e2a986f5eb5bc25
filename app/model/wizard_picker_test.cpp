// The compression wizard's and the file picker's messages in the window model.

#include "app/model/model.hpp"

#include "app/model/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace model_wizard_picker_test {
namespace {

namespace fs = std::filesystem;
using app::model::Ctl;
using app::model::CtlKind;
using app::model::Effects;
using app::model::Field;
using app::model::Model;
using app::model::Msg;
using app::model::SecretText;
using app::model::testing::dump;
using app::model::testing::ModelOn;
using app::model::testing::numbers_of;
using app::model::testing::run_steps;
using app::model::testing::send;
using app::model::testing::Step;
namespace effect = app::model::effect;
namespace msg = app::model::msg;
namespace event = app::model::event;
namespace wizard_msg = app::model::wizard_msg;
namespace picker_msg = app::model::picker_msg;
namespace after_listing = app::model::after_listing;
using WizardStep = app::wizard::Step;
using PickerMode = app::picker::Mode;

// Wraps a wizard message in the outer message type, so a test can hand a bare alternative such as
// wizard_msg::Next{} to update. The alternative converts to WizardMsg at the call.
Msg wizard(app::model::WizardMsg message) { return msg::Wizard{std::move(message)}; }
// The same wrapping for picker messages; the tests send them through the one update method that
// also takes wizard messages.
Msg picker(app::model::PickerMsg message) { return msg::Picker{std::move(message)}; }

// A wizard of one source on its How step.
void wizard_of_one(Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/src"}, {}); }

// A wizard whose first hint names a volume preset: a big source with the password hint dismissed.
void wizard_with_volume_hint(Model& model) {
  // Registry and probe come from the model itself, so the wizard sees the same formats and the
  // same fake files as the code under test.
  model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/big"}, {});
  // The scan is set by hand to 6 * 2^30 = 6,442,450,944. The ULL suffix matters: 6 << 30 does not
  // fit in a 32-bit int.
  model.wizard->set_scan("/x/big", app::wizard::Scan{1, 0, 6ULL << 30});
  // The password hint comes first for a fresh wizard, as the Suggestions test shows. With its key
  // in the dismissed set, the volume hint takes its place.
  model.state.dismissed.insert("ui.wizard.suggest_password");
}

// A conversion that fails, to leave a sub-message without a value.
struct Unmakeable {
  // Converts to whatever type is asked for, so emplace accepts it as the argument for the chosen
  // alternative and fails while building the value.
  template <class T>
  operator T() const {  // NOLINT: converts to whatever alternative is asked for
    // The throw comes from inside the conversion, after the variant has begun to replace its
    // content.
    throw std::runtime_error("unmakeable");
  }
};

// Builds a variant that holds no alternative. emplace gives up the old value before making the new
// one, so a throw in between can leave the variant valueless. The alternative should be one that
// owns something, such as a string: for plain ones a library may keep the former value, as the
// picker test below notes.
template <class Variant, class Alternative>
Variant valueless() {
  Variant made;
  try {
    made.template emplace<Alternative>(Unmakeable{});
  } catch (const std::runtime_error&) {
  }
  // The exception was swallowed above because the broken state is the wanted result.
  return made;
}

// Apart from the name the values are fixed. Tests rely on "cd" showing up as the wizard's volume
// once the profile is applied, and on its differing from the "dvd" saved over it later.
core_ops::UserProfile user_profile(std::string name) { return {std::move(name), "fast", 3, "cd", true, false, true}; }

// ---------------------------------------------------------------------------------------------
// The wizard

TEST(ModelWizardMsg, NothingWithoutAWizard) {
  ModelOn made;
  Model& model = made.model;
  // The dump is a snapshot of the model. Comparing it at the end catches a change to state that
  // the empty effect lists would not reveal.
  const std::string before = dump(model);
  EXPECT_TRUE(model.update(wizard(wizard_msg::Next{})).empty());
  EXPECT_TRUE(model.update(wizard(wizard_msg::Close{})).empty());
  EXPECT_TRUE(model.update(wizard(wizard_msg::AddFiles{})).empty());
  EXPECT_TRUE(model.update(wizard(wizard_msg::SaveProfileOpen{})).empty());
  EXPECT_EQ(dump(model), before);
}

// A table of cases: a name, a setup that prepares the model, an action that sends messages and
// returns effects, the effects expected from it, and a check of the model afterwards. An action
// that tests its effects itself returns an empty list, to match the empty expectation in its row.
TEST(ModelWizardMsg, Steps) {
  std::vector<Step> steps;
  // Closing must also clear the focus, which could otherwise point at a control of the wizard that
  // is gone.
  steps.push_back({"close drops the wizard", wizard_of_one, send([] { return wizard(wizard_msg::Close{}); }), {},
                   [](const Model& model) {
                     EXPECT_EQ(model.wizard, std::nullopt);
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  // Profile merely picks which alternative fails to be built; the message that arrives holds none.
  // The model must cope with it, and does so by dropping the wizard.
  steps.push_back({"an unknown message closes", wizard_of_one,
                   send([] { return wizard(valueless<app::model::WizardMsg, wizard_msg::Profile>()); }), {},
                   [](const Model& model) { EXPECT_EQ(model.wizard, std::nullopt); }});
  // With one source the wizard starts on How, and a single Goto is enough to reach Run when no
  // step on the way raises a problem.
  steps.push_back({"go to run walks every step", wizard_of_one,
                   send([] { return wizard(wizard_msg::Goto{WizardStep::Run}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.wizard->step, WizardStep::Run); }});
  // The cast makes a value outside the named steps. It is clamped to Run instead of being stored
  // in the wizard.
  steps.push_back({"a step past the last goes to the last", wizard_of_one,
                   send([] { return wizard(wizard_msg::Goto{static_cast<WizardStep>(9)}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.wizard->step, WizardStep::Run); }});
  // With no sources the wizard begins on What, and Next leaves it there because there is nothing
  // to compress yet.
  steps.push_back({"next stops on a problem",
                   [](Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {}, {}); },
                   send([] { return wizard(wizard_msg::Next{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.wizard->step, WizardStep::What); }});
  steps.push_back({"next moves one step", wizard_of_one, send([] { return wizard(wizard_msg::Next{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.wizard->step, WizardStep::Protect); }});
  // On Run there is no further step, so Next turns the wizard into a job. The setup jumps to Run
  // first; from How the same message would just move to Protect.
  steps.push_back({"next on the run step starts the job and closes the wizard",
                   [](Model& model) {
                     wizard_of_one(model);
                     model.wizard->go_to(WizardStep::Run);
                   },
                   [](Model& model) {
                     // The effects are examined here through the numbers they carry, exactly one
                     // being expected. The empty list returned below then satisfies the table's
                     // own comparison.
                     const Effects out = model.update(wizard(wizard_msg::Next{}));
                     EXPECT_EQ(numbers_of(out), std::vector<std::size_t>{7});
                     return Effects{};
                   },
                   {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard, std::nullopt);
                     // ASSERT instead of EXPECT, because the next line indexes jobs[0], which must
                     // exist.
                     ASSERT_EQ(model.jobs.size(), 1u);
                     EXPECT_EQ(model.jobs[0].path, fs::path("/x/src"));
                   }});
  steps.push_back({"back on the first step does nothing",
                   [](Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {}, {}); },
                   send([] { return wizard(wizard_msg::Back{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.wizard->step, WizardStep::What); }});
  // Back must not be held up by the state of the step being left or entered. The two passwords
  // differ in their last letter, and the wizard still moves from Deliver to Protect.
  steps.push_back({"back from deliver returns to protect without checks",
                   [](Model& model) {
                     wizard_of_one(model);
                     model.wizard->go_to(WizardStep::Deliver);
                     // Set after go_to, so the mismatch does not exist yet while the wizard is
                     // being moved to Deliver and is there when Back is handled.
                     model.wizard->password = std::string_view("abc");
                     model.wizard->repeat = std::string_view("abd");
                   },
                   send([] { return wizard(wizard_msg::Back{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.wizard->step, WizardStep::Protect); }});
  // No archive is open in this setup, so the picker has no better place to start than the home
  // folder, /home/u in the fake files. Focus moves to its list at the same time.
  steps.push_back({"add files opens the picker at home", wizard_of_one,
                   send([] { return wizard(wizard_msg::AddFiles{}); }), {}, [](const Model& model) {
                     ASSERT_TRUE(model.picker);
                     EXPECT_EQ(model.picker->mode(), PickerMode::AddFiles);
                     EXPECT_EQ(model.picker->folder(), fs::path("/home/u"));
                     EXPECT_EQ(model.focus, Ctl(CtlKind::PickerList));
                   }});
  // The open archive /x/a.kstx decides the starting folder: its parent, /x, is used in place of
  // home. The mode is Folder, since a destination is a folder and not a file.
  steps.push_back({"the destination is picked beside the open archive",
                   [](Model& model) {
                     wizard_of_one(model);
                     model.archive = app::model::testing::listed_view("/x/a.kstx", {});
                   },
                   send([] { return wizard(wizard_msg::ChooseTarget{}); }), {}, [](const Model& model) {
                     ASSERT_TRUE(model.picker);
                     EXPECT_EQ(model.picker->mode(), PickerMode::Folder);
                     EXPECT_EQ(model.picker->folder(), fs::path("/x"));
                   }});
  // Index 0 is the sole source. Removing it empties the list but leaves the wizard itself open, or
  // the check would have no wizard to look at.
  steps.push_back({"a source is removed", wizard_of_one, send([] { return wizard(wizard_msg::RemoveSource{0}); }),
                   {}, [](const Model& model) { EXPECT_TRUE(model.wizard->sources.empty()); }});
  // The profile's name and the volume preset it selects are different words: "mail" sets the
  // volume to "email".
  steps.push_back({"a profile is applied", wizard_of_one, send([] { return wizard(wizard_msg::Profile{"mail"}); }),
                   {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard->profile, "mail");
                     EXPECT_EQ(model.wizard->volume, "email");
                   }});
  // A profile stored by the user is found by name through the same message as a built-in one. Its
  // volume "cd", from user_profile, must reach the wizard.
  steps.push_back({"a user profile is applied",
                   [](Model& model) {
                     wizard_of_one(model);
                     // Passing nullopt adds the profile as a new entry; two such calls in the
                     // replacement test below give a list of two.
                     ASSERT_TRUE(model.profiles.put(std::nullopt, user_profile("mine"), model.registry));
                   },
                   send([] { return wizard(wizard_msg::Profile{"mine"}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard->profile, "mine");
                     EXPECT_EQ(model.wizard->volume, "cd");
                   }});
  // Several messages in one action, as later choices depend on earlier ones. The effects of Format
  // go back to the table, and those of the other messages are checked on the spot.
  steps.push_back({"a format, its method and a mode", wizard_of_one,
                   [](Model& model) {
                     Effects out = model.update(wizard(wizard_msg::Format{"7z"}));
                     // "fast" is accepted, then "max" is refused without an effect, so the mode
                     // stays "fast" and does not fall back to some default.
                     for (const char* mode : {"fast", "max"}) {
                       EXPECT_TRUE(model.update(wizard(wizard_msg::Mode{mode})).empty());
                     }
                     EXPECT_TRUE(model.update(wizard(wizard_msg::Method{"store"})).empty());
                     return out;
                   },
                   {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard->format, "7z");
                     EXPECT_EQ(model.wizard->method, "store");
                     EXPECT_EQ(model.wizard->mode, "fast");  // "max" is switched off
                   }});
  // The two fields are stored separately and may disagree: "pw" and "pq" are both kept as typed,
  // since typing is not the moment to compare them.
  steps.push_back({"the password and its repetition", wizard_of_one,
                   [](Model& model) {
                     Effects out = model.update(wizard(wizard_msg::Password{SecretText("pw")}));
                     const Effects more = model.update(wizard(wizard_msg::Repeat{SecretText("pq")}));
                     // Effects of both messages are joined into one list, so the table's empty
                     // expectation covers the second message as well as the first.
                     out.insert(out.end(), more.begin(), more.end());
                     return out;
                   },
                   {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard->password.view(), "pw");
                     EXPECT_EQ(model.wizard->repeat.view(), "pq");
                   }});
  steps.push_back({"show flips", wizard_of_one, send([] { return wizard(wizard_msg::ToggleShow{}); }), {},
                   [](const Model& model) { EXPECT_TRUE(model.wizard->show_password); }});
  // The wizard is left in the format it was created with, which allows hidden. The two zip cases
  // after this one show the limit on that.
  steps.push_back({"hidden turns on in the own format", wizard_of_one,
                   send([] { return wizard(wizard_msg::ToggleHidden{}); }), {},
                   [](const Model& model) { EXPECT_TRUE(model.wizard->hidden); }});
  steps.push_back({"hidden never turns on with zip",
                   [](Model& model) {
                     wizard_of_one(model);
                     model.wizard->set_format("zip", model.registry);
                   },
                   send([] { return wizard(wizard_msg::ToggleHidden{}); }), {},
                   [](const Model& model) { EXPECT_FALSE(model.wizard->hidden); }});
  // The flag is forced on after the change of format, a state the toggle itself would refuse to
  // create with zip. Switching off must still work there; refusing the message outright would
  // leave the user stuck with the flag.
  steps.push_back({"hidden turns off with zip",
                   [](Model& model) {
                     wizard_of_one(model);
                     model.wizard->set_format("zip", model.registry);
                     model.wizard->hidden = true;
                   },
                   send([] { return wizard(wizard_msg::ToggleHidden{}); }), {},
                   [](const Model& model) { EXPECT_FALSE(model.wizard->hidden); }});
  // Opening starts from a clean input: the old error is cleared and the name becomes an empty
  // string. The focus is both stored in the model and sent out as an effect, and the two must name
  // the same field.
  steps.push_back({"save-as-profile opens its input",
                   [](Model& model) {
                     wizard_of_one(model);
                     model.wizard->profile_error = "profile.full";
                   },
                   send([] { return wizard(wizard_msg::SaveProfileOpen{}); }), {effect::Focus{Field::WizardProfileName}},
                   [](const Model& model) {
                     EXPECT_EQ(model.wizard->profile_name, "");
                     EXPECT_EQ(model.wizard->profile_error, std::nullopt);
                     EXPECT_EQ(model.focus, Ctl::input(Field::WizardProfileName));
                   }});
  // An error belongs to the name that caused it, so typing a new one removes it.
  steps.push_back({"the name is typed",
                   [](Model& model) {
                     wizard_of_one(model);
                     model.wizard->profile_name = "";
                     model.wizard->profile_error = "profile.full";
                   },
                   send([] { return wizard(wizard_msg::ProfileName{"n"}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard->profile_name, "n");
                     EXPECT_EQ(model.wizard->profile_error, std::nullopt);
                   }});
  // profile_name doubles as the open flag: nullopt means no input is shown, while an empty string
  // means it is shown but blank. Here it is nullopt, so there is no name to save under and no
  // error is due.
  steps.push_back({"saving without the input does nothing", wizard_of_one,
                   send([] { return wizard(wizard_msg::SaveProfile{}); }), {},
                   [](const Model& model) { EXPECT_TRUE(model.profiles.list().empty()); }});
  // A single space counts as empty. The input stays open with the text untouched beside the error,
  // so the user can correct it, and the profile list gains nothing.
  steps.push_back({"an empty name is refused",
                   [](Model& model) {
                     wizard_of_one(model);
                     model.wizard->profile_name = " ";
                   },
                   send([] { return wizard(wizard_msg::SaveProfile{}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard->profile_error, "profile.name_empty");
                     EXPECT_EQ(model.wizard->profile_name, " ");
                     EXPECT_TRUE(model.profiles.list().empty());
                   }});
  // Cancelling puts the name back to nullopt and returns focus to the button that opened the
  // input, not to nothing as closing the wizard does.
  steps.push_back({"cancelling the input", [](Model& model) {
                     wizard_of_one(model);
                     model.wizard->profile_name = "n";
                   },
                   send([] { return wizard(wizard_msg::SaveProfileCancel{}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard->profile_name, std::nullopt);
                     EXPECT_EQ(model.focus, Ctl(CtlKind::WizardSaveProfile));
                   }});
  // The callback fills the fake file system. Both folders are needed: /x/src is the wizard's
  // source and /home/u is where the picker opens.
  run_steps(steps, [](app::probe::Fake& files) {
    files.add_folder("/x/src");
    files.add_folder("/home/u");
  });
}

// Values that are not among the presets are ignored silently, without an effect or an error. Pairs
// of a refused and an accepted value check this for parity, recovery and volume.
TEST(ModelWizardMsg, OnlyOfferedPresetsAreTaken) {
  struct Case {
    const char* name;
    app::model::WizardMsg message;
    bool taken;
  };
  Case cases[] = {
      {"parity 4", wizard_msg::Parity{4}, false},   {"parity 5", wizard_msg::Parity{5}, true},
      {"recovery 2", wizard_msg::Recovery{2}, false}, {"recovery 3", wizard_msg::Recovery{3}, true},
      {"volume floppy", wizard_msg::Volume{"floppy"}, false}, {"volume dvd", wizard_msg::Volume{"dvd"}, true},
  };
  // A non-const reference, because the message is moved out of the table when it is sent.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    wizard_of_one(model);
    // A known starting point that none of the accepted values equals. If parity already were 5,
    // taking Parity{5} would change nothing and look like a refusal.
    model.wizard->parity = 0;
    model.wizard->recovery_pct = 0;
    model.wizard->volume = "none";
    const auto before = std::make_tuple(model.wizard->parity, model.wizard->recovery_pct, model.wizard->volume);
    EXPECT_TRUE(model.update(wizard(std::move(c.message))).empty());
    const auto after = std::make_tuple(model.wizard->parity, model.wizard->recovery_pct, model.wizard->volume);
    // The three fields are compared as one tuple, so a refused message must leave the other two
    // alone as well.
    EXPECT_EQ(before != after, c.taken);
  }
}

TEST(ModelWizardMsg, Suggestions) {
  std::vector<Step> steps;
  // The wizard starts on How, yet the password is entered on Protect. Accepting therefore moves a
  // step forward and also focuses the field.
  steps.push_back({"accepting the password hint goes to the password", wizard_of_one,
                   send([] { return wizard(wizard_msg::AcceptSuggestion{}); }), {effect::Focus{Field::WizardPassword}},
                   [](const Model& model) {
                     EXPECT_EQ(model.wizard->step, WizardStep::Protect);
                     EXPECT_EQ(model.focus, Ctl::input(Field::WizardPassword));
                   }});
  // Unlike the password hint, this one is settled where it stands: the preset is set and the step
  // remains How.
  steps.push_back({"accepting a volume hint chooses its preset", wizard_with_volume_hint,
                   [](Model& model) {
                     // Read before the message is sent, because accepting the hint changes the
                     // very volume it is about.
                     const auto volume = model.wizard_suggestion_volume();
                     EXPECT_TRUE(volume.has_value());
                     const Effects out = model.update(wizard(wizard_msg::AcceptSuggestion{}));
                     // The "?" stands in when there is no hint, so the test reports a mismatch and
                     // does not read an empty optional.
                     EXPECT_EQ(model.wizard->volume, volume.value_or("?"));
                     EXPECT_EQ(model.wizard->step, WizardStep::How);
                     return out;
                   },
                   {}, nullptr});
  // Without sources the wizard is on What and offers no hint. The message must not jump to Protect
  // as it does in the first case.
  steps.push_back({"on the first step there is no hint to accept",
                   [](Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {}, {}); },
                   send([] { return wizard(wizard_msg::AcceptSuggestion{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.wizard->step, WizardStep::What); }});
  // Dismissal goes into the lasting state, not into the wizard, so it outlives this wizard; the
  // effect asks for the state to be saved.
  steps.push_back({"dismissing a hint remembers it", wizard_of_one,
                   [](Model& model) {
                     const Effects out = model.update(wizard(wizard_msg::DismissSuggestion{}));
                     EXPECT_TRUE(model.state.dismissed.contains("ui.wizard.suggest_password"));
                     // model.state is read after the update, so the expected effect has to contain
                     // the new key and not the state from before.
                     EXPECT_TRUE(out == Effects{effect::SaveState{model.state}});
                     return Effects{};
                   },
                   {}, nullptr});
  steps.push_back({"dismissing without a hint does nothing",
                   [](Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {}, {}); },
                   send([] { return wizard(wizard_msg::DismissSuggestion{}); }), {},
                   [](const Model& model) { EXPECT_TRUE(model.state.dismissed.empty()); }});
  run_steps(steps, [](app::probe::Fake& files) { files.add_folder("/x/src"); });
}

// Names match without regard to case: saving as "mine" replaces "Mine" in place. The list still
// has two entries in the same order, and the second takes the new spelling.
TEST(ModelWizardMsg, SavingUnderAnExistingNameReplacesThatProfile) {
  ModelOn made;
  Model& model = made.model;
  ASSERT_TRUE(model.profiles.put(std::nullopt, user_profile("Other"), model.registry));
  ASSERT_TRUE(model.profiles.put(std::nullopt, user_profile("Mine"), model.registry));
  wizard_of_one(model);
  // Mode and volume are set to values other than the "fast" and "cd" of the stored profile, so the
  // checks below can tell new content from old.
  model.wizard->set_mode("normal", model.registry);
  model.wizard->volume = "dvd";
  model.wizard->profile_name = "mine";
  const Effects out = model.update(wizard(wizard_msg::SaveProfile{}));
  const auto& list = model.profiles.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Other");
  EXPECT_EQ(list[1].name, "mine");
  EXPECT_EQ(list[1].volume, "dvd");
  EXPECT_EQ(list[1].mode, "normal");
  EXPECT_EQ(model.wizard->profile, "mine");
  EXPECT_EQ(model.wizard->profile_name, std::nullopt);
  EXPECT_EQ(model.focus, Ctl(CtlKind::WizardSaveProfile));
  // One effect carries the whole profile store as it is after the replacement, not just the
  // changed entry.
  EXPECT_TRUE(out == Effects{effect::SaveProfiles{model.profiles}});
}

// ---------------------------------------------------------------------------------------------
// The picker

// A home folder with three files and a folder holding an archive; the picker open on it.
ModelOn& picker_on(ModelOn& made, PickerMode mode) {
  // The files must exist before open_picker runs, since the picker reads the folder when it opens.
  // The same ModelOn is returned for chaining, so the caller's object has to outlive the
  // reference.
  made.files.add_file("/home/u/a.txt", 1);
  made.files.add_file("/home/u/b.txt", 2);
  made.files.add_file("/home/u/c.txt", 3);
  made.files.add_file("/home/u/box/x.kstx", 4);
  made.model.open_picker(mode);
  return made;
}

TEST(ModelPickerMsg, NothingWithoutAPicker) {
  ModelOn made;
  const std::string before = dump(made.model);
  EXPECT_TRUE(made.model.update(picker(picker_msg::Choose{})).empty());
  EXPECT_TRUE(made.model.update(picker(picker_msg::Close{})).empty());
  EXPECT_EQ(dump(made.model), before);
}

// One picker is led through several folders to show that a selection belongs to the picker and not
// to the folder on view: a.txt is still selected after two trips into box.
TEST(ModelPickerMsg, BrowsingKeepsThePickerOpen) {
  ModelOn made;
  Model& model = picker_on(made, PickerMode::Files).model;
  // Rows: box, a.txt, b.txt, c.txt.
  EXPECT_TRUE(model.update(picker(picker_msg::Toggle{1})).empty());
  EXPECT_TRUE(model.picker->selected("/home/u/a.txt"));
  // Row 0 is a folder, so activating it goes inside. Activating a file row would end the picking,
  // as later tests do.
  EXPECT_TRUE(model.update(picker(picker_msg::Activate{0})).empty());
  EXPECT_EQ(model.picker->folder(), fs::path("/home/u/box"));
  EXPECT_TRUE(model.update(picker(picker_msg::Up{})).empty());
  EXPECT_EQ(model.picker->folder(), fs::path("/home/u"));
  // Moves the picker directly, without a message, so that Home has somewhere to come back from.
  model.picker->open(model.probe(), "/home/u/box");
  EXPECT_TRUE(model.update(picker(picker_msg::Home{})).empty());
  EXPECT_EQ(model.picker->folder(), fs::path("/home/u"));
  EXPECT_EQ(model.focus, Ctl(CtlKind::PickerList));
  EXPECT_TRUE(model.picker->selected("/home/u/a.txt"));

  // (A picker message of an unknown kind cannot be made here: with only plain alternatives the
  // variant keeps its former value when making a new one fails.)
  EXPECT_TRUE(model.update(picker(picker_msg::Close{})).empty());
  EXPECT_EQ(model.picker, std::nullopt);
  EXPECT_EQ(model.focus, std::nullopt);
}

// Files are toggled as rows 3, 1, 2 but the estimates come out as a, b, c: the result follows the
// listing, not the order of clicks.
TEST(ModelPickerMsg, ThreeFilesMakeAWizardAndThreeEstimatesInOrder) {
  ModelOn made;
  Model& model = picker_on(made, PickerMode::Files).model;
  // An earlier wizard is left open on purpose. In Files mode the choice starts a new wizard, so
  // /old must not show up among the three sources.
  model.wizard = app::Wizard::create(model.registry, model.probe(), {"/old"}, {});
  for (const std::size_t row : {std::size_t{3}, std::size_t{1}, std::size_t{2}}) ASSERT_TRUE(model.update(picker(picker_msg::Toggle{row})).empty());
  const Effects out = model.update(picker(picker_msg::Choose{}));
  EXPECT_TRUE(out == (Effects{effect::Estimate{"/home/u/a.txt"}, effect::Estimate{"/home/u/b.txt"},
                              effect::Estimate{"/home/u/c.txt"}}));
  ASSERT_TRUE(model.wizard);
  ASSERT_EQ(model.wizard->sources.size(), 3u);  // the old wizard is gone
  EXPECT_EQ(model.wizard->sources[0].path, fs::path("/home/u/a.txt"));
  EXPECT_EQ(model.picker, std::nullopt);
  EXPECT_EQ(model.focus, std::nullopt);
}

// AddFiles extends the wizard that is open, where Files replaces it. Without an open wizard it
// must not create one either.
TEST(ModelPickerMsg, AddedFilesJoinTheOpenWizardOnly) {
  {
    ModelOn made;
    Model& model = picker_on(made, PickerMode::AddFiles).model;
    model.wizard = app::Wizard::create(model.registry, model.probe(), {"/home/u/a.txt"}, {});
    // The scan marks a.txt as already measured, which is why no estimate is requested for it
    // below.
    model.wizard->set_scan("/home/u/a.txt", app::wizard::Scan{1, 0, 1});
    ASSERT_TRUE(model.update(picker(picker_msg::Toggle{2})).empty());
    // Row 2, b.txt, is selected and row 1, a.txt, is activated, which finishes the picking. a.txt
    // is a source already and is not added twice, so the wizard ends with two sources, a and b.
    const Effects out = model.update(picker(picker_msg::Activate{1}));
    // Only the source not scanned yet is sent.
    EXPECT_TRUE(out == Effects{effect::Estimate{"/home/u/b.txt"}});
    ASSERT_EQ(model.wizard->sources.size(), 2u);
    EXPECT_EQ(model.wizard->sources[1].path, fs::path("/home/u/b.txt"));
  }
  {
    // The wizard was closed while the picker was open: the paths are dropped.
    ModelOn made;
    Model& model = picker_on(made, PickerMode::AddFiles).model;
    // No wizard was made in this block. The picker closes all the same, and no estimate is sent
    // for a path nobody will use.
    const Effects out = model.update(picker(picker_msg::Activate{1}));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(model.wizard, std::nullopt);
    EXPECT_EQ(model.picker, std::nullopt);
  }
}

// Both modes ask for a listing of the archive and clear the old preview first. They differ in what
// follows the listing: Archive stops there, while Extract goes on to start a job.
TEST(ModelPickerMsg, ArchivesOpenAndExtract) {
  {
    ModelOn made;
    Model& model = picker_on(made, PickerMode::Archive).model;
    // Inside box the archive is the only row, so index 0 means x.kstx in both blocks.
    model.picker->open(model.probe(), "/home/u/box");
    const Effects out = model.update(picker(picker_msg::Activate{0}));
    EXPECT_TRUE(out == (Effects{effect::ClearPreview{}, effect::List{"/home/u/box/x.kstx", nullptr}}));
    ASSERT_TRUE(model.archive);
    // None records that nothing is to follow once the listing arrives.
    EXPECT_TRUE(std::holds_alternative<after_listing::None>(model.archive->after_listing));
  }
  {
    ModelOn made;
    Model& model = picker_on(made, PickerMode::Extract).model;
    model.picker->open(model.probe(), "/home/u/box");
    ASSERT_TRUE(model.update(picker(picker_msg::Toggle{0})).empty());
    // Here the archive is selected and then confirmed with Choose, where the first block activated
    // it directly. The effects are the same two in the same order.
    const Effects out = model.update(picker(picker_msg::Choose{}));
    EXPECT_TRUE(out == (Effects{effect::ClearPreview{}, effect::List{"/home/u/box/x.kstx", nullptr}}));
    // Once listed the whole archive is extracted.
    static_cast<void>(model.update(msg::Backend{event::Listed{"/home/u/box/x.kstx", app::model::Listing{}}}));
    // The job appears only after the Listed event for the same path; choosing the file merely
    // requested the listing.
    ASSERT_EQ(model.jobs.size(), 1u);
    EXPECT_EQ(model.jobs[0].op, core_ops::Op::Extract);
    EXPECT_EQ(model.jobs[0].path, fs::path("/home/u/box/x.kstx"));
    EXPECT_EQ(model.jobs[0].retry, std::vector<std::string>{});
  }
}

// In Folder mode Choose takes the folder on view, with no row selected. Going into box first makes
// the target /home/u/box and not the starting folder.
TEST(ModelPickerMsg, TheFolderBecomesTheWizardsTarget) {
  ModelOn made;
  Model& model = picker_on(made, PickerMode::Folder).model;
  wizard_of_one(model);
  ASSERT_TRUE(model.update(picker(picker_msg::Activate{0})).empty());  // into box
  EXPECT_TRUE(model.update(picker(picker_msg::Choose{})).empty());
  EXPECT_EQ(model.wizard->target, fs::path("/home/u/box"));
  EXPECT_EQ(model.picker, std::nullopt);

  // Without a wizard the folder has nowhere to go.
  ModelOn again;
  Model& alone = picker_on(again, PickerMode::Folder).model;
  // The picker still closes, and no wizard is created to hold the folder.
  EXPECT_TRUE(alone.update(picker(picker_msg::Choose{})).empty());
  EXPECT_EQ(alone.wizard, std::nullopt);
  EXPECT_EQ(alone.picker, std::nullopt);
}

}  // namespace
}  // namespace model_wizard_picker_test
