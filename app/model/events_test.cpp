// The backend's answers in the window model, and the jobs the model starts.

#include "app/model/model.hpp"

#include "app/model/test_support.hpp"
#include "core-keys/keys.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace model_events_test {
namespace {

namespace fs = std::filesystem;
using app::AppState;
using app::model::ArchiveView;
using app::model::Ctl;
using app::model::CtlKind;
using app::model::Effects;
using app::model::Failure;
using app::model::Field;
using app::model::Model;
using app::model::Msg;
using app::model::SharedPassword;
using app::model::testing::dump;
using app::model::testing::first_start;
using app::model::testing::listed_view;
using app::model::testing::ModelOn;
using app::model::testing::numbers_of;
using app::model::testing::run_steps;
using app::model::testing::send;
using app::model::testing::Step;
namespace effect = app::model::effect;
namespace event = app::model::event;
namespace msg = app::model::msg;
namespace job_event = app::model::job_event;
namespace job_state = app::jobs::job_state;
namespace archive_status = app::model::archive_status;
namespace after_listing = app::model::after_listing;
namespace health = app::model::health;
namespace saved_password = app::model::saved_password;

// Sixteen distinct bytes, so a swapped or dropped byte shows in the text form. The first two need
// hex letters and the rest are below 0x10, which needs a padding zero: 0xab, 0xcd, 1 becomes
// "abcd01", and the whole id becomes 32 lower-case digits.
constexpr app::probe::ArchiveId kId = {0xab, 0xcd, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
// Unsigned and 64 bits wide, so products such as 600 * kMiB are worked out in the type of the
// sizes they are compared with. One unit is 1,048,576 bytes.
constexpr std::uint64_t kMiB = 1ULL << 20;

// Each call makes a new object, and shared pointers compare by address, not by text. A test that
// expects a password back must therefore keep one pointer and use it both as the input and in the
// expectation. The value() call throws if the text is refused, which ends the test as failed.
SharedPassword password_of(std::string_view text) {
  return std::make_shared<const core_crypto::Password>(core_crypto::Password::create(text).value());
}

// Wraps an answer in the message that update() takes. The event is taken by value and moved on, so
// a caller can pass a temporary or a different event type and let the conversion to the variant
// happen here.
Msg backend(app::model::BackendEvent event) { return msg::Backend{std::move(event)}; }

// The id picks the job the event is meant for. Jobs are numbered from 1 in the order they are
// queued, so a test with a single job speaks to id 1, while its place in model.jobs is index 0.
Msg job_says(std::uint64_t id, app::model::JobEvent what) { return backend(event::Job{id, std::move(what)}); }

// A listing of one file without a preview kind (so selecting it asks nothing) and a folder.
app::model::Listing small_listing(std::optional<std::string> format = std::nullopt) {
  // The order of the two entries matters. An empty tree already has one node, so docs becomes row
  // 1 and notes row 2, and the tests select rows by these numbers. Without a format the archive
  // counts as the program's own; passing "zip" makes it a foreign one.
  return {{{"docs/", "dir", 0, 0, std::nullopt, true}, {"notes", "file", 5, 5, std::nullopt, true}}, std::move(format)};
}

Msg listed(fs::path archive, app::model::Listing listing = small_listing()) {
  return backend(event::Listed{std::move(archive), std::move(listing)});
}

// The failure takes the place of the listing inside the same Listed event, so success and failure
// travel the same path through update(). The kind decides what follows: WrongPassword leads to a
// locked view, while Damaged leads to a failed one.
Msg listing_failed(fs::path archive, core_ops::FailKind kind) {
  return backend(event::Listed{std::move(archive), sys::fail(Failure{"не вийшло", std::nullopt, kind})});
}

// A blocking issue of the sort a PlanFailed event carries. The notice texts are fillers; the tests
// vary the kind, since a missing password is treated differently from, say, a lack of space.
core_ops::plan::SpecIssue fatal(core_ops::FailKind kind) {
  return {core_ops::plan::IssueLevel::Block, kind, core_ops::Notice{core_log::LogLevel::Fatal, "x", "x", std::nullopt}};
}

// Fields not set here keep the defaults of a fresh Report. The output defaults to an empty one,
// which suits operations whose follow-up does not depend on what they produced, such as Undo and
// Repair.
core_ops::Report report_of(core_ops::Op op, core_ops::ReportStatus status, core_ops::Output output = {}) {
  core_ops::Report report;
  report.op = op;
  report.status = std::move(status);
  report.output = std::move(output);
  return report;
}

// A run that failed still reports through Finished, with this status inside the report. That is a
// different route from PlanFailed, which ends a job before it has run.
core_ops::ReportStatus failed_with(core_ops::FailKind kind) {
  return core_ops::status::Failed{core_ops::Notice{core_log::LogLevel::Fatal, "x", "x", std::nullopt}, kind};
}

// SaveState carries the complete application state and is compared as a whole, so the expected
// value starts from the same first-start state and changes just the recent list. A test that also
// sets the view must set it in the expected state too.
AppState with_recent(std::vector<std::string> recent) {
  AppState state = first_start();
  state.recent = std::move(recent);
  return state;
}

// The archive view of a listed archive at /x/a.kstx, opened with the password.
void listed_archive(Model& model, SharedPassword password = nullptr) {
  // The view is built directly instead of through open_archive, so no effects are produced and no
  // recent entry is added. A null password means the archive was opened without one, and the
  // expected effects then carry nullptr as well.
  model.archive = listed_view("/x/a.kstx", small_listing().entries);
  model.archive->password = std::move(password);
}

// A job in the list, as the queue step leaves it.
app::jobs::Job& add_job(Model& model, core_ops::Op op, fs::path path) {
  // The bare spec is enough because these jobs are never carried out: the effects that would start
  // them are dropped. Tests then feed the job's events by hand. The returned reference lets the
  // caller set fields such as retry on the queued job.
  core_ops::OpSpec spec;
  spec.op = op;
  Effects ignored;
  return model.queue_job(std::move(spec), std::move(path), ignored);
}

// Throws on the wrong alternative, which the test framework reports as a failure of the test
// instead of reading a value that is not there. The result refers into the variant passed in, so
// that variant must outlive the use of the reference.
template <class T>
const T& as(const auto& variant) {
  const T* found = std::get_if<T>(&variant);
  if (found == nullptr) throw std::runtime_error("another alternative");
  return *found;
}

// ---------------------------------------------------------------------------------------------
// Scripted sequences

TEST(ModelEventsSequence, SavedPasswordListsThenTestsWithoutSavingAgain) {
  ModelOn made;
  // Exactly 512 MiB is the largest size still tested right after listing, which the Test effect
  // further down confirms. One byte more and the test is left out, as the step with 512 * kMiB + 1
  // shows.
  auto& file = made.files.add_file("/x/a.kstx", 512 * kMiB);
  file.needs_password = true;
  file.archive_id = kId;
  Model& model = made.model;
  const std::string key = core_keys::hex_id(kId);
  EXPECT_EQ(key, "abcd0102030405060708090a0b0c0d0e");

  Effects out;
  model.open_archive("/x/a.kstx", after_listing::None{}, out);
  // No List effect yet: the file needs a password, so the store is asked for one under the
  // archive's id first, and listing waits for that answer. The inner parentheses are needed
  // because the macro would otherwise split the braced list at its commas.
  EXPECT_TRUE((out == Effects{effect::ClearPreview{}, effect::KeysGet{"/x/a.kstx", key}}));
  EXPECT_TRUE(std::holds_alternative<archive_status::Loading>(model.archive->status));

  const SharedPassword saved = password_of("saved");
  // The answer supplies the missing password, so the listing starts now. The from_store mark set
  // here is what later stops the same password from being written back to the store.
  out = model.update(backend(event::SavedPassword{"/x/a.kstx", saved_password::Saved{saved}}));
  EXPECT_TRUE((out == Effects{effect::List{"/x/a.kstx", saved}}));
  EXPECT_TRUE(model.archive->from_store);

  // Remember was never ticked and the password came from the store: nothing is saved.
  model.archive->remember = true;
  // The expected list fixes the order as well: the recent list is saved first, then the test
  // starts, then the description is fetched. A KeysPut would have come before SaveState, so its
  // absence shows that nothing was stored although remember was set.
  out = model.update(listed("/x/a.kstx"));
  EXPECT_TRUE((out == Effects{effect::SaveState{with_recent({"/x/a.kstx"})}, effect::Test{"/x/a.kstx", saved},
                              effect::Info{"/x/a.kstx", saved}}))
      << ::testing::PrintToString(numbers_of(out));
  EXPECT_TRUE(std::holds_alternative<archive_status::Listed>(model.archive->status));
  EXPECT_TRUE((std::holds_alternative<health::Testing>(model.archive->health)));
  EXPECT_FALSE(model.archive->remember);
  // Row 1 is the first entry in the tree after the node that an empty tree already has. Being a
  // folder, it asks for no preview, which is why the effects above hold none.
  EXPECT_EQ(model.archive->browser.selection(), std::optional<std::size_t>(1));  // the folder docs first
}

TEST(ModelEventsSequence, TypedPasswordWithRememberIsSavedOnceListed) {
  const SharedPassword typed = password_of("typed");
  const std::string key = core_keys::hex_id(kId);
  // Builds the setup of a step from the state of the store. The inner function copies what it
  // uses, because the outer call and its parameters are gone by the time run_steps calls it. The
  // archive has a password, a ticked remember box and the loading state's missing entries, as just
  // before its listing arrives.
  const auto typed_and_ticked = [typed, key](core_keys::StoreKind kind, bool locked, bool has_master,
                                             bool from_store) {
    return [=](Model& model) {
      model.keys.view.kind = kind;
      model.keys.view.locked = locked;
      model.keys.view.has_master = has_master;
      model.archive = ArchiveView{};
      model.archive->path = "/x/a.kstx";
      // 600 MiB is above the 512 MiB limit, so no Test effect appears in the expectations and the
      // steps can concentrate on where the password goes.
      model.archive->size = 600 * kMiB;  // too large for the test at once
      model.archive->key_id = key;
      model.archive->password = typed;
      model.archive->remember = true;
      model.archive->from_store = from_store;
    };
  };
  const auto unticked = [](const Model& model) { EXPECT_FALSE(model.archive->remember); };
  // When the store cannot take the password yet, the save is put off and not lost: the master form
  // keeps the key, the file name and the password in its after field, to be carried out once the
  // form succeeds. Remember is unticked even so, because the pending save now lives in the form.
  const auto master_form = [typed, key](bool setup) {
    return [=](const Model& model) {
      EXPECT_FALSE(model.archive->remember);
      ASSERT_TRUE(model.master);
      EXPECT_EQ(model.master->setup, setup);
      EXPECT_FALSE(model.master->change || model.master->busy);
      EXPECT_TRUE((model.master->after == app::model::MasterAfter(app::model::master_after::Save{key, "a.kstx", typed})));
      EXPECT_EQ(model.focus, Ctl::input(Field::Master));
    };
  };
  // The state to be saved is the same in all five steps, since what happens to the password does
  // not affect the recent list.
  const auto saved_state = effect::SaveState{with_recent({"/x/a.kstx"})};
  // Its description is asked for once listed: the actions offered for it read it.
  const auto described = effect::Info{"/x/a.kstx", typed};
  // A step gives its name, its setup, the action, the effects expected in order, and a check of
  // the model afterwards; nullptr stands where there is no setup or check. Steps that share a list
  // must not depend on each other, as job ids and recent lists are written for a model that starts
  // anew.
  std::vector<Step> steps;
  // The password goes first, before the state is saved and the description is asked for. The key
  // is the archive's id in hex and the name stored beside it is the file name without its folder,
  // so "/x/a.kstx" is kept as "a.kstx".
  steps.push_back({"the system's store takes it at once", typed_and_ticked(core_keys::StoreKind::Os, false, true, false),
                   send([] { return listed("/x/a.kstx"); }), {effect::KeysPut{key, "a.kstx", typed}, saved_state, described},
                   unticked});
  steps.push_back({"an unlocked key file takes it at once",
                   typed_and_ticked(core_keys::StoreKind::File, false, true, false),
                   send([] { return listed("/x/a.kstx"); }), {effect::KeysPut{key, "a.kstx", typed}, saved_state, described},
                   unticked});
  // Focus takes the place of KeysPut in the list: the write cannot happen before the user has
  // unlocked the file. With a master password present, the form opens with setup false and asks
  // for the existing one.
  steps.push_back({"a locked key file asks for its master password first",
                   typed_and_ticked(core_keys::StoreKind::File, true, true, false),
                   send([] { return listed("/x/a.kstx"); }), {effect::Focus{Field::Master}, saved_state, described},
                   master_form(false)});
  // Locked is true here as well, so has_master alone makes the difference: without one the form
  // opens with setup true and has the user choose a new master password.
  steps.push_back({"a key file without a master password sets one up",
                   typed_and_ticked(core_keys::StoreKind::File, true, false, false),
                   send([] { return listed("/x/a.kstx"); }), {effect::Focus{Field::Master}, saved_state, described},
                   master_form(true)});
  // Kind, lock and master password match the first step exactly; from_store is the one difference,
  // and it is enough to drop KeysPut. Writing the password again would only repeat what the store
  // already holds.
  steps.push_back({"a password from the store is not saved again",
                   typed_and_ticked(core_keys::StoreKind::Os, false, true, true), send([] { return listed("/x/a.kstx"); }),
                   {saved_state, described}, unticked});
  run_steps(steps);
}

// A remembered password that the store could not keep is reported where the user is (the archive
// stays open), once; a later note of the saved-passwords page alone is not.
TEST(ModelEventsSequence, ARememberedPasswordTheStoreRefusedIsReported) {
  // The note is what the store's view brings along, and shown is what the open archive's view
  // should report. They are separate because a note reaches keys_message in any case here, but
  // open_error only when it answers a save.
  struct Case {
    const char* name;
    std::optional<std::string> note;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"kept", std::nullopt, std::nullopt},
      {"refused", "Saving passwords isn't available", "Saving passwords isn't available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    model.keys.view.kind = core_keys::StoreKind::Os;
    model.archive = ArchiveView{};
    model.archive->path = "/x/a.kstx";
    model.archive->size = 600 * kMiB;
    model.archive->key_id = core_keys::hex_id(kId);
    model.archive->password = password_of("typed");
    model.archive->remember = true;
    (void)model.update(listed("/x/a.kstx"));
    (void)model.update(backend(event::KeysView{core_keys::View{}, c.note}));
    // The first view after the listing counts as the answer to the save that the listing started.
    // In the refused case both fields get the text: open_error for the archive the user is looking
    // at, keys_message for the saved-passwords page.
    EXPECT_EQ(model.open_error, c.shown);
    EXPECT_EQ(model.keys_message, c.note);
    // Cleared so that a second report could be noticed. In the kept case this also shows that an
    // answer without a note ends the wait: the later note must not be taken for a belated answer
    // to the save.
    model.open_error.reset();
    (void)model.update(backend(event::KeysView{core_keys::View{}, "later note"}));
    EXPECT_EQ(model.open_error, std::nullopt) << "only the answer to the save is reported";
  }
}

TEST(ModelEventsSequence, WrongPasswordLocksTheArchiveAgain) {
  ModelOn made;
  Model& model = made.model;
  listed_archive(model, password_of("wrong"));
  // A listed view turned back to loading stands for a listing that is still on its way. The wrong
  // password and the from_store mark are set so that the test can see both being dropped.
  model.archive->status = archive_status::Loading{};
  model.archive->from_store = true;
  const Effects out = model.update(listing_failed("/x/a.kstx", core_ops::FailKind::WrongPassword));
  EXPECT_TRUE((out == Effects{effect::Focus{Field::ArchivePassword}}));
  EXPECT_TRUE(as<archive_status::Locked>(model.archive->status).wrong);
  EXPECT_EQ(model.archive->password, nullptr);
  // The mark belongs to the password that was just thrown away. If it stayed set, a password typed
  // next with remember ticked would be taken for one from the store and would not be saved.
  EXPECT_FALSE(model.archive->from_store);
  EXPECT_EQ(model.focus, Ctl::input(Field::ArchivePassword));
}

TEST(ModelEventsSequence, WholeExtractionThatFailsForItsPasswordWaitsForOne) {
  ModelOn made;
  made.files.add_file("/x/a.zip", kMiB).foreign_format = "zip";
  Model& model = made.model;
  Effects out;
  model.extract_job("/x/a.zip", nullptr, {}, out);
  ASSERT_EQ(model.jobs.size(), 1u);
  // An empty list and no list mean different things. The empty list says the job may be retried
  // and covers the whole archive; nullopt says there is nothing to retry. Treating the two alike
  // would turn a whole extraction into a plain failure.
  EXPECT_EQ(model.jobs[0].retry, std::optional<std::vector<std::string>>(std::vector<std::string>{}));

  // Planning finds the password missing: the archive opens with the extraction queued.
  out = model.update(job_says(1, job_event::PlanFailed{{fatal(core_ops::FailKind::WrongPassword)}}));
  // The file is not marked as needing a password, so opening it goes straight to listing without
  // asking the store. The planning failure itself opens no summary, because the extraction is
  // going to be tried again.
  EXPECT_TRUE((out == Effects{effect::ClearPreview{}, effect::List{"/x/a.zip", nullptr}}));
  EXPECT_TRUE(std::holds_alternative<job_state::Failed>(model.jobs[0].state));
  // The entries to retry are moved from the job to the archive's after_listing. The failed job
  // gives them up, so a further event for it cannot queue the same extraction a second time.
  EXPECT_EQ(model.jobs[0].retry, std::nullopt);
  EXPECT_EQ(model.summary, std::nullopt);
  ASSERT_TRUE(model.archive);
  EXPECT_EQ(as<after_listing::Extract>(model.archive->after_listing).entries, std::vector<std::string>{});
  // The request to ask for a password is held back until the listing answers. The value tells
  // whether a password had been tried: false here, since the job had none, and the locked state
  // below accordingly has wrong set to false.
  EXPECT_EQ(model.archive->ask_password, std::optional<bool>(false));

  // The listing without a password arrives: the password is asked for now.
  out = model.update(listed("/x/a.zip", small_listing("zip")));
  EXPECT_TRUE((out == Effects{effect::Focus{Field::ArchivePassword}}));
  EXPECT_FALSE(as<archive_status::Locked>(model.archive->status).wrong);
  EXPECT_EQ(model.archive->ask_password, std::nullopt);
  // One node is what an empty tree has; taking in the two entries would have made it three. The
  // names in this zip could be read without a password, but the pending extraction could not have
  // used them.
  EXPECT_EQ(model.archive->browser.tree().nodes().size(), 1u);  // the listing was dropped

  // With a password the listing is taken and the whole archive extracted again, not tested.
  const SharedPassword typed = password_of("typed");
  model.archive->password = typed;
  model.archive->status = archive_status::Loading{};
  out = model.update(listed("/x/a.zip", small_listing("zip")));
  // Must stop the test on a mismatch, because the next line reads the second effect as a Run and
  // would fail with a less useful error. The state is saved first and the extraction follows;
  // there is neither a test nor a description in between.
  ASSERT_EQ(numbers_of(out), (std::vector<std::size_t>{15, 7}));  // SaveState, Run
  const auto& run = std::get<effect::Run>(out[1]);
  // The retry is a new job with its own id. The failed one stays in the list as job 1, so later
  // events must name 2 while the new job sits at index 1.
  EXPECT_EQ(run.id, 2u);
  EXPECT_EQ(run.spec.op, core_ops::Op::Extract);
  EXPECT_EQ(run.spec.what.sources, std::vector<fs::path>{"/x/a.zip"});
  // An empty selection means the whole archive, which carries over the empty retry list of the
  // first job.
  EXPECT_TRUE(run.spec.what.select.empty());
  EXPECT_EQ(run.spec.protect.password, typed);
  // Recorded when the job is queued and read if it fails: with a password given, WrongPassword
  // means the password was wrong; without one, it means that one is missing. That is the
  // difference between the two locked states in this test.
  EXPECT_TRUE(model.jobs[1].password_given);
  EXPECT_TRUE(std::holds_alternative<health::Untested>(model.archive->health));
  EXPECT_TRUE(std::holds_alternative<after_listing::None>(model.archive->after_listing));

  // A run that fails for that password, with the archive shown, locks it as wrong at once.
  out = model.update(job_says(2, job_event::Finished{report_of(core_ops::Op::Extract,
                                                               failed_with(core_ops::FailKind::WrongPassword))}));
  EXPECT_TRUE((out == Effects{effect::Focus{Field::ArchivePassword}}));
  EXPECT_TRUE(as<archive_status::Locked>(model.archive->status).wrong);
  EXPECT_EQ(model.archive->password, nullptr);
  // Done says that the job ran and delivered a report, even one with a failed status. Failed is
  // kept for jobs whose planning did not succeed, like job 1 here. The summary stays closed, as
  // the user is asked for a password instead.
  EXPECT_TRUE(std::holds_alternative<job_state::Done>(model.jobs[1].state));
  EXPECT_EQ(model.summary, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Events that no longer apply

TEST(ModelEventsStale, LeaveTheModelAsItWas) {
  const SharedPassword pw = password_of("pw");
  const auto other = fs::path("/x/b.kstx");
  // The events are made by functions, so each one is built inside the loop and not when the table
  // is set up. The functions refer to the locals pw and other, which live until the end of the
  // test.
  struct Case {
    const char* name;
    std::function<Msg()> make;
  };
  const Case cases[] = {
      {"a listing of another archive", [&] { return listed(other); }},
      {"a failed listing of another archive",
       [&] { return listing_failed(other, core_ops::FailKind::WrongPassword); }},
      {"information on another archive", [&] { return backend(event::Info{other, core_ops::InfoOut{}}); }},
      {"a checksum of another file", [&] { return backend(event::Checksum{other, "00"}); }},
      {"test progress of another archive", [&] { return backend(event::TestProgress{other, 1, 2}); }},
      {"a test result of another archive", [&] { return backend(event::Tested{other, app::model::TestCounts{}, 3, 0}); }},
      {"a preview of another archive",
       [&] { return backend(event::Preview{other, app::preview::Text{"notes", "…"}}); }},
      {"a preview of another row", [&] { return backend(event::Preview{"/x/a.kstx", app::preview::Text{"docs", "…"}}); }},
      {"a saved password for another archive",
       [&] { return backend(event::SavedPassword{other, saved_password::Saved{pw}}); }},
      {"a saved password for an archive already listed",
       [&] { return backend(event::SavedPassword{"/x/a.kstx", saved_password::Missing{}}); }},
      {"a scan with the wizard closed", [&] { return backend(event::Scanned{"/x/a", app::wizard::Scan{1, 0, 5}}); }},
      {"estimates with the wizard closed", [&] { return backend(event::Estimated{"/x/a", {}}); }},
      {"a job that is not there: started", [&] { return job_says(9, job_event::Started{5, std::nullopt}); }},
      {"a job that is not there: a question", [&] { return job_says(9, job_event::AskCollision{"a", 0}); }},
      {"a job that is not there: confirmation", [&] { return job_says(9, job_event::NeedsConfirm{}); }},
      {"a job that is not there: failed planning",
       [&] { return job_says(9, job_event::PlanFailed{{fatal(core_ops::FailKind::WrongPassword)}}); }},
      {"a job that is not there: finished",
       [&] { return job_says(9, job_event::Finished{report_of(core_ops::Op::Extract, core_ops::status::Ok{})}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    // The setup gives each stale event something it could wrongly change: a listed archive with a
    // password, a selected row, a pending system extraction with quitting asked for, a job that
    // could be retried, and a focus. On an empty model many of these cases would pass without
    // proving much.
    listed_archive(model, pw);
    // With notes selected, a preview named docs is late even though it comes from the right
    // archive. The archive's path alone is not enough to accept a preview; its entry must match
    // the selection too.
    model.archive->browser.select(2);  // notes
    model.os_paths = {"/x/a.kstx"};
    model.quit_when_done = true;
    // This job gets id 1, so the events for id 9 find no job although the list is not empty. Its
    // retry list would let a password failure reopen the archive if the id were not looked up
    // properly.
    add_job(model, core_ops::Op::Extract, "/x/a.kstx").retry = std::vector<std::string>{};
    model.focus = Ctl(CtlKind::Table);
    // Comparing a text of the model before and after covers more than single fields would: a
    // changed focus or flag shows up too. The effects are checked apart from it, since an event
    // can ask for work without changing the model.
    const std::string before = dump(model);
    const Effects out = model.update(c.make());
    EXPECT_TRUE(out.empty()) << ::testing::PrintToString(numbers_of(out));
    EXPECT_EQ(dump(model), before);
  }
}

TEST(ModelEventsStale, AnArchiveIsTheSameFileWrittenAnotherWay) {
  ModelOn made;
  Model& model = made.model;
  listed_archive(model);
  // The doubled slash, the dot and the slash at the end are removed before comparing, which leaves
  // /x/a.kstx. A plain comparison of the paths would drop this checksum as belonging to another
  // file.
  const Effects out = model.update(backend(event::Checksum{"/x//./a.kstx/", "ff"}));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(model.archive->checksum, "ff");
}

// ---------------------------------------------------------------------------------------------
// Each event

TEST(ModelEvents, ArchiveEvents) {
  const SharedPassword pw = password_of("pw");
  // Returns a check for a health value. The kind is compared first by its index, which is enough
  // for states without data such as Untested; the visit then compares the numbers of those that
  // have them.
  const auto health_is = [](app::model::Health expected) {
    return [expected](const Model& model) {
      EXPECT_EQ(model.archive->health.index(), expected.index());
      std::visit(
          [&](const auto& got) {
            using T = std::decay_t<decltype(got)>;
            if constexpr (std::is_same_v<T, health::Intact> || std::is_same_v<T, health::Damaged>) {
              // The index check above does not stop the test, so on a mismatch this get throws and
              // the step fails here as well instead of comparing unrelated values.
              const auto& want = std::get<T>(expected);
              EXPECT_EQ(got.count, want.count);
              EXPECT_EQ(got.total, want.total);
              EXPECT_EQ(got.at, want.at);
            } else if constexpr (std::is_same_v<T, health::Testing>) {
              EXPECT_EQ(got.done, std::get<T>(expected).done);
              EXPECT_EQ(got.total, std::get<T>(expected).total);
            }
          },
          model.archive->health);
    };
  };
  const auto listed_with = [pw](Model& model) { listed_archive(model, pw); };
  // The archive as it is between the List effect and its answer: known path, no entries yet and no
  // password. Effects that follow from the listing are therefore expected with a null password.
  const auto loading = [pw](Model& model) {
    listed_archive(model);
    model.archive->browser = {};
    model.archive->status = archive_status::Loading{};
  };
  std::vector<Step> steps;
  steps.push_back({"information arrives", listed_with, send([] {
                     core_ops::InfoOut info;
                     info.encrypted = true;
                     return backend(event::Info{"/x/a.kstx", info});
                   }),
                   {}, [](const Model& model) { EXPECT_TRUE(model.archive->info && model.archive->info->encrypted); }});
  steps.push_back({"information that failed clears it",
                   [&](Model& model) {
                     listed_with(model);
                     model.archive->info = core_ops::InfoOut{};
                   },
                   send([] { return backend(event::Info{"/x/a.kstx", sys::fail(Failure{})}); }), {},
                   [](const Model& model) { EXPECT_FALSE(model.archive->info); }});
  // The checksum has three states: an empty text while it is being made, the digits once it is
  // known, and nullopt when there is none. The step starts from the empty text, so a failure must
  // end the waiting state.
  steps.push_back({"a checksum that could not be made is absent",
                   [&](Model& model) {
                     listed_with(model);
                     model.archive->checksum = "";
                   },
                   send([] { return backend(event::Checksum{"/x/a.kstx", std::nullopt}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.archive->checksum, std::nullopt); }});
  steps.push_back({"test progress", listed_with, send([] { return backend(event::TestProgress{"/x/a.kstx", 3, 9}); }),
                   {}, health_is(health::Testing{3, 9})});
  // The event gives the damaged count, the total and the time, but the count of an intact result
  // is the number of good items. Zero damaged of 7 thus becomes Intact{7, 7, 42}, while two
  // damaged of 7 becomes Damaged{2, 7, 42} in the next step.
  steps.push_back({"a test without damage",
                   listed_with, send([] { return backend(event::Tested{"/x/a.kstx", app::model::TestCounts{}, 7, 42}); }),
                   {}, health_is(health::Intact{7, 7, 42})});
  steps.push_back({"a test with damage", listed_with, send([] {
                     return backend(event::Tested{"/x/a.kstx", app::model::TestCounts{2, "bad"}, 7, 42});
                   }),
                   {}, health_is(health::Damaged{2, 7, 42})});
  // A test that could not be completed must not pass for an intact archive. It counts as damaged
  // with a count of 0, which tells it apart from a test that did find damaged items.
  steps.push_back({"a test that failed itself", listed_with,
                   send([] { return backend(event::Tested{"/x/a.kstx", sys::fail(std::string("io")), 7, 42}); }), {},
                   health_is(health::Damaged{0, 7, 42})});
  steps.push_back({"the selected row's preview is kept",
                   [&](Model& model) {
                     listed_with(model);
                     model.archive->browser.select(2);
                   },
                   send([] { return backend(event::Preview{"/x/a.kstx", app::preview::Text{"notes", "hi"}}); }), {},
                   [](const Model& model) {
                     EXPECT_EQ(model.archive->preview, app::preview::Preview(app::preview::Text{"notes", "hi"}));
                   }});
  // An answer without an entry has no name to compare, so it is matched against an empty selection
  // instead. The earlier Loading value makes the change visible.
  steps.push_back({"a preview of no entry only with nothing selected",
                   [&](Model& model) {
                     listed_with(model);
                     model.archive->browser.select(std::nullopt);
                     model.archive->preview = app::preview::Loading{"notes"};
                   },
                   send([] { return backend(event::Preview{"/x/a.kstx", app::preview::None{}}); }), {},
                   [](const Model& model) {
                     EXPECT_EQ(model.archive->preview, app::preview::Preview(app::preview::None{}));
                   }});
  steps.push_back({"an opening failure shows without an archive", nullptr, send([] {
                     return backend(event::OpenFailed{Failure{"no opener", std::nullopt, core_ops::FailKind::Failed}});
                   }),
                   {}, [](const Model& model) { EXPECT_EQ(model.open_error, "no opener"); }});
  // Unlike a password failure, this one cannot be mended by asking the user, so the extraction the
  // system requested is over. Its path is taken off the list and quitting is called off, which
  // leaves the window open with the failure in view.
  steps.push_back({"another failure of the listing fails the view and ends its system extraction",
                   [&](Model& model) {
                     loading(model);
                     model.os_paths = {"/x/a.kstx"};
                     model.quit_when_done = true;
                   },
                   send([] { return listing_failed("/x/a.kstx", core_ops::FailKind::Damaged); }), {},
                   [](const Model& model) {
                     EXPECT_EQ(as<archive_status::Failed>(model.archive->status).failure.kind,
                               core_ops::FailKind::Damaged);
                     EXPECT_TRUE(model.os_paths.empty());
                     EXPECT_FALSE(model.quit_when_done);
                   }});
  // One byte above the limit is enough to leave out the Test effect. The description is still
  // fetched, since it does not depend on the size, and the health stays untested.
  steps.push_back({"a listing above the limit is not tested",
                   [&](Model& model) {
                     loading(model);
                     model.archive->size = 512 * kMiB + 1;
                   },
                   send([] { return listed("/x/a.kstx"); }),
                   {effect::SaveState{with_recent({"/x/a.kstx"})}, effect::Info{"/x/a.kstx", nullptr}},
                   health_is(health::Untested{})});
  // For a foreign format neither a test nor a description is asked for, so saving the recent list
  // is the sole effect. The format is kept on the view, where later requests such as start_test
  // look at it.
  steps.push_back({"a foreign listing is not tested", loading, send([] { return listed("/x/a.kstx", small_listing("zip")); }),
                   {effect::SaveState{with_recent({"/x/a.kstx"})}}, [&](const Model& model) {
                     EXPECT_EQ(model.archive->format, "zip");
                     health_is(health::Untested{})(model);
                   }});
  // The expected state is built by a function called on the spot, because it differs from the
  // usual one in its view as well. The empty checksum at the end marks the one just asked for as
  // still being made.
  steps.push_back({"a listing in the advanced view asks for the checksum and the description after the test",
                   [&](Model& model) {
                     loading(model);
                     model.state.view = "advanced";
                   },
                   send([] { return listed("/x/a.kstx"); }),
                   {effect::SaveState{[] {
                      AppState state = with_recent({"/x/a.kstx"});
                      state.view = "advanced";
                      return state;
                    }()},
                    effect::Test{"/x/a.kstx", nullptr}, effect::Checksum{"/x/a.kstx"}, effect::Info{"/x/a.kstx", nullptr}},
                   [](const Model& model) { EXPECT_EQ(model.archive->checksum, ""); }});
  // The action checks the Run effect itself and hands back just the first effect for comparison.
  // Writing out a complete Run would mean repeating the extraction profile's defaults here. The
  // at() calls throw if an effect is missing, so the step fails cleanly.
  steps.push_back({"a listing with a selected extraction queued extracts those entries",
                   [&](Model& model) {
                     loading(model);
                     model.archive->after_listing = after_listing::Extract{{"notes"}};
                   },
                   [](Model& model) {
                     const Effects out = model.update(listed("/x/a.kstx"));
                     EXPECT_EQ(model.jobs.size(), 1u);
                     EXPECT_EQ(std::get<effect::Run>(out.at(1)).spec.what.select, std::vector<std::string>{"notes"});
                     return Effects{out.at(0)};
                   },
                   {effect::SaveState{with_recent({"/x/a.kstx"})}}, nullptr});
  steps.push_back({"a missing saved password asks for one while loading", loading,
                   send([] { return backend(event::SavedPassword{"/x/a.kstx", saved_password::Missing{}}); }),
                   {effect::Focus{Field::ArchivePassword}}, [](const Model& model) {
                     EXPECT_FALSE(as<archive_status::Locked>(model.archive->status).wrong);
                   }});
  // The user was already told that a password was wrong. A late answer from the store must not
  // replace that state with a fresh locked one, because the wrong mark would be lost.
  steps.push_back({"a missing saved password when locked changes nothing",
                   [&](Model& model) {
                     loading(model);
                     model.archive->status = archive_status::Locked{true};
                   },
                   send([] { return backend(event::SavedPassword{"/x/a.kstx", saved_password::Missing{}}); }), {},
                   [](const Model& model) { EXPECT_TRUE(as<archive_status::Locked>(model.archive->status).wrong); }});
  // Unavailable is not the same as missing: the password may be there but cannot be read yet. The
  // form therefore remembers the path and the key, so that the fetch can be made once the store is
  // unlocked. Until then the archive shows as locked, which still lets the user type a password.
  steps.push_back({"a locked store opens the master form to fetch it",
                   [&](Model& model) {
                     loading(model);
                     model.archive->key_id = "ab";
                   },
                   send([] { return backend(event::SavedPassword{"/x/a.kstx", saved_password::Unavailable{}}); }),
                   {effect::Focus{Field::Master}}, [](const Model& model) {
                     ASSERT_TRUE(model.master);
                     EXPECT_TRUE((model.master->after ==
                                  app::model::MasterAfter(app::model::master_after::Fetch{"/x/a.kstx", "ab"})));
                     EXPECT_FALSE(model.master->setup || model.master->change);
                     EXPECT_TRUE(std::holds_alternative<archive_status::Locked>(model.archive->status));
                   }});
  // Without an id there is no key to look up, so unlocking the store cannot lead to a fetch. The
  // form still opens, but its after field stays empty.
  steps.push_back({"without a key id the form has nothing to do afterwards", loading,
                   send([] { return backend(event::SavedPassword{"/x/a.kstx", saved_password::Unavailable{}}); }),
                   {effect::Focus{Field::Master}}, [](const Model& model) {
                     ASSERT_TRUE(model.master);
                     EXPECT_EQ(model.master->after, std::nullopt);
                   }});
  // A saved password is accepted in the locked state too, not just while loading, and takes
  // precedence over the half-typed one. The typed text is cleared so that it does not linger
  // beside the password in use.
  steps.push_back({"a saved password found wipes the typed one",
                   [&](Model& model) {
                     loading(model);
                     model.archive->status = archive_status::Locked{false};
                     model.archive->password_text = app::model::SecretText("half");
                   },
                   send([pw] { return backend(event::SavedPassword{"/x/a.kstx", saved_password::Saved{pw}}); }),
                   {effect::List{"/x/a.kstx", pw}}, [pw](const Model& model) {
                     EXPECT_TRUE(model.archive->password_text.empty());
                     EXPECT_EQ(model.archive->password, pw);
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  run_steps(steps);
}

TEST(ModelEvents, WizardStoreAndHistoryEvents) {
  // Builds a store view with the given number of entries, so the steps can shrink the list under a
  // selected row. The file kind is set because the first step checks that the view as a whole was
  // taken over.
  const auto keys_view = [](std::size_t entries) {
    core_keys::View view;
    view.kind = core_keys::StoreKind::File;
    for (std::size_t i = 0; i < entries; ++i) view.saved.push_back({std::to_string(i), "n", 0});
    return view;
  };
  const auto history_of = [](std::size_t entries) { return std::vector<core_log::history::Item>(entries); };
  std::vector<Step> steps;
  // The effects of both updates are joined, so the empty expectation covers the two of them. Both
  // events are matched to a source by its path, and with the wizard closed the same events change
  // nothing.
  steps.push_back({"a scan and estimates reach the wizard's source",
                   [](Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/a"}, {}); },
                   [](Model& model) {
                     Effects out = model.update(backend(event::Scanned{"/x/a", app::wizard::Scan{1, 0, 5}}));
                     const Effects more = model.update(backend(event::Estimated{"/x/a", {{"fast", 3}}}));
                     out.insert(out.end(), more.begin(), more.end());
                     return out;
                   },
                   {}, [](const Model& model) {
                     EXPECT_EQ(model.wizard->sources[0].scan, (app::wizard::Scan{1, 0, 5}));
                     EXPECT_TRUE(model.wizard->sources[0].estimates);
                   }});
  // The empty list is the edge case of the clamp: taking 1 from an unsigned count of 0 would wrap
  // round to a huge row, so 0 has to be handled apart.
  steps.push_back({"an empty store view moves the row to 0", [](Model& model) { model.keys_index = 4; },
                   send([&] { return backend(event::KeysView{keys_view(0), "note"}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.keys_index, 0u);
                     EXPECT_EQ(model.keys.count, 0u);
                     EXPECT_EQ(model.keys.view.kind, core_keys::StoreKind::File);
                     EXPECT_EQ(model.keys_message, "note");
                   }});
  // Row 4 is outside a list of three, so it moves to 3 - 1 = 2. The missing note also clears the
  // old message, which would otherwise seem to belong to the new view.
  steps.push_back({"a shorter store view moves the row to its last",
                   [](Model& model) {
                     model.keys_index = 4;
                     model.keys_message = "old";
                   },
                   send([&] { return backend(event::KeysView{keys_view(3), std::nullopt}); }), {},
                   [](const Model& model) {
                     EXPECT_EQ(model.keys_index, 2u);
                     EXPECT_EQ(model.keys.count, 3u);
                     EXPECT_EQ(model.keys_message, std::nullopt);
                   }});
  // An absent message means success. The form goes away as a whole, and with it the busy mark that
  // had been set while the store was at work.
  steps.push_back({"the store's success closes the form",
                   [](Model& model) {
                     model.master = app::model::MasterForm{};
                     model.master->busy = true;
                   },
                   send([] { return backend(event::Keys{std::nullopt}); }), {}, [](const Model& model) {
                     EXPECT_FALSE(model.master);
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  // The form stays open with the error and is no longer busy, so the user can try again. In change
  // mode the refused password is the current one, hence the focus on that field and not on the new
  // master password.
  steps.push_back({"the store's refusal in change mode focuses the current password",
                   [](Model& model) {
                     model.master = app::model::MasterForm{};
                     model.master->busy = true;
                     model.master->change = true;
                   },
                   send([] { return backend(event::Keys{"wrong master"}); }), {effect::Focus{Field::MasterCurrent}},
                   [](const Model& model) {
                     ASSERT_TRUE(model.master);
                     EXPECT_FALSE(model.master->busy);
                     EXPECT_EQ(model.master->error, "wrong master");
                   }});
  steps.push_back({"the store's refusal in unlock mode focuses the master password",
                   [](Model& model) { model.master = app::model::MasterForm{}; },
                   send([] { return backend(event::Keys{"wrong master"}); }), {effect::Focus{Field::Master}}, nullptr});
  // The focus follows from the refusal alone and does not need the form. Code that reads the form
  // to choose between the two fields must allow for there being none and fall back to the master
  // field.
  steps.push_back({"a refusal with no form still focuses the master input", nullptr,
                   send([] { return backend(event::Keys{"wrong master"}); }), {effect::Focus{Field::Master}},
                   [](const Model& model) {
                     EXPECT_FALSE(model.master);
                     EXPECT_EQ(model.focus, Ctl::input(Field::Master));
                   }});
  // The same clamp as for saved passwords: row 9 in a history of two becomes row 1, and an empty
  // history leaves row 0.
  steps.push_back({"a shorter history moves its row", [](Model& model) { model.history_index = 9; },
                   send([&] { return backend(event::History{history_of(2)}); }), {}, [](const Model& model) {
                     EXPECT_EQ(model.history.size(), 2u);
                     EXPECT_EQ(model.history_index, 1u);
                   }});
  steps.push_back({"an empty history", [](Model& model) { model.history_index = 9; },
                   send([&] { return backend(event::History{{}}); }), {},
                   [](const Model& model) { EXPECT_EQ(model.history_index, 0u); }});
  run_steps(steps);
}

TEST(ModelEventsJob, RunningJobEvents) {
  const auto one_job = [](Model& model) { add_job(model, core_ops::Op::Create, "/x/src"); };
  // The return type is spelled out because a lambda would otherwise return a copy of the job. The
  // at() call throws when the list is empty, which fails the step instead of reading past its end.
  const auto job = [](const Model& model) -> const app::jobs::Job& { return model.jobs.at(0); };
  std::vector<Step> steps;
  // The total comes from the plan and is set before the first progress arrives. What the job
  // writes is kept apart from its path: this job's path is the source /x/src, while the file it
  // writes is /x/data.kstx.
  steps.push_back({"started", one_job, send([] { return job_says(1, job_event::Started{100, "/x/data.kstx"}); }), {},
                   [&](const Model& model) {
                     EXPECT_TRUE(std::holds_alternative<job_state::Running>(job(model).state));
                     EXPECT_EQ(job(model).total, 100u);
                     EXPECT_EQ(job(model).writes, fs::path("/x/data.kstx")) << "the archive a compression writes";
                   }});
  steps.push_back({"a step", one_job, send([] { return job_says(1, job_event::Step{"Packing"}); }), {},
                   [&](const Model& model) { EXPECT_EQ(job(model).step, "Packing"); }});
  steps.push_back({"progress", one_job, send([] { return job_says(1, job_event::Progress{5, 10, ""}); }), {},
                   [&](const Model& model) { EXPECT_EQ(job(model).done + job(model).total, 15u); }});
  steps.push_back({"progress naming the entry being written", one_job,
                   send([] { return job_says(1, job_event::Progress{6'000, 10'000, "photos/IMG_2041.jpg"}); }), {},
                   [&](const Model& model) {
                     EXPECT_EQ(job(model).done, 6'000u);
                     EXPECT_EQ(job(model).total, 10'000u);
                     EXPECT_EQ(job(model).item, "photos/IMG_2041.jpg");
                   }});
  // An empty name means that this report names no entry, not that there is none. Overwriting the
  // item would make the name shown for the job flicker between reports.
  steps.push_back({"progress naming nothing keeps the last entry named",
                   [&](Model& model) {
                     one_job(model);
                     model.jobs.at(0).item = "a.txt";
                   },
                   send([] { return job_says(1, job_event::Progress{7, 10, ""}); }), {},
                   [&](const Model& model) { EXPECT_EQ(job(model).item, "a.txt"); }});
  steps.push_back({"a notice", one_job, send([] {
                     return job_says(1, job_event::Notice{{core_log::LogLevel::Warn, "w", "w", std::nullopt}});
                   }),
                   {}, [&](const Model& model) { EXPECT_EQ(job(model).notices.size(), 1u); }});
  // The question keeps the id of its job, so that the answer can be sent to the right one. It
  // starts with the first choice focused and for_all off, which limits the answer to this one file
  // unless the user says otherwise.
  steps.push_back({"a collision question", one_job, send([] { return job_says(1, job_event::AskCollision{"a.txt", 1}); }),
                   {}, [](const Model& model) {
                     ASSERT_TRUE(model.collision);
                     EXPECT_EQ(model.collision->name, "a.txt");
                     EXPECT_EQ(model.collision->detail, 1u);
                     EXPECT_EQ(model.collision->job, 1u);
                     EXPECT_FALSE(model.collision->for_all);
                     EXPECT_EQ(model.focus, Ctl(CtlKind::CollisionChoice, 0));
                   }});
  // There is room for one question at a time, and the job's takes the place of the older one. Its
  // notices come from the plan's issues, and the job id is kept in the kind. The focus starts on
  // cancel, so a stray key press does not agree to overwriting.
  steps.push_back({"a confirmation replaces the open one",
                   [&](Model& model) {
                     one_job(model);
                     model.ask_confirm(app::model::confirm_kind::ForgetAll{}, "k", "t");
                   },
                   send([] {
                     core_ops::plan::SpecIssue issue{core_ops::plan::IssueLevel::Confirm, core_ops::FailKind::Declined,
                                                     {core_log::LogLevel::Warn, "c", "overwrite?", std::nullopt}};
                     return job_says(1, job_event::NeedsConfirm{{issue}});
                   }),
                   {}, [](const Model& model) {
                     ASSERT_TRUE(model.confirm);
                     EXPECT_EQ(std::get<app::model::confirm_kind::Job>(model.confirm->kind).id, 1u);
                     ASSERT_EQ(model.confirm->notices.size(), 1u);
                     EXPECT_EQ(model.confirm->notices[0].text, "overwrite?");
                     EXPECT_EQ(model.focus, Ctl(CtlKind::ConfirmCancel));
                   }});
  // Both messages are sent in one step so that the paused state in between can be checked. The
  // value false leads back to running, not to the state the job had before it was paused: this one
  // was still queued.
  steps.push_back({"paused and resumed", one_job,
                   [](Model& model) {
                     Effects out = model.update(job_says(1, job_event::Paused{true}));
                     EXPECT_TRUE(std::holds_alternative<job_state::Paused>(model.jobs[0].state));
                     const Effects more = model.update(job_says(1, job_event::Paused{false}));
                     out.insert(out.end(), more.begin(), more.end());
                     return out;
                   },
                   {}, [&](const Model& model) { EXPECT_TRUE(std::holds_alternative<job_state::Running>(job(model).state)); }});
  // The summary holds the job's id, not its index, so the first job gives 1. The notice of the
  // blocking issue is kept in the failed state, where the summary can show it.
  steps.push_back({"a plan that failed opens the summary", one_job,
                   send([] { return job_says(1, job_event::PlanFailed{{fatal(core_ops::FailKind::NoSpace)}}); }), {},
                   [&](const Model& model) {
                     EXPECT_EQ(as<job_state::Failed>(job(model).state).notices.size(), 1u);
                     EXPECT_EQ(model.summary, 1u);
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  // A job queued without a retry list has it as nullopt, so the password failure takes the
  // ordinary route: the summary opens and no archive is opened to ask for a password.
  steps.push_back({"a job without entries to retry fails plainly for a password",
                   [](Model& model) { add_job(model, core_ops::Op::Test, "/x/a.kstx"); },
                   send([] { return job_says(1, job_event::PlanFailed{{fatal(core_ops::FailKind::WrongPassword)}}); }),
                   {}, [](const Model& model) {
                     EXPECT_EQ(model.summary, 1u);
                     EXPECT_FALSE(model.archive);
                   }});
  run_steps(steps);
}

TEST(ModelEventsJob, FinishedJobs) {
  // The arguments are copied into the function, as the event is built only when the step runs. The
  // report carries the operation on its own, so it must name the same one as the job set up by
  // job_on.
  const auto finished = [](core_ops::Op op, core_ops::ReportStatus status, core_ops::Output output = {}) {
    return send([=] { return job_says(1, job_event::Finished{report_of(op, status, output)}); });
  };
  // Puts a job beside the open archive /x/a.kstx. With that same path the job concerns the open
  // archive and may reload or lock it; with another path the steps show that the open archive is
  // left alone.
  const auto job_on = [](core_ops::Op op, fs::path path) {
    return [=](Model& model) {
      listed_archive(model);
      add_job(model, op, path);
    };
  };
  const auto summary_open = [](const Model& model) {
    EXPECT_EQ(model.summary, 1u);
    EXPECT_EQ(model.focus, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<job_state::Done>(model.jobs.at(0).state));
  };
  std::vector<Step> steps;
  // An archive in volumes is opened by its first one, so of the two files created just that one
  // joins the recent list. Adding both would list the same archive twice.
  steps.push_back({"an archive created joins the recent list", job_on(core_ops::Op::Create, "/x/src"),
                   finished(core_ops::Op::Create, core_ops::status::Ok{},
                            core_ops::output::Created{{"/x/new.001.kstx", "/x/new.002.kstx"}, 2, 9, {}}),
                   {effect::SaveState{with_recent({"/x/new.001.kstx"})}}, summary_open});
  // The true in the output is what asks for the folder to be opened, and the path is the folder
  // the extraction wrote to.
  steps.push_back({"an extraction that asks for its folder opens it", job_on(core_ops::Op::Extract, "/x/b.kstx"),
                   finished(core_ops::Op::Extract, core_ops::status::Ok{},
                            core_ops::output::Extracted{"/x/b", true, std::nullopt}),
                   {effect::OpenPath{"/x/b"}}, summary_open});
  steps.push_back({"the history page is refreshed",
                   [&](Model& model) {
                     job_on(core_ops::Op::Undo, "")(model);
                     model.state.view = "advanced";
                     model.page = 2;
                   },
                   finished(core_ops::Op::Undo, core_ops::status::Ok{}), {effect::History{}}, summary_open});
  // Section 2 alone does not ask for the history again; the step before it needed the advanced
  // view with page 2. Without that view the finished job has no history page to refresh.
  steps.push_back({"the history section is refreshed only in the advanced view",
                   [&](Model& model) {
                     job_on(core_ops::Op::Undo, "")(model);
                     model.section = 2;
                   },
                   finished(core_ops::Op::Undo, core_ops::status::Ok{}), {}, summary_open});
  // A partial repair changes the file as well, so the entries on show may be out of date and are
  // read again. The listing uses the archive's own password, which is null here.
  steps.push_back({"a repaired open archive is listed again", job_on(core_ops::Op::Repair, "/x/a.kstx"),
                   finished(core_ops::Op::Repair, core_ops::status::Partial{}), {effect::List{"/x/a.kstx", nullptr}},
                   summary_open});
  steps.push_back({"another archive repaired lists nothing", job_on(core_ops::Op::Repair, "/x/b.kstx"),
                   finished(core_ops::Op::Repair, core_ops::status::Ok{}), {}, summary_open});
  // The open archive has been written anew under other names, so the view moves to the first new
  // volume. The recent list is saved before opening starts, which clears the preview and lists the
  // file. Page 3 goes back to 0, where the archive is shown.
  steps.push_back({"a re-split open archive opens its first new volume",
                   [&](Model& model) {
                     job_on(core_ops::Op::Split, "/x/a.kstx")(model);
                     model.state.view = "advanced";
                     model.page = 3;
                   },
                   finished(core_ops::Op::Split, core_ops::status::Ok{},
                            core_ops::output::Created{{"/x/a.001.kstx", "/x/a.002.kstx"}, 2, 9, {}}),
                   {effect::SaveState{[] {
                      AppState state = with_recent({"/x/a.001.kstx"});
                      state.view = "advanced";
                      return state;
                    }()},
                    effect::ClearPreview{}, effect::List{"/x/a.001.kstx", nullptr}},
                   [&](const Model& model) {
                     summary_open(model);
                     EXPECT_EQ(model.archive->path, fs::path("/x/a.001.kstx"));
                     EXPECT_EQ(model.page, 0u);
                   }});
  steps.push_back({"a re-split that failed opens nothing", job_on(core_ops::Op::Split, "/x/a.kstx"),
                   finished(core_ops::Op::Split, failed_with(core_ops::FailKind::NoSpace)), {}, [](const Model& model) {
                     EXPECT_EQ(model.archive->path, fs::path("/x/a.kstx"));
                   }});
  // The job had a password, so the archive locks as wrong. The system's path must stay in
  // os_paths, as the extraction is waiting and not finished: removing it would lose the link to
  // the system's request when it runs again.
  steps.push_back({"a whole extraction that failed for its password is retried",
                   [&](Model& model) {
                     job_on(core_ops::Op::Extract, "/x/a.kstx")(model);
                     model.jobs[0].retry = std::vector<std::string>{};
                     model.jobs[0].password_given = true;
                     model.os_paths = {"/x/a.kstx"};
                   },
                   finished(core_ops::Op::Extract, failed_with(core_ops::FailKind::WrongPassword)),
                   {effect::Focus{Field::ArchivePassword}}, [](const Model& model) {
                     EXPECT_EQ(model.summary, std::nullopt);
                     EXPECT_TRUE(as<archive_status::Locked>(model.archive->status).wrong);
                     EXPECT_TRUE(std::holds_alternative<after_listing::Extract>(model.archive->after_listing));
                     EXPECT_EQ(model.os_paths.size(), 1u);  // not over: it runs again once unlocked
                     EXPECT_EQ(model.jobs[0].retry, std::nullopt);
                   }});
  run_steps(steps);
}

TEST(ModelEventsJob, SystemExtractionsQuitOnceAllSucceeded) {
  struct Case {
    // quits is the expected outcome and the three flags before it are the conditions: quitting was
    // asked for and both extractions succeed. A single false among them keeps the window open.
    const char* name;
    bool quit_asked;
    bool first_ok;
    bool second_ok;
    bool quits;
  };
  const Case cases[] = {
      {"both succeed", true, true, true, true},
      {"the first fails", true, false, true, false},
      {"the second fails", true, true, false, false},
      {"quitting was not asked for", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    model.os_paths = {"/x/a.kstx", "/x/b.kstx"};
    model.quit_when_done = c.quit_asked;
    Effects ignored;
    model.extract_job("/x/a.kstx", nullptr, {}, ignored);
    // The doubled slash checks that a finished job is matched to the system's path after both are
    // brought to the same form. Otherwise /x/b.kstx would stay on the list and the program would
    // not quit.
    model.extract_job("/x//b.kstx", nullptr, {}, ignored);
    const auto end = [](bool ok) {
      return job_event::Finished{report_of(core_ops::Op::Extract,
                                           ok ? core_ops::ReportStatus(core_ops::status::Ok{})
                                              : failed_with(core_ops::FailKind::Damaged))};
    };
    const Effects first = model.update(job_says(1, end(c.first_ok)));
    EXPECT_TRUE(first.empty());
    // A path leaves the list when its job ends, whether or not it succeeded. The first result
    // alone causes no effect, since one extraction is still open.
    EXPECT_EQ(model.os_paths, std::vector<fs::path>{"/x/b.kstx"});
    const Effects second = model.update(job_says(2, end(c.second_ok)));
    // A failure has to be remembered until the list is empty. When the first one fails,
    // quit_when_done is cleared at once, so the second one's success finds nothing asking to quit.
    // The flag is also off after the Quit effect, so it cannot fire again.
    EXPECT_EQ(second == Effects{effect::Quit{}}, c.quits);
    EXPECT_TRUE(c.quits || second.empty());
    EXPECT_TRUE(model.os_paths.empty());
    EXPECT_FALSE(model.quit_when_done);
  }
}

// ---------------------------------------------------------------------------------------------
// Starting jobs

TEST(ModelJobs, ExtractionRequests) {
  const SharedPassword pw = password_of("pw");
  // The request is the same in all three cases and asked alone varies. The extraction goes to a
  // fresh folder just when its own path is among those the system asked for, and the second case
  // shows that the comparison ignores a doubled slash.
  struct Case {
    const char* name;
    std::vector<fs::path> asked;
    bool fresh;
  };
  const Case cases[] = {
      {"an extraction the user asked for may merge", {}, false},
      {"one the system asked for goes into a new folder", {"/x//a.kstx"}, true},
      {"another archive the system asked for changes nothing", {"/x/b.kstx"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made;
    Model& model = made.model;
    model.os_paths = c.asked;
    Effects out;
    model.extract_job("/x/a.kstx", pw, {"docs", "notes"}, out);
    ASSERT_EQ(numbers_of(out), std::vector<std::size_t>{7});
    const auto& run = std::get<effect::Run>(out[0]);
    // The expected profile is taken from the same registry as the model's, with no profile chosen,
    // so the check holds whatever the default for extraction is.
    const auto defaults = core_ops::OpSpec::from_profile(core_ops::Op::Extract, model.registry, std::nullopt).value();
    EXPECT_EQ(run.spec.profile, defaults.profile);
    EXPECT_TRUE(run.spec.deliver.smart);  // the fresh folder is the smart choice's
    EXPECT_EQ(run.spec.deliver.fresh, c.fresh);
    EXPECT_EQ(run.spec.what.sources, std::vector<fs::path>{"/x/a.kstx"});
    EXPECT_EQ(run.spec.what.select, (std::vector<std::string>{"docs", "notes"}));
    EXPECT_EQ(run.spec.protect.password, pw);
    ASSERT_EQ(model.jobs.size(), 1u);
    EXPECT_EQ(model.jobs[0].path, fs::path("/x/a.kstx"));
    EXPECT_EQ(model.jobs[0].op, core_ops::Op::Extract);
    // The entries are kept with the job as well as in the run. If the job fails for its password,
    // the retry can then extract these two again and not the whole archive.
    EXPECT_EQ(model.jobs[0].retry, (std::vector<std::string>{"docs", "notes"}));
    EXPECT_TRUE(model.jobs[0].password_given);
  }
}

TEST(ModelJobs, StartersAndQuestions) {
  const SharedPassword pw = password_of("pw");
  // Fails by an exception when there is no effect or the first one is not a Run. The steps that
  // use it check the parts of the spec they care about and then return no effects, which spares
  // them a full expected spec.
  const auto run_of = [](const Effects& out) -> const effect::Run& { return std::get<effect::Run>(out.at(0)); };
  const auto no_job = [](const Model& model) { EXPECT_TRUE(model.jobs.empty()); };
  std::vector<Step> steps;
  // Undo works on the history and not on a file, so it is the operation that runs with no archive
  // open. The next step shows that a test in the same situation queues nothing.
  steps.push_back({"undo runs without an archive and has no path", nullptr,
                   [&](Model& model) {
                     Effects out;
                     model.run_on_archive(core_ops::Op::Undo, out);
                     EXPECT_EQ(run_of(out).spec.op, core_ops::Op::Undo);
                     return Effects{};
                   },
                   {}, [](const Model& model) { EXPECT_EQ(model.jobs.at(0).path, fs::path()); }});
  steps.push_back({"a test needs an archive", nullptr,
                   [](Model& model) {
                     Effects out;
                     model.run_on_archive(core_ops::Op::Test, out);
                     return out;
                   },
                   {}, no_job});
  steps.push_back({"a test of the open archive uses its password", [&](Model& model) { listed_archive(model, pw); },
                   [&](Model& model) {
                     Effects out;
                     model.run_on_archive(core_ops::Op::Test, out);
                     EXPECT_EQ(run_of(out).spec.what.sources, std::vector<fs::path>{"/x/a.kstx"});
                     EXPECT_EQ(run_of(out).spec.protect.password, pw);
                     return Effects{};
                   },
                   {}, [](const Model& model) { EXPECT_EQ(model.jobs.at(0).path, fs::path("/x/a.kstx")); }});
  // The choice counts only while the volume dialog is open. A message arriving without it must not
  // start a split that the user never confirmed.
  steps.push_back({"re-splitting needs the dialog", [&](Model& model) { listed_archive(model, pw); },
                   send([] { return msg::QuickRun{"cd"}; }), {}, no_job});
  // The archive is ready and the dialog is open, so the choice itself is what is refused. The
  // dialog stays for another choice, whereas an accepted one closes it and clears the focus.
  steps.push_back({"re-splitting into none is refused and the dialog stays",
                   [&](Model& model) {
                     listed_archive(model, pw);
                     model.volume_dialog = true;
                   },
                   send([] { return msg::QuickRun{"none"}; }), {}, [&](const Model& model) {
                     no_job(model);
                     EXPECT_TRUE(model.volume_dialog);
                     EXPECT_EQ(model.focus, Ctl(CtlKind::Table));
                   }});
  steps.push_back({"re-splitting into cd starts a split job",
                   [&](Model& model) {
                     listed_archive(model, pw);
                     model.volume_dialog = true;
                   },
                   [&](Model& model) {
                     const Effects out = model.update(msg::QuickRun{"cd"});
                     EXPECT_EQ(run_of(out).spec.op, core_ops::Op::Split);
                     EXPECT_EQ(run_of(out).spec.deliver.volume, core_ops::VolumeChoice::preset("cd"));
                     EXPECT_EQ(run_of(out).spec.what.sources, std::vector<fs::path>{"/x/a.kstx"});
                     EXPECT_EQ(run_of(out).spec.protect.password, pw);
                     return Effects{};
                   },
                   {}, [](const Model& model) {
                     EXPECT_FALSE(model.volume_dialog);
                     EXPECT_EQ(model.focus, std::nullopt);
                     EXPECT_EQ(model.jobs.at(0).path, fs::path("/x/a.kstx"));
                   }});
  // The choice is valid, so the dialog closes, but an archive still being listed gives no job. The
  // loading status is checked after the dialog has been dealt with, and not before.
  steps.push_back({"re-splitting while the archive loads closes the dialog only",
                   [&](Model& model) {
                     listed_archive(model, pw);
                     model.archive->status = archive_status::Loading{};
                     model.volume_dialog = true;
                   },
                   send([] { return msg::QuickRun{"cd"}; }), {}, [&](const Model& model) {
                     no_job(model);
                     EXPECT_FALSE(model.volume_dialog);
                   }});
  // A job has one path even when the wizard has several sources: the first source stands for the
  // job in the list.
  steps.push_back({"the wizard's request runs and the wizard closes",
                   [](Model& model) {
                     model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/src", "/x/more"}, {});
                   },
                   [&](Model& model) {
                     Effects out;
                     model.run_wizard(out);
                     EXPECT_EQ(run_of(out).spec.op, core_ops::Op::Create);
                     return Effects{};
                   },
                   {}, [](const Model& model) {
                     EXPECT_FALSE(model.wizard);
                     EXPECT_EQ(model.focus, std::nullopt);
                     EXPECT_EQ(model.jobs.at(0).path, fs::path("/x/src"));
                   }});
  steps.push_back({"a wizard without sources stays",
                   [](Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {}, {}); },
                   [](Model& model) {
                     Effects out;
                     model.run_wizard(out);
                     return out;
                   },
                   {}, [&](const Model& model) {
                     no_job(model);
                     EXPECT_TRUE(model.wizard);
                     EXPECT_EQ(model.focus, Ctl(CtlKind::Table));
                   }});
  steps.push_back({"a wizard opened on a step replaces the open one",
                   [](Model& model) { model.wizard = app::Wizard::create(model.registry, model.probe(), {"/old"}, {}); },
                   [](Model& model) {
                     model.open_wizard({"/x/src"}, app::wizard::Kind::Send, app::wizard::Step::Protect);
                     return Effects{};
                   },
                   {}, [](const Model& model) {
                     ASSERT_TRUE(model.wizard);
                     EXPECT_EQ(model.wizard->kind, app::wizard::Kind::Send);
                     EXPECT_EQ(model.wizard->step, app::wizard::Step::Protect);
                     EXPECT_EQ(model.wizard->sources.at(0).path, fs::path("/x/src"));
                     EXPECT_EQ(model.focus, std::nullopt);
                   }});
  steps.push_back({"the picker starts in the open archive's folder", [](Model& model) { listed_archive(model); },
                   [](Model& model) {
                     model.open_picker(app::picker::Mode::Files);
                     return Effects{};
                   },
                   {}, [](const Model& model) {
                     ASSERT_TRUE(model.picker);
                     EXPECT_EQ(model.picker->folder(), fs::path("/x"));
                     EXPECT_EQ(model.focus, Ctl(CtlKind::PickerList));
                   }});
  steps.push_back({"the picker starts at home without an archive", nullptr,
                   [](Model& model) {
                     model.open_picker(app::picker::Mode::Archive);
                     return Effects{};
                   },
                   {}, [](const Model& model) { EXPECT_EQ(model.picker->folder(), fs::path("/home/u")); }});
  // An empty scan result still counts as scanned, so /x/b is passed over. The other two are asked
  // about in the order of the sources, which keeps a repeated call from scanning a finished source
  // again.
  steps.push_back({"sources not scanned yet are sent to be scanned",
                   [](Model& model) {
                     model.wizard = app::Wizard::create(model.registry, model.probe(), {"/x/a", "/x/b", "/x/c"}, {});
                     model.wizard->set_scan("/x/b", {});
                   },
                   [](Model& model) {
                     Effects out;
                     model.scan_sources(out);
                     return out;
                   },
                   {effect::Estimate{"/x/a"}, effect::Estimate{"/x/c"}}, nullptr});
  // The text and its message id are turned into a single warning notice. The kind carries the
  // profile's name, so the answer acts on the profile that was asked about even if the selection
  // has changed since.
  steps.push_back({"a question replaces the open one",
                   [](Model& model) { model.ask_confirm(app::model::confirm_kind::ForgetAll{}, "a", "A"); },
                   [](Model& model) {
                     model.ask_confirm(app::model::confirm_kind::DeleteProfile{"Photos"}, "ui.profiles.delete_q", "Del?");
                     return Effects{};
                   },
                   {}, [](const Model& model) {
                     ASSERT_TRUE(model.confirm);
                     EXPECT_EQ(std::get<app::model::confirm_kind::DeleteProfile>(model.confirm->kind).name, "Photos");
                     EXPECT_EQ(model.confirm->notices,
                               (std::vector<core_ops::Notice>{
                                   {core_log::LogLevel::Warn, "ui.profiles.delete_q", "Del?", std::nullopt}}));
                     EXPECT_EQ(model.focus, Ctl(CtlKind::ConfirmCancel));
                   }});
  // The number in the first notice comes from the store's count and the names in the second from
  // its saved entries, joined with a comma and a space. Both fields have to be set here. The
  // expected texts are rendered from the model's own messages, so the step does not depend on the
  // language.
  steps.push_back({"the reset question counts and names what is lost",
                   [](Model& model) {
                     model.keys.view.saved = {{"1", "a.kstx", 0}, {"2", "b.kstx", 0}};
                     model.keys.count = 2;
                   },
                   [](Model& model) {
                     model.ask_reset_keys();
                     return Effects{};
                   },
                   {}, [](const Model& model) {
                     ASSERT_TRUE(model.confirm);
                     EXPECT_TRUE(std::holds_alternative<app::model::confirm_kind::ResetKeys>(model.confirm->kind));
                     ASSERT_EQ(model.confirm->notices.size(), 2u);
                     const auto& messages = model.registry.messages();
                     EXPECT_EQ(model.confirm->notices[0].text, messages.render("ui.keys.reset_q", {{"count", 2}}));
                     EXPECT_EQ(model.confirm->notices[1].text,
                               messages.render("ui.keys.reset_names", {{"names", "a.kstx, b.kstx"}}));
                     EXPECT_EQ(model.confirm->notices[1].msg_id, "ui.keys.reset_names");
                     EXPECT_EQ(model.focus, Ctl(CtlKind::ConfirmCancel));
                   }});
  // With no saved entries the notice with the names is left out altogether, instead of being shown
  // with an empty list. The question about the reset itself still appears.
  steps.push_back({"an empty store's reset question names nothing", nullptr,
                   [](Model& model) {
                     model.ask_reset_keys();
                     return Effects{};
                   },
                   {}, [](const Model& model) { EXPECT_EQ(model.confirm->notices.size(), 1u); }});
  // The same rule as after a listing, reached through a direct request: start_test looks at the
  // format and returns without an effect, and the health does not change to testing, which would
  // otherwise wait for a result that never comes.
  steps.push_back({"a foreign archive is not tested",
                   [](Model& model) {
                     listed_archive(model);
                     model.archive->format = "zip";
                   },
                   [](Model& model) {
                     Effects out;
                     model.start_test(out);
                     return out;
                   },
                   {}, [](const Model& model) { EXPECT_TRUE(std::holds_alternative<health::Untested>(model.archive->health)); }});
  run_steps(steps);
}

}  // namespace
}  // namespace model_events_test
