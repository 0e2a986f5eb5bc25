// Opening archives and the window model's read-only questions.

#include "app/model/model.hpp"

#include "app/model/test_support.hpp"
#include "app/services/first_run.hpp"
#include "core-format/fixed.hpp"
#include "core-keys/keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace model_open_test {
namespace {

namespace fs = std::filesystem;
using app::AppState;
using app::model::ArchiveView;
using app::model::Ctl;
using app::model::CtlKind;
using app::model::Effects;
using app::model::Field;
using app::model::Model;
using app::model::SharedPassword;
using app::model::testing::first_start;
using app::model::testing::listed_view;
using app::model::testing::ModelOn;
using app::model::testing::numbers_of;
using app::model::testing::portable_registry;
using app::model::testing::run_steps;
using app::model::testing::send;
using app::model::testing::Step;
namespace effect = app::model::effect;
namespace msg = app::model::msg;
namespace archive_status = app::model::archive_status;
namespace after_listing = app::model::after_listing;
namespace job_state = app::jobs::job_state;

// The id given to the locked file. key_text() derives the expected key id from these same bytes,
// so the two cannot drift apart.
constexpr app::probe::ArchiveId kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The made-up files: a plain archive, an encrypted one with an id, an encrypted one without,
// a folder named like an archive and a text file.
void some_files(app::probe::Fake& files) {
  // Needs no password, so opening it takes the branch that lists at once. The size is read back
  // through stat() in the first step.
  files.add_file("/x/plain.kstx", 4096);
  // Both fields matter: needs_password leads open_archive into its locked branch, and the id gives
  // that branch a key to look up and keeps unknown_or_hidden false.
  auto& locked = files.add_file("/x/locked.kstx", 8192);
  locked.needs_password = true;
  locked.archive_id = kKey;
  // It has neither an archive id nor a foreign format, so there is nothing to look up and the view
  // counts as unknown or hidden.
  files.add_file("/x/noid.zip", 10).needs_password = true;
  // stat() finds it but not as a regular file, so a drop must not open it, whatever its name says.
  files.add_folder("/x/folder.zip");
  // Neither the extension nor these first bytes mark an archive, so a drop of it goes to the
  // wizard.
  files.add_file("/x/notes.txt", 3).head = {'h', 'i', '!'};
}

// Uses the same hex_id() call as open_archive. The static keeps the returned reference valid and
// the text is made once.
const std::string& key_text() {
  static const std::string text = core_keys::hex_id(kKey);
  return text;
}

// Makes the action of a step. It calls open_archive directly instead of sending a message, so the
// effects compared are those of opening alone. Path and follow-up are captured by value because
// the action runs after this function has returned.
std::function<Effects(Model&)> opening(fs::path path, app::model::AfterListing after = after_listing::None{}) {
  return [path = std::move(path), after = std::move(after)](Model& model) {
    Effects out;
    model.open_archive(path, after, out);
    return out;
  };
}

// Makes a check of the status and the focus after a step. It copies both expected values, as it
// runs later. ASSERT_TRUE needs a function returning void and leaves only this lambda, not the
// test around it.
std::function<void(const Model&)> status_is(std::size_t index, std::optional<Ctl> focus) {
  return [=](const Model& model) {
    ASSERT_TRUE(model.archive);
    EXPECT_EQ(model.archive->status.index(), index);
    EXPECT_EQ(model.focus, focus);
  };
}

// Positions of the alternatives in the archive's status variant. They must follow the order in
// which the variant declares them: put a new status in front and both numbers have to change.
constexpr std::size_t kLoading = 0;
constexpr std::size_t kLocked = 1;

// ---------------------------------------------------------------------------------------------
// Opening

TEST(ModelOpen, ListsLooksUpOrLocksByWhatTheArchiveNeeds) {
  // Makes a setup that fills in the store's view as if it had arrived. open_archive looks a
  // password up when the kind is Off or when the ids hold the archive's key id.
  const auto store = [](core_keys::StoreKind kind, std::vector<std::string> ids) {
    return [kind, ids](Model& model) {
      model.keys.view.kind = kind;
      model.keys.view.ids = ids;
    };
  };
  // Opening with a locked result sets this focus in the model and also sends a Focus effect; the
  // locked steps check both.
  const Ctl password_input = Ctl::input(Field::ArchivePassword);
  std::vector<Step> steps;
  // No password is needed, so the listing is requested with a null password and no input gets the
  // focus.
  steps.push_back({"a plain archive is listed at once", nullptr, opening("/x/plain.kstx"),
                   {effect::ClearPreview{}, effect::List{"/x/plain.kstx", nullptr}}, [&](const Model& model) {
                     status_is(kLoading, std::nullopt)(model);
                     EXPECT_EQ(model.archive->size, 4096u);
                     // The key id is filled only in the branch for files that need a password.
                     EXPECT_EQ(model.archive->key_id, std::nullopt);
                   }});
  // Without a setup the store's kind is still Off, which means not known yet. The lookup is then
  // tried without checking the ids.
  steps.push_back({"before the store is known its password is looked up", nullptr, opening("/x/locked.kstx"),
                   {effect::ClearPreview{}, effect::KeysGet{"/x/locked.kstx", key_text()}}, [&](const Model& model) {
                     // The status is Loading although no listing was requested: the answer of the
                     // store comes first.
                     status_is(kLoading, std::nullopt)(model);
                     EXPECT_EQ(model.archive->key_id, key_text());
                   }});
  // The kind is no longer Off, so only the id list decides. The entry "ff" is a key of something
  // else and shows that the whole list is searched.
  steps.push_back({"a store that holds it is asked", store(core_keys::StoreKind::Os, {"ff", key_text()}),
                   opening("/x/locked.kstx"), {effect::ClearPreview{}, effect::KeysGet{"/x/locked.kstx", key_text()}},
                   status_is(kLoading, std::nullopt)});
  // Kind known and id absent: asking the store would be pointless, so the user is asked at once.
  steps.push_back({"a store without it is not asked", store(core_keys::StoreKind::File, {"ff"}),
                   opening("/x/locked.kstx"), {effect::ClearPreview{}, effect::Focus{Field::ArchivePassword}},
                   [&](const Model& model) {
                     status_is(kLocked, password_input)(model);
                     // Locked{false}: no password has been tried yet, so none can be called wrong.
                     EXPECT_FALSE(std::get<archive_status::Locked>(model.archive->status).wrong);
                     EXPECT_FALSE(model.archive->unknown_or_hidden) << "its header says it is an archive";
                   }});
  // Random bytes named .zip: no header, no signature; the field stays (a hidden archive looks
  // just like that), and the card says it may be no archive at all.
  steps.push_back({"a file of no known kind is locked as maybe hidden", nullptr, opening("/x/noid.zip"),
                   {effect::ClearPreview{}, effect::Focus{Field::ArchivePassword}}, [&](const Model& model) {
                     // Without an archive id key_id stays empty, and that alone rules out the
                     // lookup, even with the store's kind still Off.
                     status_is(kLocked, password_input)(model);
                     EXPECT_TRUE(model.archive->unknown_or_hidden);
                   }});
  // stat() finds nothing, so the size falls back to 0 and the listing is requested all the same.
  // Opening itself reports no error; that is left to the result of the listing.
  steps.push_back({"a path that cannot be read is still opened", nullptr, opening("/x/gone.kstx"),
                   {effect::ClearPreview{}, effect::List{"/x/gone.kstx", nullptr}}, [](const Model& model) {
                     EXPECT_EQ(model.archive->size, 0u);
                   }});
  // Fills everything the earlier view could leak into the next one: rows, a typed password and an
  // error. The file opened is a locked one, so no listing could replace the rows afterwards.
  steps.push_back({"the view before is dropped with its typed password and the error is cleared",
                   [](Model& model) {
                     model.archive = listed_view("/x/plain.kstx", {{"a", "file", 1, 1, std::nullopt, true}});
                     model.archive->password_text = app::model::SecretText("typed");
                     model.open_error = "earlier";
                   },
                   opening("/x/noid.zip", after_listing::Extract{{"a"}}),
                   {effect::ClearPreview{}, effect::Focus{Field::ArchivePassword}}, [](const Model& model) {
                     EXPECT_EQ(model.archive->path, fs::path("/x/noid.zip"));
                     EXPECT_TRUE(model.archive->password_text.empty());
                     // One node is the bare root of a new tree; the row "a" of the earlier listing
                     // is gone.
                     EXPECT_EQ(model.archive->browser.tree().nodes().size(), 1u);
                     // The follow-up must survive the locked state, since the entries can be
                     // extracted only after a password was given and the listing came.
                     EXPECT_EQ(std::get<after_listing::Extract>(model.archive->after_listing).entries,
                               std::vector<std::string>{"a"});
                     EXPECT_EQ(model.open_error, std::nullopt);
                   }});
  // The advanced view is told by the state's view differing from the first entry of the configured
  // order. Opening then resets the page, here from 3 to 0.
  steps.push_back({"the advanced view goes to the archive page",
                   [](Model& model) {
                     model.state.view = "advanced";
                     model.page = 3;
                   },
                   opening("/x/plain.kstx"), {effect::ClearPreview{}, effect::List{"/x/plain.kstx", nullptr}},
                   [](const Model& model) { EXPECT_EQ(model.page, 0u); }});
  // The same start page without the change of view: the reset must not happen here, so 3 stays.
  steps.push_back({"the simple view keeps its page", [](Model& model) { model.page = 3; }, opening("/x/plain.kstx"),
                   {effect::ClearPreview{}, effect::List{"/x/plain.kstx", nullptr}},
                   [](const Model& model) { EXPECT_EQ(model.page, 3u); }});
  // The index counts from 0, so 1 picks the second path.
  steps.push_back({"a recent archive opens", [](Model& model) { model.state.recent = {"/x/a.kstx", "/x/plain.kstx"}; },
                   send([] { return msg::OpenRecent{1}; }),
                   {effect::ClearPreview{}, effect::List{"/x/plain.kstx", nullptr}}, nullptr});
  // With one entry, index 1 equals the size and the handler returns before open_archive. Not even
  // ClearPreview may be sent, hence the empty effect list.
  steps.push_back({"a recent index past the list does nothing", [](Model& model) { model.state.recent = {"/x/a.kstx"}; },
                   send([] { return msg::OpenRecent{1}; }), {}, [](const Model& model) { EXPECT_FALSE(model.archive); }});
  run_steps(steps, some_files);
}

// The file has an id and the store's kind is still Off, which would lead to a lookup in the
// ordinary layout. The portable layout must skip it unless its settings allow saved passwords.
TEST(ModelOpen, PortableLayoutWithoutSavedPasswordsLocksAtOnce) {
  // The portable registry is given twice: once for the starting state and once for the model
  // itself, whose layout open_archive asks.
  ModelOn made(first_start(portable_registry()), "linux", portable_registry());
  some_files(made.files);
  Effects out;
  made.model.open_archive("/x/locked.kstx", after_listing::None{}, out);
  // The inner parentheses are needed: the preprocessor would otherwise split the macro's argument
  // at the comma inside the braces.
  EXPECT_TRUE((out == Effects{effect::ClearPreview{}, effect::Focus{Field::ArchivePassword}}));
  // The id is not even copied into the view, so nothing later can use it to reach the store.
  EXPECT_EQ(made.model.archive->key_id, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<archive_status::Locked>(made.model.archive->status));
}

// A drop opens an archive only if it is a single regular file that looks like one and no wizard is
// open. Each step below breaks one of these conditions, and the paths then become wizard sources.
TEST(ModelOpen, DroppedFilesOpenOneArchiveOrGoToTheWizard) {
  const auto dropped = [](std::vector<fs::path> paths) {
    return send([paths] { return msg::Dropped{paths}; });
  };
  // Checks the sources in their order, since drops are appended. It also checks that no archive
  // was opened on the side and that the hover mark is gone.
  const auto wizard_with = [](std::vector<fs::path> sources) {
    return [sources](const Model& model) {
      ASSERT_TRUE(model.wizard);
      std::vector<fs::path> got;
      for (const auto& source : model.wizard->sources) got.push_back(source.path);
      EXPECT_EQ(got, sources);
      EXPECT_FALSE(model.archive);
      EXPECT_FALSE(model.hover);
    };
  };
  const auto hovering = [](Model& model) { model.hover = true; };
  std::vector<Step> steps;
  // The one drop that meets every condition; no wizard may appear beside the archive.
  steps.push_back({"one archive opens", hovering, dropped({"/x/plain.kstx"}),
                   {effect::ClearPreview{}, effect::List{"/x/plain.kstx", nullptr}}, [](const Model& model) {
                     EXPECT_TRUE(model.archive);
                     EXPECT_FALSE(model.wizard || model.hover);
                   }});
  // An open wizard takes the drop even though the file would open alone. The first source was
  // never scanned, so its estimate is requested together with the new one.
  steps.push_back({"an archive dropped on the open wizard joins it",
                   [](Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/notes.txt"}, {}); },
                   dropped({"/x/plain.kstx"}), {effect::Estimate{"/x/notes.txt"}, effect::Estimate{"/x/plain.kstx"}},
                   wizard_with({"/x/notes.txt", "/x/plain.kstx"})});
  // The check for a regular file is what sends this one to the wizard: by its name alone it would
  // pass as an archive.
  steps.push_back({"a folder named like an archive starts the wizard", hovering, dropped({"/x/folder.zip"}),
                   {effect::Estimate{"/x/folder.zip"}}, [&](const Model& model) {
                     wizard_with({"/x/folder.zip"})(model);
                     EXPECT_TRUE(model.wizard->sources[0].is_dir);
                     // Creating the wizard clears the focus; adding to an existing one leaves it
                     // alone.
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  steps.push_back({"a file that is no archive starts the wizard", nullptr, dropped({"/x/notes.txt"}),
                   {effect::Estimate{"/x/notes.txt"}}, wizard_with({"/x/notes.txt"})});
  // With more than one path the handler does not look at what the files are. Both go into one
  // wizard.
  steps.push_back({"two archives at once start the wizard", nullptr, dropped({"/x/plain.kstx", "/x/noid.zip"}),
                   {effect::Estimate{"/x/plain.kstx"}, effect::Estimate{"/x/noid.zip"}},
                   wizard_with({"/x/plain.kstx", "/x/noid.zip"})});
  // The first drop creates the wizard and the other two join it. The second is an archive and
  // still joins, because by then a wizard is open.
  steps.push_back({"three files one after the other make one wizard", nullptr,
                   [](Model& model) {
                     Effects out;
                     for (const char* path : {"/x/notes.txt", "/x/plain.kstx", "/x/folder.zip"}) {
                       const Effects more = model.update(msg::Dropped{{path}});
                       // Each new source is sent once; the ones scanned already are not sent again.
                       model.wizard->set_scan(path, {});
                       // Collects the effects of all three drops, so that the list below also
                       // proves that no estimate was sent twice.
                       out.insert(out.end(), more.begin(), more.end());
                     }
                     return out;
                   },
                   {effect::Estimate{"/x/notes.txt"}, effect::Estimate{"/x/plain.kstx"}, effect::Estimate{"/x/folder.zip"}},
                   wizard_with({"/x/notes.txt", "/x/plain.kstx", "/x/folder.zip"})});
  // The hover mark is cleared before the check for an empty list; the other way round it would
  // stay on after an empty drop.
  steps.push_back({"nothing dropped only ends the hover", hovering, dropped({}), {}, [](const Model& model) {
                     EXPECT_FALSE(model.hover || model.wizard || model.archive);
                   }});
  run_steps(steps, some_files);
}

// The listing of the row tests: a folder with one file, and a file at the root.
std::vector<core_ops::ListEntry> rows_listing() {
  // The folder is listed with a trailing slash, while its node's path, as the steps below expect
  // it, is "docs" without one.
  return {{"docs/", "dir", 0, 0, std::nullopt, true},
          {"docs/readme.md", "file", 12, 12, std::nullopt, true},
          {"setup.bin", "file", 5, 5, std::nullopt, true}};
}

TEST(ModelOpen, RowsAreEnteredOpenedAndExtracted) {
  // One shared object for the whole test. Shared pointers compare by address, so an effect equal
  // to the expected one carries this very password and not a second one made from the same text.
  const SharedPassword pw =
      std::make_shared<const core_crypto::Password>(core_crypto::Password::create("pw").value());
  // The common start: a listed archive with its password. The steps that open the selection
  // without choosing a row first rely on "docs" being selected in this view.
  const auto shown = [pw](Model& model) {
    model.archive = listed_view("/x/a.kstx", rows_listing());
    model.archive->password = pw;
  };
  // Nodes: 0 the root, 1 docs, 2 docs/readme.md, 3 setup.bin.
  std::vector<Step> steps;
  // Node 1 is a folder: its path is split into pieces and the browser goes there. With no row
  // selected there is nothing to preview, so no effect is sent.
  steps.push_back({"entering a folder shows it with nothing selected", shown, send([] { return msg::EnterRow{1}; }), {},
                   [](const Model& model) {
                     EXPECT_EQ(model.archive->browser.current(), (app::tree::FolderPath{"docs"}));
                     EXPECT_EQ(model.archive->browser.selection(), std::nullopt);
                     EXPECT_EQ(model.archive->preview, app::preview::Preview(app::preview::None{}));
                   }});
  // The root is a folder whose path yields no pieces, so the target is the empty folder path,
  // which is the top.
  steps.push_back({"entering the root from a folder goes back up",
                   [&](Model& model) {
                     shown(model);
                     model.archive->browser.go_to({"docs"});
                   },
                   send([] { return msg::EnterRow{0}; }), {},
                   [](const Model& model) { EXPECT_TRUE(model.archive->browser.current().empty()); }});
  // A file is first selected and then opened through OpenSelected, which reads the selection.
  // Without the select step "docs" would be opened instead.
  steps.push_back({"entering a file opens it with the system", shown, send([] { return msg::EnterRow{3}; }),
                   {effect::OpenEntry{"/x/a.kstx", "setup.bin", pw}},
                   [](const Model& model) { EXPECT_EQ(model.archive->browser.selection(), 3u); }});
  // The tree has 4 nodes, so 99 fails the range check and nothing is selected anew. The message
  // still goes on to OpenSelected, which finds the earlier selection.
  steps.push_back({"a row past the tree opens the selection", shown, send([] { return msg::EnterRow{99}; }),
                   {effect::OpenEntry{"/x/a.kstx", "docs", pw}}, nullptr});
  // OpenSelected does not ask whether the node is a folder; going into folders is the work of
  // EnterRow alone.
  steps.push_back({"a selected folder is opened as it is", shown, send([] { return msg::OpenSelected{}; }),
                   {effect::OpenEntry{"/x/a.kstx", "docs", pw}}, nullptr});
  // selected_node() returns null without a selection, and the handler then sends nothing.
  steps.push_back({"nothing selected opens nothing",
                   [&](Model& model) {
                     shown(model);
                     model.archive->browser.select(std::nullopt);
                   },
                   send([] { return msg::OpenSelected{}; }), {}, nullptr});
  steps.push_back({"rows without an archive do nothing", nullptr, send([] { return msg::EnterRow{1}; }), {}, nullptr});
  steps.push_back({"extracting the selected row starts a job for it",
                   [&](Model& model) {
                     shown(model);
                     model.archive->browser.select(3);
                   },
                   [pw](Model& model) {
                     // The Run effect is checked field by field here and then cut off. What is
                     // returned is the rest, which the step expects to be empty, so the job is the
                     // only effect.
                     const Effects out = model.update(msg::ExtractArchive{});
                     const auto& run = std::get<effect::Run>(out.at(0));
                     EXPECT_EQ(run.spec.op, core_ops::Op::Extract);
                     EXPECT_EQ(run.spec.what.select, std::vector<std::string>{"setup.bin"});
                     EXPECT_EQ(run.spec.protect.password, pw);
                     return Effects(out.begin() + 1, out.end());
                   },
                   {}, [](const Model& model) {
                     ASSERT_EQ(model.jobs.size(), 1u);
                     // The job keeps the same entry list that its run was given.
                     EXPECT_EQ(model.jobs[0].retry, std::vector<std::string>{"setup.bin"});
                   }});
  steps.push_back({"extracting with nothing selected does nothing",
                   [&](Model& model) {
                     shown(model);
                     model.archive->browser.select(std::nullopt);
                   },
                   send([] { return msg::ExtractArchive{}; }), {},
                   [](const Model& model) { EXPECT_TRUE(model.jobs.empty()); }});
  run_steps(steps);
}

// The order of the calls matters: each one relies on the marks left in the view by those before
// it, namely the checksum text and info_asked.
TEST(ModelOpen, ChecksumIsAskedOncePerViewOnTheAdvancedArchivePage) {
  ModelOn made;
  // Only the second archive needs a file, because it goes through open_archive. The first is put
  // into the model as an already listed view.
  made.files.add_file("/x/b.kstx", 1);
  Model& model = made.model;
  model.archive = listed_view("/x/a.kstx", {});
  // The simple view shows no checksum; its actions read the description all the same.
  EXPECT_TRUE((model.update(app::model::msg::Page{0}) == Effects{effect::Info{"/x/a.kstx", nullptr}}));
  // Page 0 alone is not enough; the checksum also needs the advanced view. The description was
  // requested because the view has no foreign format.
  EXPECT_EQ(model.archive->checksum, std::nullopt);

  // The page is already 0, so the change of view alone makes the archive page visible and triggers
  // the checksum.
  Effects out = model.update(msg::View{"advanced"});
  ASSERT_EQ(numbers_of(out), (std::vector<std::size_t>{15, 2}));  // SaveState, Checksum; the description was asked
  EXPECT_TRUE(out[1] == app::model::Effect(effect::Checksum{"/x/a.kstx"}));
  // Set but empty: requested, with no answer yet. Resetting it to no value would make the next
  // visit ask again.
  EXPECT_EQ(model.archive->checksum, "");
  EXPECT_TRUE(model.update(msg::Page{1}).empty());
  // Coming back to the page sends nothing: the empty text counts as a value, and info_asked is
  // set.
  EXPECT_TRUE(model.update(msg::Page{0}).empty());
  Effects again;
  // The view is already the advanced one, so show_page saves no state either.
  model.show_page(0, again);
  EXPECT_TRUE(again.empty());

  // A new view of another archive asks again once listed.
  model.open_archive("/x/b.kstx", after_listing::None{}, out);
  // Set by hand in place of a listing event, so that the next call shows the effects of
  // want_checksum alone.
  model.archive->status = archive_status::Listed{};
  // The list still holds the effects of the view change and of the opening.
  out.clear();
  model.want_checksum(out);
  // Opening made a new view with neither mark set, and kept page 0, so both requests go out, the
  // checksum first.
  EXPECT_TRUE((out == Effects{effect::Checksum{"/x/b.kstx"}, effect::Info{"/x/b.kstx", nullptr}}));
  // A described archive is not described again.
  model.archive->checksum.reset();
  // Only the checksum was reset. The description stays out because it is present, and info_asked
  // is still set from the call above.
  model.archive->info = core_ops::InfoOut{};
  out.clear();
  model.want_checksum(out);
  EXPECT_TRUE((out == Effects{effect::Checksum{"/x/b.kstx"}}));
  // Not while it loads.
  model.archive->checksum.reset();
  // The checksum is missing again, so only the status can hold the request back.
  model.archive->status = archive_status::Loading{};
  out.clear();
  model.want_checksum(out);
  EXPECT_TRUE(out.empty());
}

// What is offered is what can run: the simple view asks for the description (joining a volume
// set, re-splitting anything but a hidden archive), and a foreign archive that fails to open is
// not offered the own format's repair.
TEST(ModelOpen, TheActionsOfferedFollowWhatTheArchiveIs) {
  ModelOn made;
  made.files.add_file("/x/set.001.kstx", 10);
  // open_archive copies this into the view's format before any listing, so it is known even when
  // the listing fails.
  made.files.add_file("/x/bad.tar.gz", 10).foreign_format = "gzip";
  Model& model = made.model;
  // A precondition: in the advanced view page 0 would request the description for that reason
  // alone, and the count below would prove nothing about the simple view.
  ASSERT_FALSE(model.advanced_view());
  Effects out;
  model.open_archive("/x/set.001.kstx", after_listing::None{}, out);
  // Assigning replaces the effects of the opening, so only those of the listing event are counted.
  out = model.update(msg::Backend{app::model::event::Listed{"/x/set.001.kstx", app::model::Listing{}}});
  // Counted instead of comparing the whole list: exactly one request matters here, whatever else
  // the event causes.
  EXPECT_EQ(std::count(out.begin(), out.end(), app::model::Effect(effect::Info{"/x/set.001.kstx", nullptr})), 1);
  // One description sets both flags: a mode of "hidden" and more than one volume.
  core_ops::InfoOut info;
  info.mode = "hidden";
  info.volumes = 3;
  (void)model.update(msg::Backend{app::model::event::Info{"/x/set.001.kstx", info}});
  const auto context = model.context();
  EXPECT_TRUE(context.multi_volume) << "join volumes is offered for a volume set";
  EXPECT_TRUE(context.hidden) << "re-split is not offered for a hidden archive";

  model.open_archive("/x/bad.tar.gz", after_listing::None{}, out);
  (void)model.update(msg::Backend{app::model::event::Listed{
      "/x/bad.tar.gz", sys::fail(app::model::Failure{"damaged", std::nullopt, core_ops::FailKind::Damaged})}});
  // Makes sure the failure really arrived; otherwise the flag below would be false simply because
  // nothing had failed.
  ASSERT_TRUE(std::holds_alternative<archive_status::Failed>(model.archive->status));
  // The failure is of the damaged kind, so only the foreign format keeps the flag off.
  EXPECT_FALSE(model.context().damaged) << "no repair for a gzip archive";
}

TEST(ModelOpen, ShowPageSwitchesToTheAdvancedViewAndFocuses) {
  // The starting state with only the view changed. SaveState carries a whole state, so any other
  // difference would fail the comparison.
  const auto advanced = [] {
    AppState state = first_start();
    state.view = "advanced";
    return state;
  };
  const auto showing = [](std::uint8_t number) {
    return [number](Model& model) {
      Effects out;
      model.show_page(number, out);
      return out;
    };
  };
  std::vector<Step> steps;
  // The view must change before the page message is handled, so SaveState comes before History.
  // The history page gets its row focus without a look at any count, unlike the saved passwords.
  steps.push_back({"from the simple view: saved, then the page's own request", nullptr, showing(2),
                   {effect::SaveState{advanced()}, effect::History{}}, [](const Model& model) {
                     EXPECT_EQ(model.page, 2u);
                     EXPECT_EQ(model.focus, Ctl(CtlKind::HistoryRow));
                   }});
  // One entry is enough for the list to take the focus. The view is advanced already, so no
  // SaveState is expected.
  steps.push_back({"saved passwords with entries focus their list",
                   [&](Model& model) {
                     model.state.view = "advanced";
                     model.keys.count = 1;
                   },
                   showing(4), {effect::KeysView{}}, [](const Model& model) { EXPECT_EQ(model.focus, Ctl(CtlKind::KeyRow)); }});
  // The count is 0, and a focus on a row would point at nothing; the page's request is sent all
  // the same.
  steps.push_back({"saved passwords without entries clear the focus",
                   [&](Model& model) { model.state.view = "advanced"; }, showing(4), {effect::KeysView{}},
                   [](const Model& model) { EXPECT_EQ(model.focus, std::nullopt); }});
  steps.push_back({"another page clears the focus", [&](Model& model) { model.state.view = "advanced"; }, showing(1), {},
                   [](const Model& model) {
                     EXPECT_EQ(model.page, 1u);
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  run_steps(steps);
}

// ---------------------------------------------------------------------------------------------
// Questions

TEST(ModelQueries, LooksLikeAnArchive) {
  ModelOn made;
  Model& model = made.model;
  // The known magic padded with zeros to 32 bytes. The file with only the first 20 of them has the
  // same magic and is still refused, so the start must also be long enough.
  std::vector<std::uint8_t> prologue(core_format::fixed::kPrologueMagic.begin(),
                                     core_format::fixed::kPrologueMagic.end());
  prologue.resize(32, 0);
  made.files.add_file("/x/full.bin", 32).head = prologue;
  made.files.add_file("/x/short.bin", 20).head = std::vector<std::uint8_t>(prologue.begin(), prologue.begin() + 20);
  // Long enough but without the magic: the counterpart of the short file.
  made.files.add_file("/x/other.bin", 32).head = std::vector<std::uint8_t>(32, 'x');
  // No extension and no own prologue, so only the detected foreign format can make this one an
  // archive.
  made.files.add_file("/x/data", 99).foreign_format = "7z";
  struct Case {
    const char* path;
    bool archive;
  };
  // The first two paths name no file. The extension is compared without regard to case, and only
  // the last one counts: ".kstx.part" ends in "part".
  const Case cases[] = {
      {"/x/unread.KSTX", true},  // no such file: the extension alone decides, nothing is read
      {"/x/unread.kstx.part", false},
      {"/x/full.bin", true},
      {"/x/short.bin", false},
      {"/x/other.bin", false},
      {"/x/data", true},
      {"/x/missing.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(model.looks_like_archive(c.path), c.archive);
  }
}

TEST(ModelQueries, LooksLikeAnArchiveByName) {
  // The question by name needs no files and changes nothing, so a const model will do.
  const ModelOn made;
  struct Case {
    const char* name;
    bool archive;
  };
  // Only the text after the last dot of the last path piece counts: "a.tar" passes while
  // "a.tar.gz" is judged by "gz", and the folder in "dir.zip/readme" is ignored. ".zip" passes
  // too, although std::filesystem::path::extension() gives nothing for such a name.
  const Case cases[] = {{"a.tar", true},   {"a.tar.gz", false}, {"a.zst", false},     {"b.ZIP", true},
                        {"c.KsTx", true},  {"d.7z", true},      {"noext", false},     {"trailing.", false},
                        {".zip", true},    {"a.xz", true},      {"a.gzip", true},     {"dir.zip/readme", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(made.model.looks_like_archive_name(c.name), c.archive);
  }
}

TEST(ModelQueries, ProfilesAndFirstRunChoices) {
  ModelOn made;
  Model& model = made.model;
  const auto& messages = model.registry.messages();
  core_ops::UserProfile photos;
  photos.name = "Photos";
  photos.mode = "normal";
  photos.volume = "none";
  ASSERT_TRUE(model.profiles.put(std::nullopt, photos, model.registry));

  // A built-in profile is shown by its message text. The next check makes sure that this is a real
  // text and not just the id handed back.
  EXPECT_EQ(model.profile_label("mail"), messages.text("profile.mail"));
  EXPECT_NE(model.profile_label("mail"), "mail");
  EXPECT_EQ(model.profile_label("Photos"), "Photos");
  // The built-in profiles come first in their configured order, and the user's own follow.
  auto ids = model.registry.defaults().profile.order;
  ids.push_back("Photos");
  EXPECT_EQ(model.profile_ids(), ids);

  EXPECT_EQ(model.first_options(0), app::model::language_choices(model.registry));
  const auto views = model.first_options(1);
  // Must be an ASSERT: the lines below index into the list.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].label, messages.text("ui.first.view_advanced"));
  EXPECT_EQ(views[1].hint, messages.text("ui.first.view_advanced_hint"));
  // Here the application writes its own menus, so "off" is offered.
  const auto cards = model.first_options(2);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[1].hint, messages.text("ui.first.integration_default_hint"));
  EXPECT_EQ(cards[2].label, messages.text("ui.first.integration_off"));
  EXPECT_EQ(ModelOn(first_start(), "macos").model.first_options(7).size(), 2u);

  const std::string hint = model.menus_hint();
  EXPECT_NE(hint.find(messages.text("app.menu_compress")), std::string::npos);
  EXPECT_NE(hint.find(messages.text("app.menu_extract")), std::string::npos);
  // The placeholder must have been replaced before the text is shown.
  EXPECT_EQ(hint.find("{product}"), std::string::npos);
}

TEST(ModelQueries, SummaryFolder) {
  // Wraps an output in a finished job, since summary_folder() reads the folder from the report of
  // a job that is done.
  const auto done = [](core_ops::Output output) {
    core_ops::Report report;
    report.output = std::move(output);
    return app::jobs::JobState(job_state::Done{std::move(report)});
  };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> summary;
    app::jobs::JobState state;
    std::optional<fs::path> folder;
  };
  // The job always has id 1, so a summary of 2 finds none. For created files the parent of the
  // first one counts: "/y/a.001.kstx" gives "/y" and "/z/b" is not looked at. "/a.kstx" gives "/",
  // while "a.kstx" has an empty parent and so no folder.
  const Case cases[] = {
      {"no summary open", std::nullopt, done(core_ops::output::Extracted{"/x/out", false, {}}), std::nullopt},
      {"a summary of a job not there", 2, done(core_ops::output::Extracted{"/x/out", false, {}}), std::nullopt},
      {"an extraction's target", 1, done(core_ops::output::Extracted{"/x/out", false, {}}), fs::path("/x/out")},
      {"the folder of the first file created", 1, done(core_ops::output::Created{{"/y/a.001.kstx", "/z/b"}, 2, 0, {}}),
       fs::path("/y")},
      {"a file at the root", 1, done(core_ops::output::Created{{"/a.kstx"}, 1, 0, {}}), fs::path("/")},
      {"a file without a folder", 1, done(core_ops::output::Created{{"a.kstx"}, 1, 0, {}}), std::nullopt},
      {"nothing created", 1, done(core_ops::output::Created{}), std::nullopt},
      {"a test", 1, done(core_ops::output::Tested{}), std::nullopt},
      {"a job that failed in planning", 1, job_state::Failed{}, std::nullopt},
      {"a job still running", 1, job_state::Running{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    app::jobs::Job job;
    job.id = 1;
    job.state = c.state;
    model.jobs.push_back(job);
    model.summary = c.summary;
    EXPECT_EQ(model.summary_folder(), c.folder);
    // The message must agree with the question: the same folder is opened, and without one nothing
    // is sent.
    const Effects out = model.update(msg::OpenFolder{});
    EXPECT_TRUE(c.folder ? out == Effects{effect::OpenPath{*c.folder}} : out.empty());
  }
}

TEST(ModelQueries, Suggestions) {
  ModelOn made;
  Model& model = made.model;
  EXPECT_EQ(model.wizard_suggestion(), std::nullopt);
  model.wizard = app::Wizard::create(model.registry, model.probe(), {}, {});
  ASSERT_EQ(model.wizard->step, app::wizard::Step::What);
  // Proves that the wizard itself has something to suggest, so the empty answer below comes from
  // the step and not from a lack of suggestions.
  ASSERT_FALSE(model.wizard->suggestions(model.registry, model.state.dismissed).empty());
  // On the first step nothing is suggested, whatever the wizard has.
  EXPECT_EQ(model.wizard_suggestion(), std::nullopt);
  EXPECT_EQ(model.wizard_suggestion_volume(), std::nullopt);

  model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/big"}, {});
  // 6ULL << 30 is 6 * 1073741824 = 6442450944 bytes, which does not fit into 32 bits, hence the
  // ULL.
  model.wizard->set_scan("/x/big", app::wizard::Scan{1, 0, 6ULL << 30});
  const auto all = model.wizard->suggestions(model.registry, model.state.dismissed);
  // The test goes on to use the second suggestion, so there must be at least two.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(model.wizard_suggestion(), all.front());
  // The first hint is the password's, which chooses no volume.
  EXPECT_EQ(model.wizard_suggestion_volume(), std::nullopt);
  // Dismissals are kept by message id. With the first one dismissed the second moves up, and that
  // one does choose a volume.
  model.state.dismissed.insert(std::string(all.front().msg_id));
  ASSERT_EQ(model.wizard_suggestion(), all[1]);
  EXPECT_EQ(model.wizard_suggestion_volume(), app::Wizard::suggested_volume(all[1], model.registry, model.registry.messages()));
  // Without this check the comparison above would also hold if both sides were empty.
  EXPECT_NE(model.wizard_suggestion_volume(), std::nullopt);
}

TEST(ModelQueries, ArchiveSuggestion) {
  const auto plain_info = [] {
    core_ops::InfoOut info;
    info.encrypted = false;
    return info;
  };
  struct Case {
    const char* name;
    std::function<void(Model&)> change;
    bool suggested;
  };
  // The first case meets every condition and gets the suggestion. Each other case changes exactly
  // one thing, so a failure names the condition that is no longer kept.
  const Case cases[] = {
      {"a plain own archive in the advanced view", nullptr, true},
      {"the simple view", [](Model& model) { model.state.view = "simple"; }, false},
      {"dismissed", [](Model& model) { model.state.dismissed.insert("ui.advanced.suggest_password"); }, false},
      {"no archive", [](Model& model) { model.archive.reset(); }, false},
      {"still loading", [](Model& model) { model.archive->status = archive_status::Loading{}; }, false},
      {"a foreign archive", [](Model& model) { model.archive->format = "zip"; }, false},
      {"not described yet", [](Model& model) { model.archive->info.reset(); }, false},
      {"encrypted", [](Model& model) { model.archive->info->encrypted = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    model.state.view = "advanced";
    model.archive = listed_view("/x/a.kstx", {});
    model.archive->info = plain_info();
    // The first case has no change, and calling an empty std::function would throw.
    if (c.change) c.change(model);
    EXPECT_EQ(model.archive_suggestion(), c.suggested);
  }
}

TEST(ModelQueries, ArchiveViewName) {
  struct Case {
    std::string path;
    std::string name;
  };
  // A trailing slash does not hide the name, and a path without a last piece gives an empty one.
  // The byte 0xFF is never valid in UTF-8 and becomes U+FFFD, encoded as EF BF BD, so the name can
  // be shown as text.
  const Case cases[] = {
      {"/x/a.kstx", "a.kstx"}, {"/x/a.kstx/", "a.kstx"}, {"a.kstx", "a.kstx"},
      {"/", ""},               {"", ""},                  {"/x/bad\xff.zip", "bad\xEF\xBF\xBD.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ArchiveView view;
    view.path = c.path;
    EXPECT_EQ(view.name(), c.name);
  }
}

}  // namespace
}  // namespace model_open_test
