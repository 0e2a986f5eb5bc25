// The window model's dialogs and forms: the remember box, the master-password form, the
// saved-passwords, history and profiles pages, unlocking, confirmations, Escape, the focus and
// the list keys.

#include "app/model/model.hpp"

#include "app/model/test_support.hpp"
#include "app/text/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace model_dialogs_test {
namespace {

namespace fs = std::filesystem;
using app::model::CollisionAsk;
using app::model::Confirm;
using app::model::Ctl;
using app::model::CtlKind;
using app::model::Effects;
using app::model::Field;
using app::model::MasterForm;
using app::model::Model;
using app::model::Msg;
using app::model::ProfileEdit;
using app::model::SecretText;
using app::model::SharedPassword;
using app::model::testing::dump;
using app::model::testing::listed_view;
using app::model::testing::ModelOn;
using app::model::testing::numbers_of;
using app::model::testing::run_steps;
using app::model::testing::send;
using app::model::testing::Step;
namespace effect = app::model::effect;
namespace msg = app::model::msg;
namespace dialog_msg = app::model::dialog_msg;
namespace confirm_kind = app::model::confirm_kind;
namespace master_after = app::model::master_after;
namespace archive_status = app::model::archive_status;
namespace news_req = app::model::news_req;

// These key codes lie above 0x10FFFF, the last Unicode code point, so none of them can equal a
// typed character. A character key such as 'a' is passed as its own code, which is how list_key
// can take both kinds through one std::uint32_t.
constexpr std::uint32_t kEnter = 0x110001;
constexpr std::uint32_t kUp = 0x110004;
constexpr std::uint32_t kDown = 0x110005;
constexpr std::uint32_t kHome = 0x110008;
constexpr std::uint32_t kEnd = 0x110009;
constexpr std::uint32_t kBackspace = 0x11000A;
constexpr std::uint32_t kLetterA = 'a';

// Form and page messages reach update() nested in msg::Dialog. Unlock, ArchivePassword, Confirm,
// Focus, Search and Dismiss are messages of their own, and the tests below send those without this
// wrapper.
Msg dialog(app::model::DialogMsg message) { return msg::Dialog{std::move(message)}; }

// The text must be one that Password::create accepts, because value() is taken without a check. A
// text that cannot become a password is tested through the model instead, in
// AnInvalidTextListsWithoutAPassword.
SharedPassword password_of(std::string_view text) {
  return std::make_shared<const core_crypto::Password>(core_crypto::Password::create(text).value());
}

// Dereferences the pointer, so it must not be null. Effects may carry a null password, as the List
// effects of the history page do, and those are compared as whole effects rather than through this
// helper.
std::string password_text(const SharedPassword& password) {
  const auto bytes = password->bytes();
  return std::string(bytes.begin(), bytes.end());
}

// A master-password form with the texts typed.
MasterForm form_with(std::string_view master, std::string_view repeat, std::string_view current, bool setup,
                     bool change) {
  // Leaves busy, error and after at their defaults, so a test that needs them sets them on the
  // result. No caller here sets both setup and change, and with both false the form is a plain
  // unlock.
  MasterForm form;
  form.master = master;
  form.repeat = repeat;
  form.current = current;
  form.setup = setup;
  form.change = change;
  return form;
}

// The key file with two saved passwords.
void key_file(Model& model, bool locked, bool has_master, bool damaged = false) {
  // Describes a store of kind File. Steps about the system store call this first and then
  // overwrite kind with Os, so that the kind is the one thing that differs from a case that would
  // be acted on.
  model.keys.view.kind = core_keys::StoreKind::File;
  model.keys.view.locked = locked;
  model.keys.view.has_master = has_master;
  model.keys.view.damaged = damaged;
  model.keys.view.saved = {{"id1", "a.kstx", 0}, {"id2", "b.kstx", 0}};
  // The count is kept apart from the saved list and has to agree with the two entries set above.
  // The ids and names differ between the rows, so a test can tell which one was acted on.
  model.keys.count = 2;
}

// Only the two paths matter to the page's actions tested here, so the operation is fixed. A
// nullopt path stands for an entry that has nothing to open or show.
core_log::history::Item history_item(std::optional<fs::path> archive, std::optional<fs::path> folder) {
  core_log::history::Item item;
  item.op = "extract";
  item.archive = std::move(archive);
  item.folder = std::move(folder);
  return item;
}

// The fields are filled by position: name, mode, recovery share, volume, then three switches.
// ProfileEdit takes its volume and switches before the recovery share, so the two initialisers
// must not be copied from one to the other.
core_ops::UserProfile user_profile(std::string name, std::string volume = "cd") {
  return {std::move(name), "fast", 3, std::move(volume), true, false, true};
}

// Putting with std::nullopt as the old name adds a profile instead of replacing one. ASSERT_TRUE
// in a helper leaves only the helper: after a refused profile the calling test goes on with a
// shorter list, though it is already marked as failed.
void with_profiles(Model& model, std::vector<core_ops::UserProfile> list) {
  for (auto& profile : list) ASSERT_TRUE(model.profiles.put(std::nullopt, std::move(profile), model.registry));
}

// Renders the expected text from the model's own registry, so a test checks which key and
// arguments were used and does not break when the wording changes.
std::string rendered(const Model& model, std::string_view key, std::initializer_list<app::text::Tr::Arg> args = {}) {
  return app::text::Tr(model.registry).r(key, args);
}

// ---------------------------------------------------------------------------------------------
// The master-password form

TEST(ModelDialogsMaster, SubmitAsksOnlyWhenTheFormIsComplete) {
  // The error is given as a text key and rendered only once a model exists, since rendering needs
  // that model's registry.
  struct Case {
    const char* name;
    MasterForm form;
    bool busy;
    const char* error;  // the form's error afterwards; nullptr: none
  };
  // The array is not const because each form is moved into its model. The two mismatch rows have
  // all the texts they need, so the repetition is the only thing that can stop them: "m1" against
  // "m2" sets the error, while a missing text stops the submit silently.
  Case cases[] = {
      {"an empty master text: not even an error", form_with("", "", "", true, false), false, nullptr},
      {"a busy form", form_with("m", "m", "", true, false), true, nullptr},
      {"change mode without the current text", form_with("m", "m", "", false, true), false, nullptr},
      {"setup with a repetition that differs", form_with("m1", "m2", "", true, false), false,
       "ui.wizard.password_mismatch"},
      {"change with a repetition that differs", form_with("m1", "m2", "old", false, true), false,
       "ui.wizard.password_mismatch"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    c.form.busy = c.busy;
    // Copied before the form is moved into the model, because c.form must not be read for its old
    // value afterwards.
    const std::string typed(c.form.master.view());
    model.master = std::move(c.form);
    model.focus = Ctl::input(Field::Master);
    const Effects out = model.update(dialog(dialog_msg::MasterSubmit{}));
    // No effect means no password left the form. Together with the checks below this fixes the
    // rule that a refused submit changes nothing but the error: the texts, the busy flag and the
    // focus stay, so the user can correct the entry.
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(model.master);
    EXPECT_EQ(model.master->busy, c.busy);
    EXPECT_EQ(model.master->master.view(), typed);  // nothing was wiped
    if (c.error != nullptr) {
      EXPECT_EQ(model.master->error, rendered(model, c.error));
    } else {
      EXPECT_EQ(model.master->error, std::nullopt);
    }
    EXPECT_EQ(model.focus, Ctl::input(Field::Master));
  }
}

TEST(ModelDialogsMaster, SubmitWipesTheTextsAndKeepsWhatWaits) {
  struct Case {
    const char* name;
    bool setup;
    std::string repeat;  // unlocking does not compare it
  };
  // The unlock row repeats "other" against the master text "master" and must still be sent. The
  // setup row has to repeat "master" exactly, or it would end in the mismatch error instead of an
  // effect.
  const Case cases[] = {{"unlock", false, "other"}, {"setup", true, "master"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    const SharedPassword saved = password_of("archive pw");
    MasterForm form = form_with("master", c.repeat, "", c.setup, false);
    // A leftover error is planted so that the check for std::nullopt below proves that submitting
    // clears it, and does not merely see a form that never had one.
    form.error = "earlier";
    form.after = master_after::Save{"id1", "a.kstx", saved};
    model.master = std::move(form);
    model.focus = Ctl(CtlKind::MasterOk);

    const Effects out = model.update(dialog(dialog_msg::MasterSubmit{}));
    // numbers_of gives the index of each effect within the Effect variant. The assertion comes
    // before std::get because out[0] needs an element and std::get throws on another alternative.
    // The literal has to change when an alternative is inserted ahead of KeysUnlock.
    ASSERT_EQ(numbers_of(out), std::vector<std::size_t>{34});
    const auto& unlock = std::get<effect::KeysUnlock>(out[0]);
    EXPECT_EQ(password_text(unlock.master), "master");
    EXPECT_EQ(unlock.setup, c.setup);
    // The pending save travels with the effect and also stays in the form, as checked below. Both
    // are needed: the effect tells what to do after the unlock, the form keeps it for another
    // attempt.
    EXPECT_TRUE(unlock.after == std::optional<app::model::MasterAfter>(master_after::Save{"id1", "a.kstx", saved}));
    ASSERT_TRUE(model.master);
    // By now the effect holds its own password object, so the form's texts can be emptied without
    // losing what was sent. The repeated text is wiped too, even when unlocking, where it was not
    // compared.
    EXPECT_TRUE(model.master->master.empty() && model.master->repeat.empty() && model.master->current.empty());
    EXPECT_TRUE(model.master->busy);
    EXPECT_EQ(model.master->error, std::nullopt);
    EXPECT_TRUE(model.master->after.has_value());  // a failed unlock can be sent again
    // The focus started on the OK button. It is dropped along with the submit, unlike in the
    // refused cases above, where it stays on the input.
    EXPECT_EQ(model.focus, std::nullopt);
    // A second submit while busy sends nothing.
    EXPECT_TRUE(model.update(dialog(dialog_msg::MasterSubmit{})).empty());
  }
}

// A change needs all three texts: the current password, the new one and a matching repetition. The
// current and new passwords must land in the right fields of the effect, which is why the test
// gives them different texts, and all three are wiped afterwards.
TEST(ModelDialogsMaster, ChangeSendsBothPasswords) {
  ModelOn made;
  Model& model = made.model;
  model.master = form_with("new", "new", "old", false, true);
  const Effects out = model.update(dialog(dialog_msg::MasterSubmit{}));
  ASSERT_EQ(numbers_of(out), std::vector<std::size_t>{36});
  const auto& change = std::get<effect::KeysChangeMaster>(out[0]);
  EXPECT_EQ(password_text(change.current), "old");
  EXPECT_EQ(password_text(change.new_master), "new");
  EXPECT_TRUE(model.master->current.empty() && model.master->master.empty() && model.master->repeat.empty());
}

TEST(ModelDialogsMaster, TypingFillsTheOpenFormAndClearsItsError) {
  ModelOn made;
  Model& model = made.model;
  // Without a form the text is dropped.
  const std::string before = dump(model);
  EXPECT_TRUE(model.update(dialog(dialog_msg::MasterText{SecretText("x")})).empty());
  // Comparing dumps of the whole model catches a side effect anywhere in what dump prints, not
  // just in the master field.
  EXPECT_EQ(dump(model), before);

  model.master = MasterForm{};
  model.master->error = "wrong";
  EXPECT_TRUE(model.update(dialog(dialog_msg::MasterText{SecretText("m")})).empty());
  EXPECT_EQ(model.master->error, std::nullopt);
  // The error is planted again because the first message has already cleared it. Without this the
  // second message would pass the check without doing anything.
  model.master->error = "wrong";
  EXPECT_TRUE(model.update(dialog(dialog_msg::MasterRepeat{SecretText("r")})).empty());
  EXPECT_EQ(model.master->error, std::nullopt);
  EXPECT_TRUE(model.update(dialog(dialog_msg::MasterCurrent{SecretText("c")})).empty());
  EXPECT_EQ(model.master->master.view(), "m");
  EXPECT_EQ(model.master->repeat.view(), "r");
  EXPECT_EQ(model.master->current.view(), "c");
}

// ---------------------------------------------------------------------------------------------
// The saved-passwords page

TEST(ModelDialogsKeys, PageMessages) {
  // A step holds a name, a setup on the model, the action that returns effects, the effects
  // expected from it, and a check of the model afterwards. nullptr stands where nothing has to be
  // arranged or checked. The steps are only collected here and are run by run_steps at the end.
  std::vector<Step> steps;
  // key_file saves two rows, 0 and 1, so 2 is the first index past the end. The old selection 1 is
  // kept instead of being clamped or reset, but the focus is cleared all the same.
  steps.push_back({"a row past the end keeps the selection and clears the focus",
                   [](Model& model) {
                     key_file(model, false, true);
                     model.keys_index = 1;
                   },
                   send([] { return dialog(dialog_msg::KeySelect{2}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.keys_index, 1u);
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  // Nothing is asked, yet the message still has an effect on the focus, which goes to the table.
  // With a row to forget it goes to the cancel button instead, as the next step shows.
  steps.push_back({"forgetting with an empty list asks nothing", nullptr,
                   send([] { return dialog(dialog_msg::KeyForget{}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.confirm, std::nullopt);
                     EXPECT_EQ(model.focus, Ctl(CtlKind::Table));
                   }});
  // The question stores the key's id, here "id2" for row 1, while the text shows its name
  // "b.kstx". The id is what the KeysForget effect carries once the user agrees.
  steps.push_back({"forgetting the selected row names it and focuses cancel",
                   [](Model& model) {
                     key_file(model, false, true);
                     model.keys_index = 1;
                   },
                   send([] { return dialog(dialog_msg::KeyForget{}); }), {}, [](const Model& model) {
                     ASSERT_TRUE(model.confirm);
                     EXPECT_EQ(std::get<confirm_kind::ForgetKey>(model.confirm->kind).key_id, "id2");
                     ASSERT_EQ(model.confirm->notices.size(), 1u);
                     EXPECT_EQ(model.confirm->notices[0].text, rendered(model, "ui.keys.forget_q", {{"name", "b.kstx"}}));
                     // The comparison above would also hold if both renderings left the name out,
                     // so this checks that the name really appears in the text.
                     EXPECT_NE(model.confirm->notices[0].text.find("b.kstx"), std::string::npos);
                     EXPECT_EQ(model.focus, Ctl(CtlKind::ConfirmCancel));
                   }});
  steps.push_back({"forgetting all with an empty list asks nothing", nullptr,
                   send([] { return dialog(dialog_msg::KeyForgetAll{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.confirm, std::nullopt); }});
  steps.push_back({"forgetting all asks", [](Model& model) { key_file(model, false, true); },
                   send([] { return dialog(dialog_msg::KeyForgetAll{}); }), {}, [](const Model& model) {
                     ASSERT_TRUE(model.confirm);
                     EXPECT_TRUE(std::holds_alternative<confirm_kind::ForgetAll>(model.confirm->kind));
                     EXPECT_EQ(model.confirm->notices[0].text, rendered(model, "ui.keys.forget_all_q"));
                   }});
  // The file is given as locked and with a master password, which is the state in which the form
  // would open. Only the kind stops it here.
  steps.push_back({"unlocking does nothing with the system store",
                   [](Model& model) {
                     key_file(model, true, true);
                     model.keys.view.kind = core_keys::StoreKind::Os;
                   },
                   send([] { return dialog(dialog_msg::KeysUnlock{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.master, std::nullopt); }});
  // The old form has typed text, a busy flag and a pending fetch. All three must be gone: a busy
  // flag carried over would make the new form refuse to submit, and an old pending action would be
  // run after an unlock the user asked for by itself.
  steps.push_back({"unlocking the key file opens the form afresh",
                   [](Model& model) {
                     key_file(model, true, true);
                     MasterForm old = form_with("typed", "typed", "", false, false);
                     old.busy = true;
                     old.after = master_after::Fetch{"/x/a.kstx", "id1"};
                     model.master = std::move(old);
                   },
                   send([] { return dialog(dialog_msg::KeysUnlock{}); }), {effect::Focus{Field::Master}},
                   [](const Model& model) {
                     ASSERT_TRUE(model.master);
                     EXPECT_TRUE(model.master->master.empty());
                     EXPECT_FALSE(model.master->busy || model.master->setup || model.master->change);
                     EXPECT_EQ(model.master->after, std::nullopt);
                     EXPECT_EQ(model.focus, Ctl::input(Field::Master));
                   }});
  // The form's mode follows from has_master. With none there is nothing to unlock with, so the
  // same message opens the form in setup mode, where the repetition is compared.
  steps.push_back({"unlocking a key file without a master password sets one up",
                   [](Model& model) { key_file(model, false, false); },
                   send([] { return dialog(dialog_msg::KeysUnlock{}); }), {effect::Focus{Field::Master}},
                   [](const Model& model) { EXPECT_TRUE(model.master && model.master->setup); }});
  // The message is passed on without looking at the locked flag, so the model does not decide
  // whether locking is still needed.
  steps.push_back({"locking is sent even when the file is locked", [](Model& model) { key_file(model, true, true); },
                   send([] { return dialog(dialog_msg::KeysLock{}); }), {effect::KeysLock{}}, nullptr});
  steps.push_back({"changing the master password needs one", [](Model& model) { key_file(model, false, false); },
                   send([] { return dialog(dialog_msg::KeysChangeMaster{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.master, std::nullopt); }});
  // In change mode the first input to fill is the current password, so the focus goes to
  // MasterCurrent and not to Master as it does for unlocking and setup. The Focus effect and
  // model.focus have to name the same field.
  steps.push_back({"changing the master password focuses the current one",
                   [](Model& model) { key_file(model, false, true); },
                   send([] { return dialog(dialog_msg::KeysChangeMaster{}); }), {effect::Focus{Field::MasterCurrent}},
                   [](const Model& model) {
                     ASSERT_TRUE(model.master);
                     EXPECT_TRUE(model.master->change);
                     EXPECT_FALSE(model.master->setup);
                     EXPECT_EQ(model.focus, Ctl::input(Field::MasterCurrent));
                   }});
  // A reset is offered for a store of kind File that has a master password or is damaged. This
  // step has neither, the next has only the damage, and the one after has a master password but
  // the wrong kind.
  steps.push_back({"a reset needs a master password or a damaged file",
                   [](Model& model) { key_file(model, false, false); },
                   send([] { return dialog(dialog_msg::KeysReset{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.confirm, std::nullopt); }});
  steps.push_back({"a damaged file can be reset", [](Model& model) { key_file(model, false, false, true); },
                   send([] { return dialog(dialog_msg::KeysReset{}); }), {}, [](const Model& model) {
                     ASSERT_TRUE(model.confirm);
                     EXPECT_TRUE(std::holds_alternative<confirm_kind::ResetKeys>(model.confirm->kind));
                   }});
  steps.push_back({"the system store is never reset",
                   [](Model& model) {
                     key_file(model, false, true);
                     model.keys.view.kind = core_keys::StoreKind::Os;
                   },
                   send([] { return dialog(dialog_msg::KeysReset{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.confirm, std::nullopt); }});
  steps.push_back({"the remember box flips", [](Model& model) { model.archive = listed_view("/x/a.kstx", {}); },
                   send([] { return dialog(dialog_msg::Remember{}); }), {},
                   [](const Model& model) { EXPECT_TRUE(model.archive->remember); }});
  run_steps(steps);
}

// ---------------------------------------------------------------------------------------------
// The history page

TEST(ModelDialogsHistory, OpenAndShowTheFolder) {
  // The inner lambda captures the paths by value because it runs long after this call has
  // returned. Row 0 has no paths and row 1 is selected, so an action that took the wrong row would
  // find nothing to open and fail the step.
  const auto history = [](std::optional<fs::path> archive, std::optional<fs::path> folder) {
    return [archive, folder](Model& model) {
      model.history = {history_item(std::nullopt, std::nullopt), history_item(archive, folder)};
      model.history_index = 1;
    };
  };
  std::vector<Step> steps;
  steps.push_back({"a row past the end keeps the selection", history("/x/a.kstx", std::nullopt),
                   send([] { return dialog(dialog_msg::HistorySelect{2}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.history_index, 1u);
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  steps.push_back({"a row is selected", history("/x/a.kstx", std::nullopt),
                   send([] { return dialog(dialog_msg::HistorySelect{0}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.history_index, 0u); }});
  // Whether the archive exists is answered by the fake files added at the end of this test. The
  // old preview is cleared before the listing is asked for, and the listing starts with a null
  // password. The archive view is set at once, before any listing arrives.
  steps.push_back({"an archive that exists opens", history("/x/a.kstx", std::nullopt),
                   send([] { return dialog(dialog_msg::HistoryOpen{}); }),
                   {effect::ClearPreview{}, effect::List{"/x/a.kstx", nullptr}}, [](const Model& model) {
                     ASSERT_TRUE(model.archive);
                     EXPECT_EQ(model.archive->path, fs::path("/x/a.kstx"));
                   }});
  steps.push_back({"an archive that is gone opens nothing", history("/x/gone.kstx", std::nullopt),
                   send([] { return dialog(dialog_msg::HistoryOpen{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.archive, std::nullopt); }});
  // The path /x exists, but as the folder holding a.kstx. Existing is therefore not enough to open
  // an entry: it has to be a file.
  steps.push_back({"a folder where the archive was opens nothing", history("/x", std::nullopt),
                   send([] { return dialog(dialog_msg::HistoryOpen{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.archive, std::nullopt); }});
  steps.push_back({"the target folder is shown", history("/x/a.kstx", "/out/a"),
                   send([] { return dialog(dialog_msg::HistoryFolder{}); }), {effect::OpenPath{"/out/a"}}, nullptr});
  // The target /gone/a is missing, so the parent of the archive path /x/a.kstx is tried next,
  // which gives /x. In the step after this one the parent /gone is missing as well, and no effect
  // is sent.
  steps.push_back({"a target that is gone falls back to the archive's folder", history("/x/a.kstx", "/gone/a"),
                   send([] { return dialog(dialog_msg::HistoryFolder{}); }), {effect::OpenPath{"/x"}}, nullptr});
  steps.push_back({"both gone show nothing", history("/gone/a.kstx", "/gone/a"),
                   send([] { return dialog(dialog_msg::HistoryFolder{}); }), {}, nullptr});
  // The index 3 points past the single row, whose paths both exist. The handler has to check the
  // index before reading the row; otherwise it would read outside the list.
  steps.push_back({"no row selected shows nothing",
                   [](Model& model) {
                     model.history = {history_item("/x/a.kstx", "/out/a")};
                     model.history_index = 3;
                   },
                   send([] { return dialog(dialog_msg::HistoryFolder{}); }), {}, nullptr});
  // The second argument prepares the files the model probes. Only /x/a.kstx, its folder and /out/a
  // are there, so the paths under /gone and /x/gone.kstx count as missing in the steps above.
  run_steps(steps, [](app::probe::Fake& files) {
    files.add_file("/x/a.kstx", 10);
    files.add_folder("/out/a");
  });
}

// ---------------------------------------------------------------------------------------------
// The profiles page

TEST(ModelDialogsProfiles, EditorMessages) {
  // The editor opens with an error already set, so the steps below can see that an edit clears it.
  // The std::nullopt before the error is old_name and marks a profile that is not saved yet.
  const auto editor = [](Model& model) {
    model.profile_edit = ProfileEdit{"mine", "normal", "none", false, false, false, 0, std::nullopt, "profile.full"};
  };
  std::vector<Step> steps;
  // The expected values come from a wizard created here with the same registry and probe, not from
  // literals, so the step still holds when the wizard's defaults change.
  steps.push_back({"a new profile starts from a new wizard's choices", nullptr,
                   send([] { return dialog(dialog_msg::ProfileNew{}); }), {effect::Focus{Field::ProfileName}},
                   [](const Model& model) {
                     const auto wizard = app::Wizard::create(model.registry, model.probe(), {}, {});
                     ASSERT_TRUE(model.profile_edit);
                     const ProfileEdit& edit = *model.profile_edit;
                     EXPECT_EQ(edit.name, "");
                     EXPECT_EQ(edit.mode, wizard.mode);
                     EXPECT_EQ(edit.volume, wizard.volume);
                     EXPECT_EQ(edit.recovery_pct, wizard.recovery_pct);
                     EXPECT_EQ(edit.password, wizard.password_required);
                     EXPECT_EQ(edit.old_name, std::nullopt);
                     EXPECT_EQ(model.focus, Ctl::input(Field::ProfileName));
                   }});
  // Row 1 is edited and has its own volume "dvd", so a copy of row 0 would show. old_name
  // remembers "b" apart from the editable name; saving needs it to find the profile again after a
  // rename.
  steps.push_back({"editing copies the profile", [](Model& model) { with_profiles(model, {user_profile("a"), user_profile("b", "dvd")}); },
                   send([] { return dialog(dialog_msg::ProfileEdit{1}); }), {effect::Focus{Field::ProfileName}},
                   [](const Model& model) {
                     ASSERT_TRUE(model.profile_edit);
                     EXPECT_EQ(model.profile_edit->name, "b");
                     EXPECT_EQ(model.profile_edit->volume, "dvd");
                     EXPECT_EQ(model.profile_edit->recovery_pct, 3);
                     EXPECT_TRUE(model.profile_edit->password && model.profile_edit->index_copy);
                     EXPECT_EQ(model.profile_edit->old_name, "b");
                   }});
  // With one profile the only valid index is 0, so 1 must be refused before the list is read.
  steps.push_back({"editing past the end opens nothing", [](Model& model) { with_profiles(model, {user_profile("a")}); },
                   send([] { return dialog(dialog_msg::ProfileEdit{1}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.profile_edit, std::nullopt); }});
  // The question keeps the profile's name and not its row. The name is looked up again when the
  // answer comes, so a profile that has gone by then is simply not found, as AnswersByKind checks.
  steps.push_back({"deleting asks with the name", [](Model& model) { with_profiles(model, {user_profile("a")}); },
                   send([] { return dialog(dialog_msg::ProfileDelete{0}); }), {}, [](const Model& model) {
                     ASSERT_TRUE(model.confirm);
                     EXPECT_EQ(std::get<confirm_kind::DeleteProfile>(model.confirm->kind).name, "a");
                     EXPECT_EQ(model.confirm->notices[0].text, rendered(model, "ui.profiles.delete_q", {{"name", "a"}}));
                     EXPECT_EQ(model.focus, Ctl(CtlKind::ConfirmCancel));
                   }});
  // A refused choice still counts as an edit: the value "normal" stays, but the planted error
  // goes. The recovery share below behaves the same way, where 2 is refused and 5 is taken.
  steps.push_back({"a mode not offered keeps the mode and clears the error", editor,
                   send([] { return dialog(dialog_msg::ProfileMode{"turbo"}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.profile_edit->mode, "normal");
                     EXPECT_EQ(model.profile_edit->error, std::nullopt);
                   }});
  steps.push_back({"an offered mode is taken", editor, send([] { return dialog(dialog_msg::ProfileMode{"fast"}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.profile_edit->mode, "fast"); }});
  steps.push_back({"a recovery share not offered is refused", editor,
                   send([] { return dialog(dialog_msg::ProfileRecovery{2}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.profile_edit->recovery_pct, 0);
                     EXPECT_EQ(model.profile_edit->error, std::nullopt);
                   }});
  steps.push_back({"an offered recovery share is taken", editor,
                   send([] { return dialog(dialog_msg::ProfileRecovery{5}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.profile_edit->recovery_pct, 5); }});
  steps.push_back({"a volume preset not offered is refused", editor,
                   send([] { return dialog(dialog_msg::ProfileVolume{"floppy"}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.profile_edit->volume, "none"); }});
  steps.push_back({"an offered volume preset is taken", editor,
                   send([] { return dialog(dialog_msg::ProfileVolume{"dvd"}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.profile_edit->volume, "dvd"); }});
  steps.push_back({"the password switch flips", editor, send([] { return dialog(dialog_msg::ProfilePassword{}); }), {},
                   [](const Model& model) { EXPECT_TRUE(model.profile_edit->password); }});
  // Surrounding spaces are kept while typing, so the input does not change under the user's hands.
  // Whether the name is usable is decided on saving, where a name of nothing but spaces is
  // refused.
  steps.push_back({"the name is taken as typed", editor, send([] { return dialog(dialog_msg::ProfileName{" x "}); }), {},
                   [](const Model& model) {
                     EXPECT_EQ(model.profile_edit->name, " x ");
                     EXPECT_EQ(model.profile_edit->error, std::nullopt);
                   }});
  steps.push_back({"edits without an editor are dropped", nullptr,
                   send([] { return dialog(dialog_msg::ProfilePassword{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.profile_edit, std::nullopt); }});
  // The setup captures editor by reference, so the steps must run before this function returns.
  // The name of two spaces counts as empty, and a refusal sends no effect, leaves the list alone
  // and keeps the editor open with the error in it.
  steps.push_back({"an empty name is refused and the editor stays",
                   [&](Model& model) {
                     editor(model);
                     model.profile_edit->name = "  ";
                   },
                   send([] { return dialog(dialog_msg::ProfileSave{}); }), {}, [](const Model& model) {
                     ASSERT_TRUE(model.profile_edit);
                     EXPECT_EQ(model.profile_edit->error, "profile.name_empty");
                     EXPECT_TRUE(model.profiles.list().empty());
                   }});
  // "taken" collides with the saved "Taken", so names are compared without regard to case. The
  // editor has no old name here, which makes the saved profile another one and not the one being
  // edited.
  steps.push_back({"a name another profile has is refused",
                   [&](Model& model) {
                     with_profiles(model, {user_profile("Taken")});
                     editor(model);
                     model.profile_edit->name = "taken";
                   },
                   send([] { return dialog(dialog_msg::ProfileSave{}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.profile_edit->error, "profile.name_taken");
                     EXPECT_EQ(model.profiles.list().size(), 1u);
                   }});
  // The expected list is built on the spot by a lambda that is called at once, because put() needs
  // a registry and this step has no model yet. The recovery share 0 comes before the volume "none"
  // here, the other way round from ProfileEdit.
  steps.push_back({"a new profile is saved", editor, send([] { return dialog(dialog_msg::ProfileSave{}); }),
                   {effect::SaveProfiles{[] {
                     core_ops::UserProfiles expected;
                     EXPECT_TRUE(expected.put(std::nullopt, {"mine", "normal", 0, "none", false, false, false},
                                              app::model::testing::fixed_registry()));
                     return expected;
                   }()}},
                   [](const Model& model) {
                     EXPECT_EQ(model.profile_edit, std::nullopt);
                     EXPECT_EQ(model.focus, Ctl(CtlKind::ProfileNew));
                   }});
  // The old name "b" leads to row 1, which takes the new name and volume while the list keeps its
  // two entries. Had the old name been ignored, "b2" would have been added as a third.
  steps.push_back({"an edited profile is replaced in place under its new name",
                   [](Model& model) {
                     with_profiles(model, {user_profile("a"), user_profile("b")});
                     model.profile_edit =
                         ProfileEdit{"b2", "fast", "email", false, false, false, 1, "b", std::nullopt};
                   },
                   [](Model& model) {
                     // The expected effect contains the model's own list after the update, which
                     // is not known when the step is built. It is therefore compared inside the
                     // action, which then returns no effects to match the empty expectation.
                     Effects out = model.update(dialog(dialog_msg::ProfileSave{}));
                     EXPECT_EQ(model.profiles.list().size(), 2u);
                     EXPECT_EQ(model.profiles.list()[1].name, "b2");
                     EXPECT_EQ(model.profiles.list()[1].volume, "email");
                     EXPECT_TRUE(out == Effects{effect::SaveProfiles{model.profiles}});
                     return Effects{};
                   },
                   {}, nullptr});
  // Cancelling needs no open editor. The focus goes to the button for a new profile either way,
  // the same place it goes after a successful save.
  steps.push_back({"cancel with no editor still moves the focus", nullptr,
                   send([] { return dialog(dialog_msg::ProfileCancel{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.focus, Ctl(CtlKind::ProfileNew)); }});
  steps.push_back({"cancel closes the editor", editor, send([] { return dialog(dialog_msg::ProfileCancel{}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.profile_edit, std::nullopt); }});
  run_steps(steps);
}

// ---------------------------------------------------------------------------------------------
// Unlocking, confirmations, the focus

TEST(ModelDialogsUnlock, TheTypedPasswordListsAndIsWiped) {
  ModelOn made;
  Model& model = made.model;
  model.archive = listed_view("/x/a.kstx", {});
  model.archive->status = archive_status::Locked{true};
  // Marks the current password as one from the store, so that the check further down can show that
  // a typed password takes this mark away.
  model.archive->from_store = true;
  model.focus = Ctl::input(Field::ArchivePassword);
  // Nothing typed: nothing happens, not even to the focus.
  EXPECT_TRUE(model.update(msg::Unlock{}).empty());
  EXPECT_EQ(model.focus, Ctl::input(Field::ArchivePassword));

  // Typing only stores the text; no listing is asked for until Unlock arrives.
  EXPECT_TRUE(model.update(msg::ArchivePassword{SecretText("secret")}).empty());
  const Effects out = model.update(msg::Unlock{});
  ASSERT_EQ(numbers_of(out), std::vector<std::size_t>{0});
  const auto& list = std::get<effect::List>(out[0]);
  EXPECT_EQ(list.archive, fs::path("/x/a.kstx"));
  EXPECT_EQ(password_text(list.password), "secret");
  // The archive keeps the password that the effect carries, while the typed text is wiped. The
  // status must already be Loading at this point, before any result of the listing has come back.
  EXPECT_EQ(model.archive->password, list.password);
  EXPECT_TRUE(model.archive->password_text.empty());
  EXPECT_FALSE(model.archive->from_store);
  EXPECT_TRUE(std::holds_alternative<archive_status::Loading>(model.archive->status));
  EXPECT_EQ(model.focus, std::nullopt);
}

TEST(ModelDialogsUnlock, AnInvalidTextListsWithoutAPassword) {
  ModelOn made;
  Model& model = made.model;
  model.archive = listed_view("/x/a.kstx", {});
  model.archive->status = archive_status::Locked{false};
  model.archive->password_text = std::string_view("\xff\xfe");  // not UTF-8
  const Effects out = model.update(msg::Unlock{});
  // The text is not empty, so the unlock goes ahead, but no password can be made from these bytes.
  // The listing is then sent with a null password, and the text is wiped just as after a valid
  // one.
  EXPECT_TRUE(out == (Effects{effect::List{"/x/a.kstx", nullptr}}));
  EXPECT_TRUE(model.archive->password_text.empty());
}

TEST(ModelDialogsConfirm, AnswersByKind) {
  struct Case {
    const char* name;
    app::model::ConfirmKind kind;
    std::uint8_t answer;
    Effects expected;
  };
  // A job waits for its answer, so it is told about a cancel as well as a go. The other kinds send
  // something only when the answer is 1. For KeysForget an id means that one entry and
  // std::nullopt means all of them.
  const Case cases[] = {
      {"a job hears go", confirm_kind::Job{4}, 1, {effect::Confirm{4, true}}},
      {"a job hears cancel", confirm_kind::Job{4}, 0, {effect::Confirm{4, false}}},
      {"a job hears anything but 1 as cancel", confirm_kind::Job{4}, 7, {effect::Confirm{4, false}}},
      {"forget one", confirm_kind::ForgetKey{"id1"}, 1, {effect::KeysForget{"id1"}}},
      {"forget one, cancelled", confirm_kind::ForgetKey{"id1"}, 0, {}},
      {"forget all", confirm_kind::ForgetAll{}, 1, {effect::KeysForget{std::nullopt}}},
      {"reset", confirm_kind::ResetKeys{}, 1, {effect::KeysReset{}}},
      {"reset, cancelled", confirm_kind::ResetKeys{}, 0, {}},
      {"delete a profile that is gone", confirm_kind::DeleteProfile{"gone"}, 1, {}},
      {"delete a profile, cancelled", confirm_kind::DeleteProfile{"a"}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    // One profile is saved in every case, so the size check at the end shows that neither a
    // cancelled deletion nor the name "gone" removes it.
    with_profiles(model, {user_profile("a")});
    model.confirm = Confirm{c.kind, {}};
    model.focus = Ctl(CtlKind::ConfirmGo);
    const Effects out = model.update(msg::Confirm{c.answer});
    // The indexes are compared first because a failure then prints which effects came out. The
    // comparison of whole effects below only reports true or false, but it also covers their
    // contents.
    EXPECT_EQ(numbers_of(out), numbers_of(c.expected));
    EXPECT_TRUE(out == c.expected);
    EXPECT_EQ(model.confirm, std::nullopt);
    EXPECT_EQ(model.focus, std::nullopt);
    EXPECT_EQ(model.profiles.list().size(), 1u);
  }

  ModelOn made;
  Model& model = made.model;
  with_profiles(model, {user_profile("a"), user_profile("b")});
  // The question says "A" while the profile is called "a": the lookup ignores case here too. The
  // effect must carry the list as it is after the deletion, with only "b" left.
  model.confirm = Confirm{confirm_kind::DeleteProfile{"A"}, {}};
  const Effects out = model.update(msg::Confirm{1});
  ASSERT_EQ(model.profiles.list().size(), 1u);
  EXPECT_EQ(model.profiles.list()[0].name, "b");
  EXPECT_TRUE(out == Effects{effect::SaveProfiles{model.profiles}});

  // With nothing asked only the focus goes.
  model.focus = Ctl(CtlKind::Table);
  // The answer above used up the question, so a second go finds none. It must not delete or send
  // anything again.
  EXPECT_TRUE(model.update(msg::Confirm{1}).empty());
  EXPECT_EQ(model.focus, std::nullopt);
}

TEST(ModelDialogsFocus, AnInputTakesTheKeyboard) {
  struct Case {
    const char* name;
    std::optional<Ctl> ctl;
    Effects expected;
  };
  // Only a text input needs the window to move the keyboard, which is what the Focus effect asks
  // for. The number 42 matches no field, so no effect is sent, but model.focus still takes the
  // control as given.
  const Case cases[] = {
      {"a text input", Ctl::input(Field::WizardPassword), {effect::Focus{Field::WizardPassword}}},
      {"a button", Ctl(CtlKind::ProfileNew), {}},
      {"none", std::nullopt, {}},
      {"an input the window does not have", Ctl(CtlKind::Input, 42), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    // The focus starts somewhere else, so the case with std::nullopt shows that it is really
    // cleared and was not empty from the start.
    model.focus = Ctl(CtlKind::Table);
    const Effects out = model.update(msg::Focus{c.ctl});
    EXPECT_TRUE(out == c.expected);
    EXPECT_EQ(model.focus, c.ctl);
  }
}

// ---------------------------------------------------------------------------------------------
// Escape

// One thing Escape can close: how to open it and whether it is still open.
struct Layer {
  const char* name;
  std::function<void(Model&)> open;
  std::function<bool(const Model&)> is_open;
};

// The order of this list is the order in which Escape closes things, the first entry being the
// topmost. The pair test derives its expectations from it, so a new layer has to be inserted at
// the place that matches its precedence in the model.
std::vector<Layer> layers_in_order() {
  return {
      {"collision", [](Model& m) { m.collision = CollisionAsk{"a", 0, 1, false}; },
       [](const Model& m) { return m.collision.has_value(); }},
      {"confirm", [](Model& m) { m.confirm = Confirm{confirm_kind::Job{2}, {}}; },
       [](const Model& m) { return m.confirm.has_value(); }},
      {"master", [](Model& m) { m.master = form_with("typed", "", "", false, false); },
       [](const Model& m) { return m.master.has_value(); }},
      {"summary", [](Model& m) { m.summary = 1; }, [](const Model& m) { return m.summary.has_value(); }},
      {"picker",
       [](Model& m) { m.picker = app::picker::Picker::create(m.probe(), app::picker::Mode::Files, "/home/u"); },
       [](const Model& m) { return m.picker.has_value(); }},
      {"news",
       [](Model& m) {
         m.news = app::model::NewsDialog{"0.3.3", {}, true};
         m.news_request = news_req::Dialog{};
       },
       [](const Model& m) { return m.news.has_value(); }},
      {"palette", [](Model& m) { m.palette = "x"; }, [](const Model& m) { return m.palette.has_value(); }},
      {"volume size", [](Model& m) { m.volume_dialog = true; }, [](const Model& m) { return m.volume_dialog; }},
      {"settings", [](Model& m) { m.settings_open = true; }, [](const Model& m) { return m.settings_open; }},
      {"wizard's profile name",
       [](Model& m) {
         // When the wizard is already open below, the name input is added to it and does not
         // replace it. Opened on its own, this layer has to create the wizard first, since the
         // name lives inside it.
         if (!m.wizard) m.wizard = app::Wizard::create(m.registry, m.probe(), {}, {});
         m.wizard->profile_name = "n";
         m.wizard->profile_error = "profile.full";
       },
       [](const Model& m) { return m.wizard && m.wizard->profile_name.has_value(); }},
      {"wizard",
       [](Model& m) {
         if (!m.wizard) m.wizard = app::Wizard::create(m.registry, m.probe(), {}, {});
       },
       [](const Model& m) { return m.wizard.has_value(); }},
      {"first run", [](Model& m) { m.first_run = true; }, [](const Model& m) { return m.first_run; }},
      {"search",
       [](Model& m) {
         // The archive needs a row that matches the query "a". The layer counts as open while the
         // query is not empty; the archive itself stays when the search is closed.
         m.archive = listed_view("/x/a.kstx", {{"a.txt", "file", 1, 1, std::nullopt, true}});
         m.archive->browser.set_query("a");
       },
       [](const Model& m) { return m.archive && !m.archive->browser.query().empty(); }},
  };
}

TEST(ModelDialogsDismiss, ClosesTheTopmostOfEveryPair) {
  const std::vector<Layer> layers = layers_in_order();
  // Takes each pair once, with the earlier layer as the topmost: thirteen layers give 78 pairs.
  // Each pair gets a new model, so nothing left open by one can affect the next.
  for (std::size_t top = 0; top < layers.size(); ++top) {
    for (std::size_t below = top + 1; below < layers.size(); ++below) {
      SCOPED_TRACE(std::string(layers[top].name) + " over " + layers[below].name);
      ModelOn made;
      Model& model = made.model;
      // A new model starts in its first run, which is a layer as well. It is switched off so that
      // only the two layers under test are open; the first-run layer switches it on again when it
      // is one of the pair.
      model.first_run = false;
      // The lower layer is opened first, so that the wizard is already there when its name input
      // is put on top of it.
      layers[below].open(model);
      layers[top].open(model);
      model.focus = Ctl(CtlKind::DialogClose);
      const Effects out = model.update(msg::Dismiss{});
      EXPECT_FALSE(layers[top].is_open(model));
      // The wizard's name input closes alone: the wizard under it stays.
      EXPECT_TRUE(layers[below].is_open(model));
      EXPECT_EQ(model.focus, std::nullopt);
      if (top == 0) {
        // Escape answers the collision question with Skip for this file only, so the job does not
        // wait for a choice that can no longer be made. The effects of other layers are not
        // checked in this loop; the job's confirmation is covered in the next test.
        EXPECT_TRUE(out == (Effects{effect::Collision{1, false, core_ops::CollisionChoice::Skip}}));
      }
    }
  }
}

TEST(ModelDialogsDismiss, EachLayerAlone) {
  std::vector<Step> steps;
  // Escape on a job's question sends the same effect as the answer cancel. Closing it silently
  // would leave job 2 waiting.
  steps.push_back({"the job's question hears cancel",
                   [](Model& model) {
                     model.first_run = false;
                     model.confirm = Confirm{confirm_kind::Job{2}, {}};
                   },
                   send([] { return msg::Dismiss{}; }), {effect::Confirm{2, false}}, nullptr});
  // A request made for the dialog loses its purpose when the dialog closes, so it is reset to
  // None. A Range request in the next step is not tied to the dialog and must survive the same
  // Escape.
  steps.push_back({"the news request of the dialog goes with it",
                   [](Model& model) {
                     model.first_run = false;
                     model.news = app::model::NewsDialog{"0.3.3", {}, true};
                     model.news_request = news_req::Dialog{};
                   },
                   send([] { return msg::Dismiss{}; }), {}, [](const Model& model) {
                     EXPECT_TRUE(std::holds_alternative<news_req::None>(model.news_request));
                   }});
  steps.push_back({"a pending range stays",
                   [](Model& model) {
                     model.first_run = false;
                     model.news = app::model::NewsDialog{"0.3.3", {}, true};
                     model.news_request = news_req::Range{"0.3.0", std::nullopt};
                   },
                   send([] { return msg::Dismiss{}; }), {}, [](const Model& model) {
                     EXPECT_TRUE(std::holds_alternative<news_req::Range>(model.news_request));
                   }});
  // The model is left as created, which is what puts it in the first run. The action checks the
  // effects itself, because only the last one is fixed here: it must be SaveState, and others may
  // come before it.
  steps.push_back({"the first run finishes with the choices made", nullptr,
                   [](Model& model) {
                     const Effects out = model.update(msg::Dismiss{});
                     EXPECT_FALSE(out.empty());  // the finished first run is saved
                     EXPECT_TRUE(std::holds_alternative<effect::SaveState>(out.back()));
                     return Effects{};
                   },
                   {}, [](const Model& model) {
                     EXPECT_FALSE(model.first_run);
                     EXPECT_TRUE(model.state.onboarded);
                   }});
  steps.push_back({"on the main page the search is cleared and the editor closed",
                   [](Model& model) {
                     model.first_run = false;
                     // The view decides how much one Escape does. In "simple" the editor and the
                     // search go together. In "advanced" the editor goes first and the query "a"
                     // stays, so a second Escape is needed for the search.
                     model.state.view = "simple";
                     model.profile_edit = ProfileEdit{};
                     model.archive = listed_view("/x/a.kstx", {{"a.txt", "file", 1, 1, std::nullopt, true}});
                     model.archive->browser.set_query("a");
                     // The preview already shows the row that is selected once the search is
                     // cleared, so no new preview is asked for and the expected effects stay
                     // empty. The last step covers the other case.
                     model.archive->preview = app::preview::Text{"a.txt", "a"};
                   },
                   send([] { return msg::Dismiss{}; }), {}, [](const Model& model) {
                     EXPECT_EQ(model.profile_edit, std::nullopt);
                     EXPECT_EQ(model.archive->browser.query(), "");
                   }});
  steps.push_back({"in the advanced view the open editor alone closes",
                   [](Model& model) {
                     model.first_run = false;
                     model.state.view = "advanced";
                     model.profile_edit = ProfileEdit{};
                     model.archive = listed_view("/x/a.kstx", {{"a.txt", "file", 1, 1, std::nullopt, true}});
                     model.archive->browser.set_query("a");
                     model.archive->preview = app::preview::Text{"a.txt", "a"};
                   },
                   send([] { return msg::Dismiss{}; }), {}, [](const Model& model) {
                     EXPECT_EQ(model.profile_edit, std::nullopt);
                     EXPECT_EQ(model.archive->browser.query(), "a");
                   }});
  steps.push_back({"in the advanced view without an editor the search is cleared",
                   [](Model& model) {
                     model.first_run = false;
                     model.state.view = "advanced";
                     model.archive = listed_view("/x/a.kstx", {{"a.txt", "file", 1, 1, std::nullopt, true}});
                     model.archive->browser.set_query("a");
                     model.archive->preview = app::preview::Text{"a.txt", "a"};
                   },
                   send([] { return msg::Dismiss{}; }), {},
                   [](const Model& model) { EXPECT_EQ(model.archive->browser.query(), ""); }});
  // A search that found nothing left no preview; once it is cleared the selected row shows its own.
  steps.push_back({"clearing a search previews the row selected again",
                   [](Model& model) {
                     model.first_run = false;
                     model.archive = listed_view("/x/a.kstx", {{"a.txt", "file", 1, 1, std::nullopt, true}});
                     model.archive->preview = app::preview::Text{"a.txt", "a"};
                   },
                   [](Model& model) {
                     (void)model.update(msg::Search{"nothing like it"});
                     // Checked between the two messages, because the final state alone would not
                     // show that the fruitless search dropped the preview. That loss is what makes
                     // the following Dismiss ask for a.txt again.
                     EXPECT_EQ(model.archive->preview, app::preview::Preview(app::preview::None{}));
                     return model.update(msg::Dismiss{});
                   },
                   {effect::Preview{"/x/a.kstx", "a.txt", nullptr}},
                   [](const Model& model) {
                     // The model shows Loading for the row as soon as the effect is sent, so the
                     // page is not blank until the contents arrive.
                     EXPECT_EQ(model.archive->preview, app::preview::Preview(app::preview::Loading{"a.txt"}));
                   }});
  run_steps(steps);
}

// ---------------------------------------------------------------------------------------------
// Closing the window

TEST(ModelCloseWindow, AsksFirstWhileWorkTheUserStartedRuns) {
  namespace job_state = app::jobs::job_state;
  using State = app::jobs::JobState;
  // The index is computed from the type, so this expectation stays right when alternatives are
  // added to Effect or moved.
  const auto quit = std::vector<std::size_t>{app::model::index_of<app::model::Effect, effect::Quit>()};
  struct Case {
    const char* name;
    std::vector<State> jobs;
    bool job_question;            // a job's plan waits for the user's answer
    // A plain function pointer, so only lambdas without captures fit; nullptr means that the close
    // is the only message of the case.
    Effects (*then)(Model&);      // after the close, when given
    bool quits;                   // the last message quits
    bool asked;                   // the quit question stands at the end
  };
  // Jobs that are Done or Failed do not hold the window back; Running, Queued and Paused ones do.
  // For "closing again quits", the first close puts up the question and the second takes it as
  // agreed. In the last case the job's own question is standing, so the window neither quits nor
  // asks.
  const Case cases[] = {
      {"nothing runs", {}, false, nullptr, true, false},
      {"only ended jobs", {job_state::Done{}, job_state::Failed{}}, false, nullptr, true, false},
      {"a running job asks", {job_state::Running{}}, false, nullptr, false, true},
      {"a queued job asks", {job_state::Queued{}}, false, nullptr, false, true},
      {"a paused job asks", {job_state::Paused{}}, false, nullptr, false, true},
      {"go quits", {job_state::Running{}}, false, [](Model& m) { return m.update(msg::Confirm{1}); }, true, false},
      {"cancel stays", {job_state::Running{}}, false, [](Model& m) { return m.update(msg::Confirm{0}); }, false, false},
      {"escape stays", {job_state::Running{}}, false, [](Model& m) { return m.update(msg::Dismiss{}); }, false, false},
      {"closing again quits", {job_state::Running{}}, false, [](Model& m) { return m.close_window(); }, true, false},
      {"a job's own question is answered first", {job_state::Queued{}}, true, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    for (std::size_t i = 0; i < c.jobs.size(); ++i) {
      app::jobs::Job job;
      // The ids start at 1, so the standing question confirm_kind::Job{1} belongs to the first job
      // in the list.
      job.id = i + 1;
      job.state = c.jobs[i];
      model.jobs.push_back(std::move(job));
    }
    if (c.job_question) model.confirm = Confirm{confirm_kind::Job{1}, {}};
    Effects last = model.close_window();
    // From here only the effects of the second message count. In "go quits" the close itself has
    // merely asked, and the Quit effect comes from the answer 1.
    if (c.then != nullptr) last = c.then(model);
    EXPECT_EQ(numbers_of(last), c.quits ? quit : std::vector<std::size_t>{});
    const bool asked = model.confirm && std::holds_alternative<confirm_kind::Quit>(model.confirm->kind);
    EXPECT_EQ(asked, c.asked);
    if (asked) {
      // The focus lands on cancel, so pressing Enter by habit does not end work that is still
      // running.
      EXPECT_EQ(model.focus, Ctl(CtlKind::ConfirmCancel));
      ASSERT_EQ(model.confirm->notices.size(), 1U);
      EXPECT_EQ(model.confirm->notices[0].msg_id, "ui.quit_q");
      EXPECT_FALSE(model.confirm->notices[0].text.empty());
    }
    // The job's question must not be replaced by the quit question: the job would never hear an
    // answer.
    if (c.job_question) { EXPECT_TRUE(std::holds_alternative<confirm_kind::Job>(model.confirm->kind)); }
  }
}

// ---------------------------------------------------------------------------------------------
// The list keys

TEST(ModelDialogsListKey, MovesWithinTheList) {
  struct Case {
    const char* name;
    bool history;  // the history list has the focus; otherwise the saved passwords
    std::size_t rows;
    std::size_t index;
    std::uint32_t key;
    std::size_t expected;
  };
  // The index stays within the list and does not wrap around: with three rows, Down from 2 stays
  // at 2 and Up from 0 stays at 0. End goes to the last row, 3 - 1 = 2. On an empty list it must
  // give 0, since subtracting 1 from an unsigned 0 would give a huge index.
  const Case cases[] = {
      {"down on the last row stays", true, 3, 2, kDown, 2},
      {"down moves", false, 3, 0, kDown, 1},
      {"up on the first row stays", false, 3, 0, kUp, 0},
      {"up moves", true, 3, 2, kUp, 1},
      {"home", true, 3, 2, kHome, 0},
      {"end", false, 3, 0, kEnd, 2},
      {"end on an empty list", true, 0, 0, kEnd, 0},
      {"down on an empty list", false, 0, 0, kDown, 0},
      {"another key does nothing", true, 3, 1, kLetterA, 1},
      {"enter on the saved passwords does nothing", false, 3, 1, kEnter, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    // Both lists get the same number of rows, so a key that moved the wrong one would really
    // change its index and be caught by the check on the other list.
    model.history.assign(c.rows, history_item(std::nullopt, std::nullopt));
    model.keys.view.saved.assign(c.rows, core_keys::Saved{"id", "n", 0});
    if (c.history) {
      // The focus alone decides which list the keys move. HistoryRow means the history; the cases
      // for the saved passwords leave the focus as the new model has it.
      model.focus = Ctl(CtlKind::HistoryRow);
      model.history_index = c.index;
    } else {
      model.keys_index = c.index;
    }
    Effects out;
    // list_key puts its effects into the vector passed in and returns nothing. Moving the
    // selection must send none.
    model.list_key(c.key, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(c.history ? model.history_index : model.keys_index, c.expected);
    EXPECT_EQ(c.history ? model.keys_index : model.history_index, 0u);  // the other list is untouched
    EXPECT_EQ(model.confirm, std::nullopt);
  }
}

TEST(ModelDialogsListKey, EnterOpensAndBackspaceForgets) {
  ModelOn made;
  made.files.add_file("/x/a.kstx", 10);
  Model& model = made.model;
  model.history = {history_item("/x/a.kstx", std::nullopt)};
  model.focus = Ctl(CtlKind::HistoryRow);
  Effects out;
  // Backspace has a meaning only for the saved passwords. On the history it must neither ask nor
  // remove the row, which the Enter below still needs.
  model.list_key(kBackspace, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(model.confirm, std::nullopt);
  // Enter opens the selected row, index 0 by default, through the same check of the file as the
  // history page; this is why a.kstx was added to the fake files. The effects are left in out and
  // are not looked at again.
  model.list_key(kEnter, out);
  EXPECT_TRUE(model.archive.has_value());

  key_file(model, false, true);
  model.focus.reset();  // no focus: the saved passwords
  // Backspace does not forget at once; it puts up the same question as KeyForget. keys_index is
  // still 0, so the question is about the first entry, "id1".
  model.list_key(kBackspace, out);
  ASSERT_TRUE(model.confirm);
  EXPECT_EQ(std::get<confirm_kind::ForgetKey>(model.confirm->kind).key_id, "id1");
}

}  // namespace
}  // namespace model_dialogs_test
