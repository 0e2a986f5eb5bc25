/*
 * Drives a Model with messages and checks two results for each: the effects it returns and the
 * state it is left in. The first tests build models from different saved states, systems and
 * registries and read the starting fields directly. The rest mostly fill a table of Steps, each
 * with a name, an optional setup, an action, the expected effects and an optional check, and hand
 * it to run_steps at the end. Effects are compared as plain values, so files, jobs and archives
 * are named in messages but not opened here. One further test sends each message type in turn to a
 * single model and asks only that nothing throws.
 */
#include "app/model/model.hpp"

#include "app/model/test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using app::AppState;
using app::model::ArchiveView;
using app::model::CollisionAsk;
using app::model::Ctl;
using app::model::CtlKind;
using app::model::DefaultAppMode;
using app::model::Effects;
using app::model::Integrate;
using app::model::Model;
using app::model::Msg;
using app::model::testing::first_start;
using app::model::testing::fixed_registry;
using app::model::testing::listed_view;
using app::model::testing::ModelOn;
using app::model::testing::numbers_of;
using app::model::testing::portable_registry;
using app::model::testing::run_steps;
using app::model::testing::send;
using app::model::testing::Step;
namespace archive_status = app::model::archive_status;
namespace effect = app::model::effect;
namespace msg = app::model::msg;
namespace job_state = app::jobs::job_state;

// Builds a spec with a single source. The queue step uses it both for the spec it queues and for
// the one expected in effect::Run, so the two differ only if queue_job alters the spec.
core_ops::OpSpec request(core_ops::Op op, std::string source) {
  core_ops::OpSpec spec;
  spec.op = op;
  spec.what.sources = {std::move(source)};
  return spec;
}

// Makes a job with a chosen id and state for placing straight into model.jobs. This bypasses
// queue_job, so last_job_id does not advance with it.
app::jobs::Job job_in(std::uint64_t id, app::jobs::JobState state) {
  app::jobs::Job job;
  job.id = id;
  job.state = std::move(state);
  return job;
}

// Each row pairs a saved state, a system name and a registry with the facts and first-run choices
// the new model must derive from them.
TEST(AppModelCreate, StartsFromTheStateAndTheSystem) {
  AppState returning = first_start();
  returning.onboarded = true;
  returning.language = "uk";
  returning.view = "advanced";
  // Differs from a first start only in menus, so a changed choice in its rows comes from that
  // field together with the system or registry.
  AppState menus_off = first_start();
  menus_off.menus = false;

  struct Case {
    const char* name;
    AppState state;
    const char* system;
    const registry::Registry* settings;
    app::model::IntegrationFacts facts;
    bool first_run;
    // Three indexes in the order language, view, integration card. The returning user has "uk" and
    // "advanced" saved and menus left on, which gives 1, 1 and 0.
    std::array<std::size_t, 3> choice;
  };
  // The card index depends on which cards exist. With menus off, Linux offers Offer, Default, Off,
  // so Off is index 2; macOS and the portable layout have no Off card, so the same saved state
  // falls back to index 0.
  const Case cases[] = {
      // German is the fifth of [app].languages; "simple" the first view; "offer" the first card.
      {"a first start on macOS", first_start(), "macos", &fixed_registry(), {false, true, DefaultAppMode::Direct},
       true, {5, 0, 0}},
      {"a first start here writes its own menus", first_start(), "linux", &fixed_registry(),
       {true, false, DefaultAppMode::Direct}, true, {5, 0, 0}},
      {"menus off here choose the card off", menus_off, "linux", &fixed_registry(),
       {true, false, DefaultAppMode::Direct}, true, {5, 0, 2}},
      {"menus off on macOS have no card off", menus_off, "macos", &fixed_registry(),
       {false, true, DefaultAppMode::Direct}, true, {5, 0, 0}},
      {"the portable layout has no integration", menus_off, "linux", &portable_registry(),
       {false, false, DefaultAppMode::Unavailable}, true, {5, 0, 0}},
      {"a returning user", returning, "linux", &fixed_registry(), {true, false, DefaultAppMode::Direct}, false,
       {1, 1, 0}},
  };
  for (const auto& c : cases) {
    // Puts the row's name into the failure messages below, which otherwise point at the same lines
    // for every row.
    SCOPED_TRACE(c.name);
    // A new model for each row keeps one row's state from reaching the next.
    const ModelOn made(c.state, c.system, *c.settings);
    const Model& model = made.model;
    EXPECT_EQ(model.first_run, c.first_run);
    EXPECT_EQ(model.first_step, 0u);
    EXPECT_EQ(model.first_choice, c.choice);
    EXPECT_EQ(model.integration.menus_own, c.facts.menus_own);
    EXPECT_EQ(model.integration.menus_system, c.facts.menus_system);
    EXPECT_EQ(model.integration.default_app_mode, c.facts.default_app_mode);
    // Creating the model must not rewrite the saved state, even where first_choice had to fall
    // back to another card.
    EXPECT_EQ(model.state, c.state);
    EXPECT_EQ(model.platform(), c.system);
    EXPECT_EQ(model.home, fs::path("/home/u"));
    // One assertion covers everything that can be open. A failure therefore says that something
    // was open at the start, not which one.
    EXPECT_FALSE(model.archive || model.wizard || model.picker || model.palette || model.news || model.master ||
                 model.confirm || model.collision || model.summary || model.focus);
    EXPECT_TRUE(model.jobs.empty());
    EXPECT_EQ(model.last_job_id, 0u);
    EXPECT_TRUE(std::holds_alternative<app::model::update_state::Idle>(model.banner));
    EXPECT_EQ(model.keys.view.kind, core_keys::StoreKind::Off);  // not known before the first view
  }
}

// The order matters as well as the content, because the third number of first_choice is a position
// in this list. Adding a card in front of Off would shift the index 2 expected in the creation
// test.
TEST(AppModelCreate, IntegrationChoicesFollowTheFacts) {
  EXPECT_EQ(ModelOn(first_start(), "linux").model.integration_choices(),
            (std::vector<Integrate>{Integrate::Offer, Integrate::Default, Integrate::Off}));
  EXPECT_EQ(ModelOn(first_start(), "macos").model.integration_choices(),
            (std::vector<Integrate>{Integrate::Offer, Integrate::Default}));
  EXPECT_EQ(ModelOn(first_start(), "linux", portable_registry()).model.integration_choices(),
            (std::vector<Integrate>{Integrate::Offer}));
}

TEST(AppModelUpdate, HandlesItsOwnMessages) {
  // The 7 is the id that comes back in effect::Collision when the question is answered. for_all
  // starts out false, so a step can see it being turned on.
  const auto open_collision = [](Model& model) { model.collision = CollisionAsk{"a.txt", 1, 7, false}; };
  // Job 1 is paused and job 2 is running, which leaves id 9 free to stand for a job the model does
  // not know.
  const auto jobs_of = [](Model& model) {
    model.jobs.push_back(job_in(1, job_state::Paused{}));
    model.jobs.push_back(job_in(2, job_state::Running{}));
  };
  // Shared by several steps. Some of them capture it by reference, so it has to stay alive until
  // run_steps returns at the end of this test.
  const auto focus_cleared = [](const Model& model) { EXPECT_EQ(model.focus, std::nullopt); };
  std::vector<Step> steps;
  // The second value of effect::Pause is the direction: true pauses, false resumes. The model
  // picks it from the job's state in its list, and an id it cannot find counts as not paused, so 9
  // gives {9, true}.
  steps.push_back({"PauseJob for an id no job has still asks to pause", jobs_of, send([] { return msg::PauseJob{9}; }),
                   {effect::Pause{9, true}}, nullptr});
  steps.push_back({"PauseJob of a paused job resumes it", jobs_of, send([] { return msg::PauseJob{1}; }),
                   {effect::Pause{1, false}}, nullptr});
  steps.push_back({"PauseJob of a running job pauses it", jobs_of, send([] { return msg::PauseJob{2}; }),
                   {effect::Pause{2, true}}, nullptr});
  // No job 4 is set up, yet the request still goes out: cancelling passes the id on without
  // requiring a listed job.
  steps.push_back({"CancelJob", nullptr, send([] { return msg::CancelJob{4}; }), {effect::Cancel{4}}, nullptr});
  steps.push_back({"Collision with no question emits nothing but clears the focus", nullptr,
                   send([] { return msg::Collision{core_ops::CollisionChoice::Rename}; }), {}, focus_cleared});
  // for_all is turned on beforehand to show that the answer carries the toggle as it stands in the
  // question, along with id 7 and the chosen action.
  steps.push_back({"Collision answers the open question and closes it",
                   [&](Model& model) {
                     open_collision(model);
                     model.collision->for_all = true;
                   },
                   send([] { return msg::Collision{core_ops::CollisionChoice::Newer}; }),
                   {effect::Collision{7, true, core_ops::CollisionChoice::Newer}},
                   [&](const Model& model) {
                     EXPECT_EQ(model.collision, std::nullopt);
                     focus_cleared(model);
                   }});
  steps.push_back({"ForAll turns the open question's toggle", open_collision, send([] { return msg::ForAll{}; }), {},
                   [](const Model& model) {
                     // Stops this check if the question is gone, since the next line dereferences
                     // the optional.
                     ASSERT_TRUE(model.collision);
                     EXPECT_TRUE(model.collision->for_all);
                   }});
  steps.push_back({"ForAll with no question does nothing", nullptr, send([] { return msg::ForAll{}; }), {},
                   [](const Model& model) { EXPECT_EQ(model.collision, std::nullopt); }});
  // The offered name is "advanced" in lower case, so the capital letter makes this an unknown
  // view. The whole state is compared to show that nothing else moved and nothing is saved.
  steps.push_back({"a View not offered leaves the state", nullptr, send([] { return msg::View{"Advanced"}; }), {},
                   [](const Model& model) { EXPECT_EQ(model.state, first_start()); }});
  {
    // SaveState carries the complete state, not just the changed field. The recent files are set
    // so that an effect built from the view alone would not match.
    AppState advanced = first_start();
    advanced.recent = {"/a.kstx", "/b.zip"};
    advanced.view = "advanced";
    steps.push_back({"a View saves the whole changed state",
                     [](Model& model) { model.state.recent = {"/a.kstx", "/b.zip"}; },
                     send([] { return msg::View{"advanced"}; }), {effect::SaveState{advanced}}, nullptr});
  }
  {
    // The wizard key is dismissed before the message and the advanced key is added by it.
    // Expecting both shows that declining adds to the set instead of replacing it.
    AppState dismissed = first_start();
    dismissed.dismissed.insert("ui.advanced.suggest_password");
    dismissed.dismissed.insert("ui.wizard.suggest_password");
    steps.push_back({"declining the password hint saves it as dismissed",
                     [](Model& model) { model.state.dismissed.insert("ui.wizard.suggest_password"); },
                     send([] { return msg::SuggestPassword{false}; }), {effect::SaveState{dismissed}}, focus_cleared});
    steps.push_back({"ResetSuggestions saves an empty set",
                     [](Model& model) { model.state.dismissed.insert("ui.wizard.suggest_password"); },
                     send([] { return msg::ResetSuggestions{}; }), {effect::SaveState{first_start()}}, nullptr});
  }
  // Ids count up from last_job_id, which starts at 0. Each call adds a queued job to the list and
  // appends its Run to the effects passed in, so two calls give ids 1 and 2 in the same order in
  // both places.
  steps.push_back({"the queue step gives ids 1 and 2, each job listed before its Run", nullptr,
                   [](Model& model) {
                     Effects out;
                     // The returned job is read before the second queue_job call, because growing
                     // the job list could invalidate a reference into it.
                     const auto& first = model.queue_job(request(core_ops::Op::Create, "/a"), "/a", out);
                     EXPECT_EQ(first.id, 1u);
                     EXPECT_EQ(model.jobs.size(), 1u);
                     EXPECT_EQ(out.size(), 1u);
                     model.queue_job(request(core_ops::Op::Extract, "/b.kstx"), "/b.kstx", out);
                     return out;
                   },
                   {effect::Run{request(core_ops::Op::Create, "/a"), 1},
                    effect::Run{request(core_ops::Op::Extract, "/b.kstx"), 2}},
                   [](const Model& model) {
                     // The entries are indexed below, so a wrong count has to end the check here.
                     ASSERT_EQ(model.jobs.size(), 2u);
                     EXPECT_EQ(model.last_job_id, 2u);
                     EXPECT_EQ(model.jobs[0].path, fs::path("/a"));
                     EXPECT_EQ(model.jobs[1].op, core_ops::Op::Extract);
                     EXPECT_TRUE(std::holds_alternative<job_state::Queued>(model.jobs[1].state));
                     EXPECT_EQ(model.jobs[1].done + model.jobs[1].total, 0u);
                   }});
  // Opening a page can ask for the data it shows: page 4 for the saved passwords, page 2 for the
  // history. Page 1 needs nothing, so its effect list stays empty.
  steps.push_back({"Page 4 asks for the saved passwords", nullptr, send([] { return msg::Page{4}; }),
                   {effect::KeysView{}}, [](const Model& model) { EXPECT_EQ(model.page, 4u); }});
  steps.push_back({"Page 2 asks for the history", nullptr, send([] { return msg::Page{2}; }), {effect::History{}},
                   nullptr});
  steps.push_back({"Page 1 asks for nothing", nullptr, send([] { return msg::Page{1}; }), {}, nullptr});
  // Sections are numbered apart from pages, but section 2 loads the same history as page 2.
  steps.push_back({"Section 2 asks for the history", nullptr, send([] { return msg::Section{2}; }),
                   {effect::History{}}, [](const Model& model) { EXPECT_EQ(model.section, 2u); }});
  steps.push_back({"StepBack goes back one first-run page", [](Model& model) { model.first_step = 2; },
                   send([] { return msg::StepBack{}; }), {}, [&](const Model& model) {
                     EXPECT_EQ(model.first_step, 1u);
                     focus_cleared(model);
                   }});
  // Zero is the lower bound: stepping back there must leave the index alone rather than take one
  // from it.
  steps.push_back({"StepBack on the first page stays", nullptr, send([] { return msg::StepBack{}; }), {},
                   [](const Model& model) { EXPECT_EQ(model.first_step, 0u); }});
  // first_step is left at 2 to show that first_run guards the move. The focus is still cleared, so
  // that part does not depend on the guard.
  steps.push_back({"StepBack after the first run moves nothing",
                   [](Model& model) {
                     model.first_run = false;
                     model.first_step = 2;
                   },
                   send([] { return msg::StepBack{}; }), {}, [&](const Model& model) {
                     EXPECT_EQ(model.first_step, 2u);
                     focus_cleared(model);
                   }});
  steps.push_back({"PaletteText without a palette is dropped", nullptr, send([] { return msg::PaletteText{"ex"}; }),
                   {}, [](const Model& model) { EXPECT_EQ(model.palette, std::nullopt); }});
  // The highlighted row goes back from 3 to 0, because the old index belonged to the list filtered
  // by "e" and may lie past the end of the one for "ex".
  steps.push_back({"PaletteText filters the open palette from its first row",
                   [](Model& model) {
                     model.palette = "e";
                     model.palette_index = 3;
                   },
                   send([] { return msg::PaletteText{"ex"}; }), {}, [](const Model& model) {
                     EXPECT_EQ(model.palette, "ex");
                     EXPECT_EQ(model.palette_index, 0u);
                   }});
  // No job 3 is listed here; the message stores the id without looking the job up.
  steps.push_back({"ShowSummary opens a job's summary", nullptr, send([] { return msg::ShowSummary{3}; }), {},
                   [&](const Model& model) {
                     EXPECT_EQ(model.summary, 3u);
                     focus_cleared(model);
                   }});
  steps.push_back({"CloseSummary", [](Model& model) { model.summary = 3; }, send([] { return msg::CloseSummary{}; }),
                   {}, [](const Model& model) { EXPECT_EQ(model.summary, std::nullopt); }});
  steps.push_back({"Hover", nullptr, send([] { return msg::Hover{true}; }), {},
                   [](const Model& model) { EXPECT_TRUE(model.hover); }});
  steps.push_back({"ShowWindow", nullptr, send([] { return msg::ShowWindow{}; }), {},
                   [](const Model& model) { EXPECT_TRUE(model.show_window); }});
  steps.push_back({"ArchivePassword with no archive is dropped", nullptr,
                   send([] { return msg::ArchivePassword{app::model::SecretText("secret")}; }), {},
                   [](const Model& model) { EXPECT_FALSE(model.archive); }});
  steps.push_back({"ArchivePassword keeps the typed text of a locked archive",
                   [](Model& model) {
                     model.archive = listed_view("/a.kstx", {});
                     // listed_view hands back an archive that is already Listed, so the status is
                     // replaced to get one that still takes a password.
                     model.archive->status = archive_status::Locked{false};
                   },
                   send([] { return msg::ArchivePassword{app::model::SecretText("secret")}; }), {},
                   [](const Model& model) { EXPECT_EQ(model.archive->password_text.view(), "secret"); }});
  // Keys that reach a password field the open archive no longer shows must not lock it again.
  for (const bool listed : {true, false}) {
    // Two steps from one body: one archive stays Listed, the other is switched to Loading. In
    // both, a late password and Unlock must change nothing and emit nothing.
    steps.push_back({listed ? "ArchivePassword and Unlock leave an open archive open"
                            : "ArchivePassword and Unlock leave a loading archive loading",
                     [listed](Model& model) {
                       model.archive = listed_view("/a.kstx", {});
                       if (!listed) model.archive->status = archive_status::Loading{};
                     },
                     [](Model& model) {
                       Effects out = model.update(msg::ArchivePassword{app::model::SecretText("saved")});
                       // The effects of both messages are gathered into one list, so the single
                       // empty expectation covers ArchivePassword and Unlock together.
                       for (auto& effect : model.update(msg::Unlock{})) out.push_back(std::move(effect));
                       return out;
                     },
                     {},
                     [listed](const Model& model) {
                       EXPECT_TRUE(model.archive->password_text.empty());
                       // Comparing with the flag checks both cases at once: the listed archive
                       // must still be Listed, and the loading one must not have become so.
                       EXPECT_EQ(std::holds_alternative<archive_status::Listed>(model.archive->status), listed);
                     }});
  }
  // Nothing above has run yet; the table only holds callables. They refer to local lambdas, so the
  // call belongs inside this scope.
  run_steps(steps);
}

// Every message reaches a handler, including those whose handlers are not there yet, on a model
// with something open everywhere; none of them may throw.
template <std::size_t... I>
void send_each(Model& model, std::index_sequence<I...>) {
  (static_cast<void>(model.update(Msg(std::in_place_index<I>))), ...);
}

TEST(AppModelUpdate, TakesEveryMessage) {
  ModelOn made;
  Model& model = made.model;
  model.archive = listed_view("/a.kstx", {{"a/b.txt", "file", 1, 1, std::nullopt, true}});
  model.palette = "";
  model.collision = CollisionAsk{"x", 0, 1, false};
  // The index sequence is sized from the Msg variant, so a newly added message is included without
  // touching this test. Each one is built with default values, which every alternative must
  // therefore support. They go to the same model in variant order, so later messages meet whatever
  // state the earlier ones left.
  EXPECT_NO_THROW(send_each(model, std::make_index_sequence<std::variant_size_v<Msg>>()));
}

// The rows of the archive used by the preview tests: photo.png exactly at the preview limit,
// huge.png one byte past it, notes (no extension) and a folder.
std::vector<core_ops::ListEntry> preview_listing() {
  // 8 << 20 is 8388608 bytes. photo.png has exactly that size and huge.png has 8388609, which pins
  // the limit down as inclusive.
  constexpr std::uint64_t kLimit = 8ULL << 20;
  // The folder is listed as "docs/", but its tree node has the path "docs", which is the name to
  // pass to node_named. huge.png keeps 10 as its second number, so that value cannot be what makes
  // it too large.
  return {{"docs/", "dir", 0, 0, std::nullopt, true},
          {"docs/readme.md", "file", 12, 12, std::nullopt, true},
          {"huge.png", "file", kLimit + 1, 10, std::nullopt, true},
          {"notes", "file", 5, 5, std::nullopt, true},
          {"photo.png", "file", kLimit, 10, std::nullopt, true}};
}

// Turns a path into the node index that msg::Select expects. The model must have an archive. A
// missing path records a failure and returns 0, so the test continues but is already marked as
// failed.
std::size_t node_named(const Model& model, const std::string& path) {
  const auto& nodes = model.archive->browser.tree().nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].path == path) return i;
  }
  ADD_FAILURE() << "no node " << path;
  return 0;
}

TEST(AppModelBrowse, SelectionStepKeepsThePreviewInStep) {
  using app::preview::Preview;
  // One shared password object is put into the archive and also expected in the Preview effects,
  // so a request has to pass on the archive's own password.
  const auto password = std::make_shared<const core_crypto::Password>(core_crypto::Password::create("pw").value());
  // The index is looked up when the step acts, not when the table is built, because the tree
  // exists only after the setup has run.
  const auto select = [](const char* path) {
    return [path](Model& model) { return model.update(msg::Select{node_named(model, path)}); };
  };
  // The expected value is moved into the returned check, which outlives this call and must own
  // what it compares against.
  const auto preview_is = [](Preview expected) {
    return [expected = std::move(expected)](const Model& model) { EXPECT_EQ(model.archive->preview, expected); };
  };
  std::vector<Step> steps;
  const auto listed = [password](Model& model) {
    model.archive = listed_view("/x/a.kstx", preview_listing());
    model.archive->password = password;
  };
  // A preview request has two halves that must agree: the effect names the archive, entry and
  // password, and the model shows Loading for the same entry.
  steps.push_back({"a file of exactly the limit is asked for", listed, select("photo.png"),
                   {effect::Preview{"/x/a.kstx", "photo.png", password}},
                   preview_is(app::preview::Loading{"photo.png"})});
  steps.push_back({"one byte more is too large", listed, select("huge.png"), {},
                   preview_is(app::preview::TooBig{"huge.png"})});
  // The preview already belongs to photo.png, so selecting it again must neither send a second
  // request nor replace the loaded text with Loading.
  steps.push_back({"re-selecting the entry shown asks nothing",
                   [&](Model& model) {
                     listed(model);
                     model.archive->preview = app::preview::Text{"photo.png", "…"};
                   },
                   select("photo.png"), {}, preview_is(app::preview::Text{"photo.png", "…"})});
  // The name has no extension to tell a kind from, so the entry is marked Unsupported at once and
  // no request goes out, although it is only 5 bytes long.
  steps.push_back({"a name without a preview kind", listed, select("notes"), {},
                   preview_is(app::preview::Unsupported{"notes"})});
  // A Loading preview is left over from another entry. Selecting a folder has to drop it, or the
  // pane would go on waiting for something no longer selected.
  steps.push_back({"a folder clears the preview",
                   [&](Model& model) {
                     listed(model);
                     model.archive->preview = app::preview::Loading{"notes"};
                   },
                   select("docs"), {}, preview_is(app::preview::None{})});
  // The listing gives far fewer than 99 nodes. Such an index counts as selecting nothing, so the
  // selection and the old preview are both cleared.
  steps.push_back({"an index past the tree clears the preview",
                   [&](Model& model) {
                     listed(model);
                     model.archive->preview = app::preview::Loading{"notes"};
                   },
                   send([] { return msg::Select{99}; }), {}, [&](const Model& model) {
                     EXPECT_EQ(model.archive->browser.selection(), std::nullopt);
                     EXPECT_EQ(model.archive->preview, Preview{app::preview::None{}});
                   }});
  // The blanks around the word and its capitals must not matter: " README " finds docs/readme.md.
  // The hit is then treated like a click on that entry, with a request and Loading.
  steps.push_back({"a search selects its first hit and asks for it", listed,
                   send([] { return msg::Search{" README "}; }),
                   {effect::Preview{"/x/a.kstx", "docs/readme.md", password}},
                   preview_is(app::preview::Loading{"docs/readme.md"})});
  // Crumb 0 is the root. Going up from docs selects docs itself, so the user keeps their place,
  // and as it is a folder the preview stays empty.
  steps.push_back({"a crumb into the root selects the folder left",
                   [&](Model& model) {
                     listed(model);
                     model.archive->browser.go_to({"docs"});
                   },
                   send([] { return msg::Crumb{0}; }), {}, [&](const Model& model) {
                     EXPECT_EQ(model.archive->browser.selection(), node_named(model, "docs"));
                     EXPECT_EQ(model.archive->preview, Preview{app::preview::None{}});
                   }});
  // go_to leaves the root behind as the place to go back to. Back must reach the root, seen as an
  // empty path, and forward must return to docs, with no effects from either.
  steps.push_back({"back and forward move through the folders",
                   [&](Model& model) {
                     listed(model);
                     model.archive->browser.go_to({"docs"});
                   },
                   [](Model& model) {
                     Effects out = model.update(msg::BrowseBack{});
                     EXPECT_TRUE(model.archive->browser.current().empty());
                     const Effects more = model.update(msg::BrowseForward{});
                     out.insert(out.end(), more.begin(), more.end());
                     return out;
                   },
                   {}, [](const Model& model) {
                     EXPECT_EQ(model.archive->browser.current(), (app::tree::FolderPath{"docs"}));
                   }});
  // Search and Crumb both work on the archive's browser, so each has to cope with there being
  // none; the joined effects must be empty.
  steps.push_back({"browsing with no archive does nothing", nullptr,
                   [](Model& model) {
                     Effects out = model.update(msg::Search{"a"});
                     const Effects more = model.update(msg::Crumb{0});
                     out.insert(out.end(), more.begin(), more.end());
                     return out;
                   },
                   {}, [](const Model& model) { EXPECT_FALSE(model.archive); }});
  run_steps(steps);
}

}  // namespace
