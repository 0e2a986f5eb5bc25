// Start-up, the update banner and its events, and the wait of a staged update for the jobs.

#include "app/model/model.hpp"

#include "app/model/test_support.hpp"
#include "core-format/constants.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app::model::startup_test {
namespace {

using testing::first_start;
using testing::fixed_registry;
using testing::ModelOn;
using testing::numbers_of;
using testing::registry_of;

// Signed, like the `now` and `update_checked` values it is added to. It is 3,600,000,000,000 ns,
// the same length as kNanosPerHour, which is unsigned.
constexpr std::int64_t kHour = 3600LL * 1'000'000'000LL;
// Nanoseconds too: 1.7e18 stays below the signed 64-bit limit of about 9.22e18, so adding or
// subtracting a few hours cannot overflow.
constexpr std::int64_t kNow = 1'700'000'000LL * 1'000'000'000LL;
// The tables below also spell this version out as "0.3.3" and choose their neighbours (0.3.0,
// 0.3.2, 0.4.0) around it. When the program version moves, those literals have to move with this
// constant.
constexpr std::string_view kRunning = "0.3.3";

// The effect numbers of the listed kinds, in order.
template <class... Kinds>
std::vector<std::size_t> kinds() {
  // Gives positions in the Effect variant, to be compared with numbers_of(effects). Order and
  // repeats count: a start that saves twice must list effect::SaveState twice, and kinds<>()
  // stands for no effect at all.
  return {index_of<Effect, Kinds>()...};
}

// The first effect of the kind in the list; none when there is none.
template <class Kind>
const Kind* first_of(const Effects& effects) {
  // The pointer leads into the caller's list, so the list must be a named object that outlives it.
  // With two effects of one kind the later one is out of reach here; a test that needs it reads
  // effects.back().
  for (const auto& effect : effects) {
    if (const auto* found = std::get_if<Kind>(&effect)) return found;
  }
  return nullptr;
}

// The state of a returning user who last saw `last_seen`.
AppState returning(std::string last_seen = std::string(kRunning)) {
  // Builds on the first-start state, so the last check stays unrecorded and an automatic check is
  // due unless checked_at sets a time. With the default argument the version was already seen,
  // which means no news and no save for it at start.
  AppState state = first_start();
  state.onboarded = true;
  state.last_seen_version = std::move(last_seen);
  return state;
}

AppState with_pending(AppState state, std::string version, std::string previous) {
  // The third field is the record's time. The start handler does not read it, but the tests
  // compare whole records, so an expected record must carry the same kNow - kHour.
  state.update_pending = PendingUpdate{std::move(version), std::move(previous), kNow - kHour};
  return state;
}

AppState checked_at(AppState state, std::int64_t checked) {
  // Values below 1 count as never checked in check_due: 0 makes a check due whatever the interval,
  // while 1 is already a real time.
  state.update_checked = checked;
  return state;
}

// `install` picks the branch of the InstallUpdate handler: true downloads, false opens `page` and
// closes the banner. The other fields are fixed, so two releases made from the same arguments
// compare equal, and `size` is what a download must show as its total.
app::update::Release release_of(std::string version, bool install = true) {
  app::update::Release release;
  release.version = std::move(version);
  release.url = "https://kestrix.org/dl/kestrix.zip";
  release.file = "kestrix.zip";
  release.page = "https://kestrix.org/";
  release.size = 4096;
  release.install = install;
  return release;
}

app::changelog::Entry entry_of(std::string version) {
  app::changelog::Entry entry;
  // The note has to be built before `version` is moved into the entry on the next line; in the
  // other order the text would be made from a moved-from string.
  entry.notes["en"] = {"Changes of " + version};
  entry.version = std::move(version);
  return entry;
}

// Keeps the order of the entries, so an expectation on the result checks the sorting of the dialog
// as well as which versions were selected.
std::vector<std::string> versions_of(const std::vector<app::changelog::Entry>& entries) {
  std::vector<std::string> versions;
  for (const auto& entry : entries) versions.push_back(entry.version);
  return versions;
}

// The registries of the feature switches: "update" off, "update_install" off, and an interval
// whose nanoseconds do not fit 64 bits (wrapped, they would be about 25 minutes).
const ::registry::Registry& updates_off() {
  // A function-local static: the settings are loaded on the first call and then shared by the
  // tests, and the returned reference stays valid after the call.
  static const auto loaded = registry_of(
      testing::defaults_with(R"(disabled = ["associations"])", R"(disabled = ["associations", "update"])"), true);
  return loaded;
}
const ::registry::Registry& install_off() {
  // Checks stay on here, since "update" itself is not disabled. At start just the ClearTemp effect
  // falls away, which is why the matching case still expects CheckUpdate.
  static const auto loaded = registry_of(
      testing::defaults_with(R"(disabled = ["associations"])", R"(disabled = ["associations", "update_install"])"),
      true);
  return loaded;
}
// A system install: the package marker beside the program turns updates off.
const ::registry::Registry& packaged() {
  // The lambda runs once, to initialise the static. If it throws, the static stays uninitialised
  // and the next call tries again.
  static const auto loaded = [] {
    const sys::testing::TempDir dir;  // the marker is looked for while loading; nothing reads it later
    std::filesystem::create_directories(dir / "bin");
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // the marker is on disk before load_texts runs.
    std::ofstream(dir / "bin" / "kestrix.packaged") << "";
    auto machine = std::make_shared<::registry::testing::FakeMachine>();
    // The program is placed in the same `bin` folder as the marker; the two paths must change
    // together, or the marker is no longer beside the program.
    machine->exe = dir / "bin" / "kestrix-app";
    auto made = ::registry::Registry::load_texts(::registry::LoadInput{
        ::registry::embedded::format(), ::registry::testing::defaults_text(), ::registry::embedded::messages_uk(),
        std::nullopt, false, machine});
    // The result is dereferenced just below, so a failed load must leave here. The exception
    // carries the loader's message into the test's output.
    if (!made) throw std::runtime_error(made.error().display());
    return std::move(*made);
  }();
  return loaded;
}
const ::registry::Registry& endless_interval() {
  // The smallest interval that saturates: the 64-bit maximum divided by 3.6e12 is 5124095 whole
  // hours. One hour more gives 18,446,745,600,000,000,000 ns, about 1.5e12 above the limit.
  // check_due uses the maximum instead, which no difference of two signed times can reach.
  static const auto loaded = registry_of(testing::defaults_with("interval_hours = 24", "interval_hours = 5124096"));
  return loaded;
}

std::optional<news_req::Range> range_of(const Model& model) {
  // Returns a copy, so one call can serve as the test for a pending range and another as the
  // access to it. A request of the dialog kind gives none, just like no request.
  if (const auto* range = std::get_if<news_req::Range>(&model.news_request)) return *range;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Start-up

TEST(ModelStart, ReconcilesTheStateWithTheRunningVersion) {
  // A mismatch stops the test here, before the table turns one changed version into a long list of
  // unrelated failures.
  ASSERT_EQ(core_format::spec::program_version(), kRunning);
  // Last saw 0.3.0, so there is news to load while automatic checks are off. That is what lets the
  // case tell the Saved policy from SavedIfKnown.
  AppState manual_off = checked_at(returning("0.3.0"), kNow - kHour);
  manual_off.update_auto = false;
  // No check is recorded, so by time alone one would be due. On the packaged registry it is
  // therefore the user's switch that keeps the log line and the save away.
  AppState checks_off = returning();
  checks_off.update_auto = false;

  // One start each: `state`, `settings` and `now` go in, the rest is expected. The banner is given
  // by its position in UpdateState: 0 is Idle, 1 Checking, 8 Updated and 9 Outcome. Reordering
  // that variant means changing these numbers.
  struct Case {
    const char* name;
    AppState state;
    const ::registry::Registry* settings;
    std::int64_t now;
    std::vector<std::size_t> effects;
    std::size_t banner;  // the UpdateState index left
    std::function<void(const Model&, const Effects&)> check;
  };
  // Looks at the request and not at the dialog, because a start merely asks for the changelog; a
  // dialog can come no earlier than the answer.
  const auto no_news = [](const Model& model, const Effects&) {
    EXPECT_TRUE(std::holds_alternative<news_req::None>(model.news_request));
  };
  const Case cases[] = {
      {"a first start: no news, the version recorded, a check (never checked)", first_start(), &fixed_registry(), kNow,
       kinds<effect::SaveState, effect::ClearTemp, effect::CheckUpdate>(), 1,
       [&](const Model& model, const Effects& effects) {
         no_news(model, effects);
         // A check begun by the start is marked automatic, and that mark later decides how its
         // result is shown: a failed or empty automatic check leaves no banner.
         EXPECT_EQ(std::get<update_state::Checking>(model.banner).manual, false);
         EXPECT_EQ(first_of<effect::SaveState>(effects)->state.last_seen_version, kRunning);
       }},
      {"after an update from 0.3.0: news from there, the outcome applied, the record gone",
       checked_at(with_pending(returning("0.3.0"), "0.3.3", "0.3.0"), kNow - kHour), &fixed_registry(), kNow,
       kinds<effect::SaveState, effect::LoadChangelog, effect::ClearTemp, effect::UpdateOutcome, effect::SaveState>(),
       0,
       [](const Model& model, const Effects& effects) {
         // An ASSERT returns from this lambda only, which is enough to protect the dereferences
         // below; the loop then goes on with the next case.
         ASSERT_TRUE(range_of(model));
         EXPECT_EQ(range_of(model)->from, "0.3.0");
         // The range takes the updated version, so the banner stays Idle. Once the changelog has
         // come, either the dialog or, without notes, the Updated notice tells of the update.
         EXPECT_EQ(range_of(model)->updated, std::optional<std::string>("0.3.3"));  // no notice of its own
         EXPECT_EQ(first_of<effect::LoadChangelog>(effects)->purpose, app::changelog::Cache::SavedIfKnown);
         EXPECT_TRUE(first_of<effect::UpdateOutcome>(effects)->applied);
         EXPECT_EQ(first_of<effect::UpdateOutcome>(effects)->pending.version, "0.3.3");
         // The last effect is read because the first save is pushed while the pending record is
         // still in the state. The record is taken out later, and without this second save the
         // next start would report the same update again.
         EXPECT_EQ(std::get<effect::SaveState>(effects.back()).state.update_pending, std::nullopt);
       }},
      {"the same with nothing seen yet: the news starts at the replaced version",
       checked_at(with_pending(returning("  "), "0.3.3", " 0.3.0 "), kNow - kHour), &fixed_registry(), kNow,
       kinds<effect::SaveState, effect::LoadChangelog, effect::ClearTemp, effect::UpdateOutcome, effect::SaveState>(),
       0,
       [](const Model& model, const Effects&) {
         ASSERT_TRUE(range_of(model));
         // The last seen version "  " trims to empty, so the base falls back to the record's
         // `previous`. That is trimmed as well, which turns " 0.3.0 " into "0.3.0".
         EXPECT_EQ(range_of(model)->from, "0.3.0");
       }},
      {"an applied update whose news was seen: the notice, dismissed later",
       checked_at(with_pending(returning(), "0.3.3", "0.3.0"), kNow - kHour), &fixed_registry(), kNow,
       kinds<effect::ClearTemp, effect::After, effect::UpdateOutcome, effect::SaveState>(), 8,
       [](const Model& model, const Effects&) {
         // The last seen version equals the running one, so no range exists to carry the news of
         // the update. The banner reports it instead, and the After effect comes with it.
         EXPECT_EQ(std::get<update_state::Updated>(model.banner).version, "0.3.3");
       }},
      {"a record of another version did not apply: the outcome with the download page",
       checked_at(with_pending(returning(), "0.4.0", "0.3.3"), kNow - kHour), &fixed_registry(), kNow,
       kinds<effect::ClearTemp, effect::UpdateOutcome, effect::SaveState>(), 9,
       [&](const Model& model, const Effects& effects) {
         no_news(model, effects);
         // The record names 0.4.0 while 0.3.3 is running, so the update counts as not applied. The
         // banner keeps the record's version, not the running one.
         EXPECT_EQ(std::get<update_state::Outcome>(model.banner).version, "0.4.0");
         EXPECT_EQ(std::get<update_state::Outcome>(model.banner).page, "https://kestrix.org/");
         EXPECT_FALSE(first_of<effect::UpdateOutcome>(effects)->applied);
       }},
      {"checked 23 hours ago: not due", checked_at(returning(), kNow - 23 * kHour), &fixed_registry(), kNow,
       kinds<effect::ClearTemp>(), 0, no_news},
      {"checked 24 hours ago: due", checked_at(returning(), kNow - 24 * kHour), &fixed_registry(), kNow,
       kinds<effect::ClearTemp, effect::CheckUpdate>(), 1, no_news},
      {"automatic checks off: no check, and the news only from the saved changelog", manual_off, &fixed_registry(),
       kNow, kinds<effect::SaveState, effect::LoadChangelog, effect::ClearTemp>(), 0,
       [](const Model&, const Effects& effects) {
         // The policy follows the automatic setting: with checks off the changelog may come from
         // the saved copy alone, so this start does not go online.
         EXPECT_EQ(first_of<effect::LoadChangelog>(effects)->purpose, app::changelog::Cache::Saved);
       }},
      {"a last seen version that does not parse: no news", checked_at(returning("3.3"), kNow - kHour),
       &fixed_registry(), kNow, kinds<effect::SaveState, effect::ClearTemp>(), 0, no_news},
      {"a clock before the epoch after a check: the clock went back", checked_at(returning(), 5), &fixed_registry(), 0,
       kinds<effect::ClearTemp, effect::CheckUpdate>(), 1, no_news},
      {"a clock that went back an hour", checked_at(returning(), kNow), &fixed_registry(), kNow - kHour,
       kinds<effect::ClearTemp, effect::CheckUpdate>(), 1, no_news},
      {"an interval too long for nanoseconds never comes due", checked_at(returning(), 1), &endless_interval(),
       std::numeric_limits<std::int64_t>::max(), kinds<effect::ClearTemp>(), 0, no_news},
      {"the same interval still checks when never checked", checked_at(returning(), 0), &endless_interval(), kNow,
       kinds<effect::ClearTemp, effect::CheckUpdate>(), 1, no_news},
      {"updates off: the pending record stays, nothing is cleared or checked",
       with_pending(returning(), "0.4.0", "0.3.3"), &updates_off(), kNow, kinds<>(), 0,
       [](const Model& model, const Effects&) {
         // With updates off the start returns before the record is taken out of the state. It must
         // survive whole, time included, for a later run with updates on.
         EXPECT_EQ(model.state.update_pending, (PendingUpdate{"0.4.0", "0.3.3", kNow - kHour}));
       }},
      {"installing off: the update folder has nothing to clear", returning(), &install_off(), kNow,
       kinds<effect::CheckUpdate>(), 1, no_news},
      {"a system install due for a check: the log says it makes none, the time is kept",
       with_pending(checked_at(returning(), kNow - 25 * kHour), "0.4.0", "0.3.3"), &packaged(), kNow,
       kinds<effect::NoUpdateCheck, effect::SaveState>(), 0,
       [](const Model& model, const Effects& effects) {
         // The last check was 25 hours ago and the interval is 24, so the log line is due. The new
         // time is set before the save; otherwise each start would write the line again.
         EXPECT_EQ(first_of<effect::SaveState>(effects)->state.update_checked, kNow);
         EXPECT_TRUE(model.state.update_pending);
       }},
      {"a system install within the interval: nothing", checked_at(returning(), kNow - kHour), &packaged(), kNow,
       kinds<>(), 0, no_news},
      {"a system install whose user turned checks off: nothing", checks_off, &packaged(), kNow, kinds<>(), 0,
       no_news},
  };
  // Each case gets a model of its own, so neither the state nor a banner carries over from the
  // case before, and cases can be added or moved freely.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made(c.state, "linux", *c.settings);
    Model& model = made.model;
    const Effects effects = model.update(msg::Start{c.now});
    EXPECT_EQ(numbers_of(effects), c.effects);
    EXPECT_EQ(model.banner.index(), c.banner);
    // Holds for the whole table, updates off included, because the version is recorded before the
    // handler looks at any update switch.
    EXPECT_EQ(model.state.last_seen_version, kRunning);
    if (c.check) c.check(model, effects);
  }
}

TEST(ModelStart, NegativeIntervalsNeverReachTheModel) {
  // The setting is unsigned: a negative interval is refused with the settings, so no start can
  // treat it as "always due".
  EXPECT_THROW(registry_of(testing::defaults_with("interval_hours = 24", "interval_hours = -1")), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// The banner's messages

// One message on a model prepared by `setup`: the effects it gives and what it leaves.
struct BannerStep {
  // Shown through SCOPED_TRACE when an expectation of this step fails; it is the way to find the
  // step, as they share the same lines of code.
  const char* name;
  // May be null: the step then starts from an Idle banner with the focus on the table.
  std::function<void(Model&)> setup;
  // A factory and not a message, because the model consumes what it is given while the step itself
  // is held const.
  std::function<Msg()> message;
  std::vector<std::size_t> effects;
  // May be null when the list of effects says enough.
  std::function<void(const Model&, const Effects&)> check;
};

void run(const std::vector<BannerStep>& steps, const ::registry::Registry& settings = fixed_registry()) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ModelOn made(returning(), "linux", settings);
    Model& model = made.model;
    // A focus outside the banner, set before `setup` so that a step can override it. It lets a
    // test tell a focus that was cleared from one that was left alone.
    model.focus = Ctl(CtlKind::Table);
    if (step.setup) step.setup(model);
    const Effects effects = model.update(step.message());
    EXPECT_EQ(numbers_of(effects), step.effects);
    if (step.check) step.check(model, effects);
  }
}

// A message made anew for each use: messages are moved into the model.
template <class Message>
std::function<Msg()> sending(Message message) {
  // The lambda is not mutable, so the captured message is const and gets copied into the Msg, not
  // moved. Calling the factory twice gives two equal messages.
  return [message]() -> Msg { return message; };
}

template <class State>
std::function<void(const Model&, const Effects&)> leaves() {
  // Compares the kind of banner but not its contents. A step that cares about the release, the
  // reason or the byte counts needs a check of its own.
  return [](const Model& model, const Effects&) { EXPECT_TRUE(std::holds_alternative<State>(model.banner)); };
}

std::function<void(Model&)> banner_is(UpdateState banner, std::optional<Ctl> focus = Ctl(CtlKind::Table)) {
  return [banner = std::move(banner), focus](Model& model) {
    // Copied and not moved, so the setup can be run more than once. A focus on a banner button is
    // passed by steps that test close_banner, which clears such a focus and leaves others.
    model.banner = banner;
    model.focus = focus;
  };
}

std::function<void(Model&)> found_with_job(app::jobs::JobState job) {
  return [job = std::move(job)](Model& model) {
    // The release is installable, so the state of the job alone decides whether InstallUpdate goes
    // ahead. Queued, Running and Paused hold it back through jobs_unfinished; Done does not.
    model.banner = update_state::Found{release_of("0.4.0")};
    model.jobs.push_back(app::jobs::Job{});
    model.jobs.back().id = 1;
    model.jobs.back().state = job;
  };
}

// Each step runs on a fresh model, so the order of the table means nothing. Next to the steps that
// act stand steps that send the same message in a state where it must be ignored: the handlers
// check the banner themselves, since a message may arrive after it has moved on.
TEST(ModelUpdate, BannerMessagesFollowTheState) {
  const update_state::Found found{release_of("0.4.0")};
  const update_state::Ready ready{release_of("0.4.0")};
  const update_state::Outcome outcome{"0.4.0", "https://kestrix.org/"};
  std::vector<BannerStep> steps = {
      {"UpdatePage in Idle does nothing", nullptr, sending(msg::UpdatePage{}), {}, leaves<update_state::Idle>()},
      {"UpdatePage in Found opens the page, then Idle", banner_is(found, Ctl(CtlKind::UpdateMain)),
       sending(msg::UpdatePage{}), kinds<effect::OpenPage>(),
       [](const Model& model, const Effects& effects) {
         EXPECT_TRUE(std::holds_alternative<update_state::Idle>(model.banner));
         // The address lives in the release inside the banner, so the handler must push the effect
         // before it closes the banner.
         EXPECT_EQ(first_of<effect::OpenPage>(effects)->url, "https://kestrix.org/");
         EXPECT_EQ(model.focus, std::nullopt);  // the button went with the banner
       }},
      {"UpdatePage in Outcome opens its page", banner_is(outcome), sending(msg::UpdatePage{}),
       kinds<effect::OpenPage>(),
       [](const Model& model, const Effects&) {
         EXPECT_TRUE(std::holds_alternative<update_state::Idle>(model.banner));
         EXPECT_EQ(model.focus, Ctl(CtlKind::Table));  // a focus elsewhere stays
       }},
      {"UpdateLater while checking does nothing",
       banner_is(update_state::Checking{true}),
       sending(msg::UpdateLater{}),
       {},
       leaves<update_state::Checking>()},
      {"UpdateLater in Ready closes the banner",
       banner_is(ready, Ctl(CtlKind::UpdateSkip)),
       sending(msg::UpdateLater{}),
       {},
       [](const Model& model, const Effects&) {
         // UpdateLater also closes Ready, and the focus on UpdateSkip goes because close_banner
         // tests for any of the three banner buttons, not just the ones this state might show.
         EXPECT_TRUE(std::holds_alternative<update_state::Idle>(model.banner));
         EXPECT_EQ(model.focus, std::nullopt);
       }},
      {"SkipVersion outside Found does nothing, even in Ready",
       banner_is(ready),
       sending(msg::SkipVersion{}),
       {},
       leaves<update_state::Ready>()},
      {"SkipVersion in Found records the version and closes", banner_is(found), sending(msg::SkipVersion{}),
       kinds<effect::SaveState>(),
       [](const Model& model, const Effects& effects) {
         EXPECT_TRUE(std::holds_alternative<update_state::Idle>(model.banner));
         // The version is copied into the state before the banner, which holds it, is closed. An
         // automatic check that finds 0.4.0 again then stays silent.
         EXPECT_EQ(first_of<effect::SaveState>(effects)->state.update_skip, "0.4.0");
       }},
      {"AutoUpdate turns the setting in force", nullptr, sending(msg::AutoUpdate{}), kinds<effect::SaveState>(),
       [](const Model& model, const Effects&) { EXPECT_EQ(model.state.update_auto, std::optional<bool>(false)); }},
      {"QuitToUpdate in Ready quits", banner_is(ready), sending(msg::QuitToUpdate{}), kinds<effect::Quit>(), nullptr},
      {"QuitToUpdate in Found does nothing", banner_is(found), sending(msg::QuitToUpdate{}), {}, nullptr},
      {"UpdateDismiss closes the notice",
       banner_is(update_state::Updated{"0.3.3"}),
       sending(msg::UpdateDismiss{}),
       {},
       leaves<update_state::Idle>()},
      {"UpdateDismiss leaves an outcome",
       banner_is(outcome),
       sending(msg::UpdateDismiss{}),
       {},
       leaves<update_state::Outcome>()},
      {"CheckUpdates starts a manual check", nullptr, sending(msg::CheckUpdates{}), kinds<effect::CheckUpdate>(),
       [](const Model& model, const Effects&) { EXPECT_TRUE(std::get<update_state::Checking>(model.banner).manual); }},
      {"CheckUpdates while downloading does nothing",
       banner_is(update_state::Downloading{release_of("0.4.0"), 1, 2}),
       sending(msg::CheckUpdates{}),
       {},
       leaves<update_state::Downloading>()},
      {"InstallUpdate downloads an installable release", banner_is(found), sending(msg::InstallUpdate{}),
       kinds<effect::InstallUpdate>(),
       [](const Model& model, const Effects& effects) {
         // The effect gets a full copy before the release is moved into the Downloading banner.
         // Moving first would hand the installer an emptied release.
         EXPECT_EQ(first_of<effect::InstallUpdate>(effects)->release, release_of("0.4.0"));
         const auto& downloading = std::get<update_state::Downloading>(model.banner);
         EXPECT_EQ(downloading.done, 0u);
         // The total comes from the release's `size`, read before the move, so the banner has its
         // 4096 bytes from the start and need not wait for the first progress event.
         EXPECT_EQ(downloading.total, 4096u);
       }},
      {"InstallUpdate of a page-only release opens the page",
       banner_is(update_state::Found{release_of("0.4.0", false)}, Ctl(CtlKind::UpdateMain)),
       sending(msg::InstallUpdate{}), kinds<effect::OpenPage>(),
       [](const Model& model, const Effects&) {
         // Unlike the download, this branch does not look at the jobs: opening a page does not end
         // with the window quitting.
         EXPECT_TRUE(std::holds_alternative<update_state::Idle>(model.banner));
         EXPECT_EQ(model.focus, std::nullopt);
       }},
      {"InstallUpdate while a job runs does nothing",
       found_with_job(app::jobs::job_state::Running{}),
       sending(msg::InstallUpdate{}),
       {},
       leaves<update_state::Found>()},
      {"InstallUpdate while a job is paused does nothing",
       found_with_job(app::jobs::job_state::Paused{}),
       sending(msg::InstallUpdate{}),
       {},
       leaves<update_state::Found>()},
      {"InstallUpdate while a job is queued does nothing",
       found_with_job(app::jobs::job_state::Queued{}),
       sending(msg::InstallUpdate{}),
       {},
       leaves<update_state::Found>()},
      {"InstallUpdate once the jobs have ended", found_with_job(app::jobs::job_state::Done{}),
       sending(msg::InstallUpdate{}), kinds<effect::InstallUpdate>(), leaves<update_state::Downloading>()},
      {"CancelUpdate returns to the release and moves the focus to install",
       banner_is(update_state::Downloading{release_of("0.4.0"), 1, 2}, Ctl(CtlKind::UpdateCancel)),
       sending(msg::CancelUpdate{}), kinds<effect::CancelUpdate>(),
       [](const Model& model, const Effects&) {
         // The release travels from Downloading back into Found, so the user can install again
         // without another check. The byte counts are dropped with the old state.
         EXPECT_EQ(std::get<update_state::Found>(model.banner).release, release_of("0.4.0"));
         // The cancel button goes with the download, so a focus on it must move; a focus on
         // another control would stay where it was.
         EXPECT_EQ(model.focus, Ctl(CtlKind::UpdateMain));
       }},
      {"CancelUpdate outside a download does nothing", banner_is(found), sending(msg::CancelUpdate{}), {}, nullptr},
      {"News with no changelog loads it", [](Model& model) { model.palette = "ex"; }, sending(msg::News{}),
       kinds<effect::LoadChangelog>(),
       [](const Model& model, const Effects& effects) {
         ASSERT_TRUE(model.news);
         EXPECT_TRUE(model.news->loading);
         EXPECT_EQ(model.news->title, kRunning);
         EXPECT_EQ(first_of<effect::LoadChangelog>(effects)->purpose, app::changelog::Cache::SavedIfKnown);
         // With no request pending, the dialog registers its own. Together with `loading` it marks
         // the dialog as waiting for the answer.
         EXPECT_TRUE(std::holds_alternative<news_req::Dialog>(model.news_request));
         EXPECT_EQ(model.palette, std::nullopt);
         EXPECT_EQ(model.focus, Ctl(CtlKind::NewsClose));
       }},
      {"News keeps a pending range",
       [](Model& model) {
         // A start has already asked for this range. Replacing it with a dialog request would lose
         // both its starting version and the update it reports.
         model.news_request = news_req::Range{"0.3.0", "0.3.3"};
       },
       sending(msg::News{}), kinds<effect::LoadChangelog>(),
       [](const Model& model, const Effects&) { EXPECT_TRUE(range_of(model)); }},
      {"News with the running version's entry shows it at once",
       [](Model& model) {
         // The running version has an entry, so nothing is loaded. 0.4.0 is above the running
         // version and is left out; 0.3.1 stays, since this dialog has no lower bound.
         model.changelog = {entry_of("0.4.0"), entry_of("0.3.3"), entry_of("0.3.1")};
       },
       sending(msg::News{}),
       {},
       [](const Model& model, const Effects&) {
         ASSERT_TRUE(model.news);
         EXPECT_FALSE(model.news->loading);
         EXPECT_EQ(versions_of(model.news->entries), (std::vector<std::string>{"0.3.3", "0.3.1"}));
       }},
      {"UpdateNews shows the found release's notes",
       [](Model& model) {
         model.banner = update_state::Found{release_of("0.4.0")};
         // One entry beyond each end: 0.4.1 lies above the found release and 0.3.3 is the running
         // version itself. The upper bound is included and the lower one is not, which leaves
         // 0.4.0 and 0.3.5.
         model.changelog = {entry_of("0.4.1"), entry_of("0.4.0"), entry_of("0.3.5"), entry_of("0.3.3")};
       },
       sending(msg::UpdateNews{}),
       {},
       [](const Model& model, const Effects&) {
         ASSERT_TRUE(model.news);
         EXPECT_EQ(model.news->title, "0.4.0");
         EXPECT_EQ(versions_of(model.news->entries), (std::vector<std::string>{"0.4.0", "0.3.5"}));
         EXPECT_EQ(model.focus, Ctl(CtlKind::NewsClose));
       }},
      {"UpdateNews without a changelog does nothing",
       banner_is(found),
       sending(msg::UpdateNews{}),
       {},
       [](const Model& model, const Effects&) { EXPECT_EQ(model.news, std::nullopt); }},
  };
  // The two calls differ in their registry, which holds for a whole list; a step that needs other
  // settings cannot be mixed into this one.
  run(steps);
  run({{"AutoUpdate with updates off does nothing", nullptr, sending(msg::AutoUpdate{}), {}, nullptr},
       {"CheckUpdates with updates off does nothing",
        nullptr,
        sending(msg::CheckUpdates{}),
        {},
        leaves<update_state::Idle>()}},
      updates_off());
}

// ---------------------------------------------------------------------------------------------
// The update, changelog and default-application events

std::function<Msg()> update_msg(UpdateEvent event) { return sending(msg::Backend{event::Update{std::move(event)}}); }

std::function<Msg()> check_result(app::update::CheckOutcome::Kind kind,
                                  std::optional<app::update::Release> release = std::nullopt) {
  // Every result carries kNow as its time, so a step can tell a recorded check (kNow) from an
  // unrecorded one (0).
  return update_msg(update_event::CheckResult{{kind, std::move(release)}, kNow});
}

std::function<Msg()> changelog_of(std::optional<std::vector<app::changelog::Entry>> entries,
                                  app::changelog::Cache purpose) {
  // No entries means the load failed. `purpose` comes back with the answer, because a changelog
  // fetched for a found release is treated unlike one loaded for the news.
  return sending(msg::Backend{event::Changelog{std::move(entries), purpose}});
}

TEST(ModelUpdate, EventsMoveTheBanner) {
  using Kind = app::update::CheckOutcome::Kind;
  // Like banner_is, but with 0.4.0 skipped by the user. The same release then gives a silent Idle
  // for an automatic check and a Found banner for a manual one.
  const auto skipped = [](UpdateState banner) {
    return [banner = std::move(banner)](Model& model) {
      model.banner = banner;
      model.state.update_skip = "0.4.0";
    };
  };
  const auto checked = [](std::int64_t at) {
    return [at](const Model& model, const Effects&) { EXPECT_EQ(model.state.update_checked, at); };
  };
  const update_state::Downloading downloading{release_of("0.4.0"), 0, 4096};
  // Newest first, with the running version on top. 0.3.0 is there as the start of the ranges used
  // below: it must be missing from range news and present in the full dialog.
  const std::vector<app::changelog::Entry> log = {entry_of("0.3.3"), entry_of("0.3.2"), entry_of("0.3.0")};
  std::vector<BannerStep> steps = {
      {"a result outside Checking is dropped, the time not recorded",
       banner_is(update_state::Idle{}),
       check_result(Kind::Found, release_of("0.4.0")),
       {},
       checked(0)},
      {"an automatic check finding the skipped version: Idle, the time recorded",
       skipped(update_state::Checking{false}), check_result(Kind::Found, release_of("0.4.0")),
       kinds<effect::SaveState>(),
       [&](const Model& model, const Effects& effects) {
         EXPECT_TRUE(std::holds_alternative<update_state::Idle>(model.banner));
         // Skipping hides the release but the check did succeed, so its time is recorded and the
         // next one waits for the interval.
         checked(kNow)(model, effects);
       }},
      {"a manual check shows the skipped version and fetches its notes", skipped(update_state::Checking{true}),
       check_result(Kind::Found, release_of("0.4.0")), kinds<effect::SaveState, effect::LoadChangelog>(),
       [](const Model& model, const Effects& effects) {
         EXPECT_EQ(std::get<update_state::Found>(model.banner).release, release_of("0.4.0"));
         // The notes of a version newer than the running one are wanted here, so the purpose is
         // Fetch and not one of the policies used for the news.
         EXPECT_EQ(first_of<effect::LoadChangelog>(effects)->purpose, app::changelog::Cache::Fetch);
       }},
      {"an automatic check finding another version shows it", skipped(update_state::Checking{false}),
       check_result(Kind::Found, release_of("0.4.1")), kinds<effect::SaveState, effect::LoadChangelog>(),
       leaves<update_state::Found>()},
      {"nothing new, manual", banner_is(update_state::Checking{true}), check_result(Kind::NothingNew),
       kinds<effect::SaveState>(), leaves<update_state::UpToDate>()},
      {"nothing new, automatic", banner_is(update_state::Checking{false}), check_result(Kind::NothingNew),
       kinds<effect::SaveState>(), leaves<update_state::Idle>()},
      {"a failed manual check says so, the time not recorded",
       banner_is(update_state::Checking{true}),
       check_result(Kind::Failed),
       {},
       leaves<update_state::CheckFailed>()},
      {"a failed automatic check is silent",
       banner_is(update_state::Checking{false}),
       check_result(Kind::Failed),
       {},
       leaves<update_state::Idle>()},
      {"progress of the download",
       banner_is(downloading),
       update_msg(update_event::Progress{10, 4096}),
       {},
       [](const Model& model, const Effects&) {
         EXPECT_EQ(std::get<update_state::Downloading>(model.banner).done, 10u);
       }},
      {"progress after a cancel is dropped",
       banner_is(update_state::Found{release_of("0.4.0")}),
       update_msg(update_event::Progress{10, 4096}),
       {},
       leaves<update_state::Found>()},
      {"a failed download",
       banner_is(downloading),
       update_msg(update_event::Failed{app::update::Fail::Verify}),
       {},
       [](const Model& model, const Effects&) {
         EXPECT_EQ(std::get<update_state::Failed>(model.banner).reason, app::update::Fail::Verify);
       }},
      {"a cancelled download is no failure",
       banner_is(update_state::Found{release_of("0.4.0")}),
       update_msg(update_event::Failed{app::update::Fail::Cancelled}),
       {},
       leaves<update_state::Found>()},
      {"a download handed to the opener",
       banner_is(downloading),
       update_msg(update_event::Ready{}),
       {},
       leaves<update_state::Ready>()},
      {"a changelog fetched ahead is only kept",
       [](Model& model) {
         model.news_request = news_req::Range{"0.3.0", {}};
       },
       changelog_of(log, app::changelog::Cache::Fetch),
       {},
       [&](const Model& model, const Effects&) {
         EXPECT_EQ(model.changelog, log);
         // The answer of a Fetch must not use up the range: the request made at start still waits
         // for its own answer, and the dialog stays closed until then.
         EXPECT_TRUE(range_of(model));
         EXPECT_EQ(model.news, std::nullopt);
       }},
      {"range news with notes opens the dialog",
       [](Model& model) {
         model.news_request = news_req::Range{"0.3.0", "0.3.3"};
       },
       changelog_of(log, app::changelog::Cache::SavedIfKnown),
       {},
       [](const Model& model, const Effects&) {
         ASSERT_TRUE(model.news);
         EXPECT_EQ(model.news->title, kRunning);
         // The range starts after 0.3.0, so that entry is left out. As there are notes to show,
         // the dialog speaks for the update and the banner stays Idle.
         EXPECT_EQ(versions_of(model.news->entries), (std::vector<std::string>{"0.3.3", "0.3.2"}));
         EXPECT_EQ(model.focus, Ctl(CtlKind::NewsClose));
         EXPECT_TRUE(std::holds_alternative<news_req::None>(model.news_request));
         EXPECT_TRUE(std::holds_alternative<update_state::Idle>(model.banner));
       }},
      {"range news without notes after an applied update: the notice",
       [](Model& model) {
         // The release candidate sorts before 0.3.3 but after 0.3.2, so the one entry in the
         // answer is too old for the range and no notes remain. The update must still be reported,
         // hence the notice.
         model.news_request = news_req::Range{"0.3.3-rc.1", "0.3.3"};
       },
       changelog_of(std::vector<app::changelog::Entry>{entry_of("0.3.2")}, app::changelog::Cache::SavedIfKnown),
       kinds<effect::After>(),
       [](const Model& model, const Effects&) {
         EXPECT_EQ(model.news, std::nullopt);
         EXPECT_EQ(std::get<update_state::Updated>(model.banner).version, "0.3.3");
       }},
      {"range news without any changelog and no update: nothing",
       [](Model& model) {
         model.news_request = news_req::Range{"0.3.0", {}};
       },
       changelog_of(std::nullopt, app::changelog::Cache::Saved),
       {},
       [](const Model& model, const Effects&) {
         EXPECT_EQ(model.news, std::nullopt);
         // The request is cleared even though nothing came of it; left in place, it would be
         // answered by a later, unrelated load.
         EXPECT_TRUE(std::holds_alternative<news_req::None>(model.news_request));
       }},
      {"the answer fills the loading dialog",
       [](Model& model) {
         model.news = NewsDialog{"0.3.3", {}, true};
         model.news_request = news_req::Dialog{};
       },
       changelog_of(log, app::changelog::Cache::SavedIfKnown),
       {},
       [](const Model& model, const Effects&) {
         ASSERT_TRUE(model.news);
         EXPECT_FALSE(model.news->loading);
         // The dialog has no lower bound, so 0.3.0 appears here although the range news over the
         // same log leaves it out.
         EXPECT_EQ(versions_of(model.news->entries), (std::vector<std::string>{"0.3.3", "0.3.2", "0.3.0"}));
       }},
      {"a failed load ends the dialog's wait empty",
       [](Model& model) {
         // No request is set: the dialog's own `loading` flag must be enough for a failed answer
         // to end the wait, or it would stay in its loading state.
         model.news = NewsDialog{"0.3.3", {}, true};
       },
       changelog_of(std::nullopt, app::changelog::Cache::SavedIfKnown),
       {},
       [](const Model& model, const Effects&) {
         ASSERT_TRUE(model.news);
         EXPECT_FALSE(model.news->loading);
         EXPECT_TRUE(model.news->entries.empty());
       }},
      {"the registration's answer",
       [](Model& model) { model.default_app_result = true; },
       sending(msg::Backend{event::DefaultApp{false}}),
       {},
       [](const Model& model, const Effects&) { EXPECT_EQ(model.default_app_result, std::optional<bool>(false)); }},
  };
  run(steps);
}

// ---------------------------------------------------------------------------------------------
// An installed update never quits over unfinished jobs

Msg job_finished(std::uint64_t id) { return msg::Backend{event::Job{id, job_event::Finished{}}}; }

// The job ends as its events leave it, then its last event arrives.
Effects finish(Model& model, std::uint64_t id) {
  // The state is set before the event is sent because jobs_unfinished reads the states in the
  // list; a job still marked Running would hold the quit back.
  for (auto& job : model.jobs) {
    if (job.id == id) job.state = app::jobs::job_state::Done{};
  }
  return model.update(job_finished(id));
}

core_ops::OpSpec extract_spec() {
  // The other fields keep their defaults. The tests need a job in the list, and the effects that
  // would start the work are not carried out.
  core_ops::OpSpec spec;
  spec.op = core_ops::Op::Extract;
  return spec;
}

const PendingUpdate kPending{"0.4.0", "0.3.3", kNow};

// quit_for_staged_update gives Quit when an update is staged and no job is Queued, Running or
// Paused, and it clears the flag so that one update quits once. The three blocks cover no job,
// jobs that delay the quit, and a record from an earlier run that must not count as staged.
TEST(ModelUpdate, InstalledUpdateWaitsForTheJobs) {
  {
    SCOPED_TRACE("no unfinished job: saved, then quit");
    ModelOn made(returning());
    Model& model = made.model;
    model.banner = update_state::Downloading{release_of("0.4.0"), 4096, 4096};
    const Effects effects = model.update(update_msg(update_event::Installed{kPending})());
    // The order matters: the record has to be saved before the window quits, since the next start
    // reads it to tell whether the update applied.
    EXPECT_EQ(numbers_of(effects), (kinds<effect::SaveState, effect::Quit>()));
    EXPECT_EQ(first_of<effect::SaveState>(effects)->state.update_pending, kPending);
  }
  {
    SCOPED_TRACE("a running job holds the quit until it ends");
    ModelOn made(returning());
    Model& model = made.model;
    // Takes the effects of queueing, so that the lists compared below hold just what the update
    // and the job events give.
    Effects ignored;
    model.queue_job(extract_spec(), "/home/u/a.zip", ignored);
    model.jobs.back().state = app::jobs::job_state::Running{};
    model.banner = update_state::Downloading{release_of("0.4.0"), 4096, 4096};

    const Effects installed = model.update(update_msg(update_event::Installed{kPending})());
    EXPECT_EQ(numbers_of(installed), kinds<effect::SaveState>());
    EXPECT_EQ(first_of<effect::SaveState>(installed)->state.update_pending, kPending);
    // The download has ended but the window stays, so the banner falls back to the release and no
    // longer shows a full progress bar.
    EXPECT_EQ(std::get<update_state::Found>(model.banner).release, release_of("0.4.0"));
    // The banner offers the release again, but it waits for the job like any install.
    EXPECT_TRUE(model.update(msg::InstallUpdate{}).empty());

    // Progress of the job is no end.
    EXPECT_TRUE(model.update(msg::Backend{event::Job{1, job_event::Progress{1, 2, ""}}}).empty());
    // A second job queued meanwhile delays the quit again.
    model.queue_job(extract_spec(), "/home/u/b.zip", ignored);
    // Job 1 is done but job 2 is still unfinished, so its end gives nothing. The end of job 2
    // leaves no unfinished job and releases the quit.
    EXPECT_TRUE(finish(model, 1).empty());
    EXPECT_EQ(numbers_of(finish(model, 2)), kinds<effect::Quit>());
  }
  {
    SCOPED_TRACE("updates off: an old pending record makes no job's end quit");
    ModelOn made(with_pending(returning(), "0.4.0", "0.3.3"), "linux", updates_off());
    Model& model = made.model;
    // No effect at all: the version was already seen, and with updates off the record is neither
    // reported nor cleared.
    EXPECT_TRUE(model.update(msg::Start{kNow}).empty());
    Effects ignored;
    model.queue_job(extract_spec(), "/home/u/a.zip", ignored);
    EXPECT_TRUE(finish(model, 1).empty());
    // The record in the state and the `update_staged` flag are separate. The flag belongs to an
    // install in this run, so the old record neither quits the window nor gets lost.
    EXPECT_TRUE(model.state.update_pending);
  }
}

}  // namespace
}  // namespace app::model::startup_test
