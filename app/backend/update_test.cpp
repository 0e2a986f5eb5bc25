// The backend's self-update against a site on 127.0.0.1 served by openssl and fetched by the
// system's curl: the check, the changelog, and installations into a portable folder whose
// program is a stub that records how it was started.

#include "app/apply/test_support.hpp"
#include "app/backend/backend.hpp"
#include "app/backend/test_support.hpp"
#include "app/update/test_support.hpp"
#include "embedded/defaults.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
namespace ue = model::update_event;
using apply::testing::Fifo;
using apply::testing::make_zip;
using apply::testing::PortableFolder;
using apply::testing::program_names;
using apply::testing::stub;
using apply::testing::write_program;
using sys::testing::TempDir;
using sys::testing::write_text;
using testing::Recorder;
using update::testing::ScopedEnv;
using update::testing::Signer;
using update::testing::WwwServer;

// The site, made once for the suite: a release 0.3.4 of a portable folder, a copy of it with one
// byte changed, a large file for cancelling, and a changelog.
struct Site {
  TempDir files;
  Signer signer;
  std::optional<WwwServer> server;
  std::optional<ScopedEnv> trust;
  update::Release good;
  update::Release tampered;
  update::Release large;

  Site() {
    TempDir scratch;
    const fs::path content = scratch / "content";
    for (const std::string& name : program_names()) write_program(content / name, stub("0.3.4"));
    write_text(content / "kestrix.portable", "");
    fs::create_directories(files / "dl");
    make_zip(content, files / "dl" / "k-0.3.4.zip");
    good = release_of("k-0.3.4.zip");

    std::string bytes = sys::testing::read_text(files / "dl" / "k-0.3.4.zip");
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    write_text(files / "dl" / "bad.zip", bytes);
    tampered = good;
    tampered.url = "/dl/bad.zip";

    // Large enough to arrive in many blocks, so a cancellation lands in the middle.
    std::string noise(8 << 20, '\0');
    std::mt19937 random(85);
    for (char& c : noise) c = static_cast<char>(random());
    write_text(files / "dl" / "large.zip", noise);
    large = release_of("large.zip");

    const nlohmann::json entry{{"url", good.url},   {"size", good.size},       {"file", good.file},
                               {"version", "0.3.4"}, {"sha256", *good.sha256}, {"sig", *good.sig}};
    write_text(files / "release.json",
               nlohmann::json{{"files", nlohmann::json::object()}, {"portable", {{"linux-x86_64", entry}}}}.dump());
    write_text(files / "changelog.json", R"([{"version": "0.3.4", "en": ["faster"]}, {"version": "0.3.3", "en": ["first"]}])");
    server.emplace(files.path());
    trust.emplace(update::testing::EnvValues{{"CURL_CA_BUNDLE", server->ca_bundle().string()}});
    for (auto* release : {&good, &tampered, &large}) release->url = server->origin() + release->url;
  }

  update::Release release_of(const std::string& name) const {
    const fs::path file = files / "dl" / name;
    return update::Release{"0.3.4",       "/dl/" + name, "k.zip", "", Signer::sha256(file), signer.sign(file),
                           fs::file_size(file), true};
  }
};

class BackendUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!sys::testing::have_tool("openssl") || !sys::testing::have_tool("zip") || !fs::exists("/usr/bin/unzip") ||
        !fs::exists("/usr/bin/curl"))
      return;
    no_proxies_ = std::make_unique<ScopedEnv>(update::testing::without_proxies());
    site_ = std::make_unique<Site>();
  }
  static void TearDownTestSuite() {
    site_.reset();
    no_proxies_.reset();
  }

  void SetUp() override {
    if (!site_) GTEST_SKIP() << "openssl, zip, /usr/bin/unzip or /usr/bin/curl is not installed";
    // The folder's program records how it is started, into a FIFO the test reads.
    write_program(folder.app(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started\"\n");
    started.emplace(folder.root() / "started");
  }

  // A backend of a program running from the portable folder, sending through `emit`.
  Backend& start(Emit emit) {
    auto registry = folder.registry(site_->signer.defaults());
    auto updater = Updater::system(registry, registry::process_env());
    return start_with(std::move(registry), std::move(updater), std::move(emit));
  }
  Backend& start() { return start(recorder.emit()); }
  // A backend of `registry`'s program, fetching from the site.
  Backend& start_with(registry::Registry registry, Updater updater, Emit emit,
                      std::optional<core_ops::plan::Dispatch> dispatch = std::nullopt) {
    updater.homepage = site_->server->origin();
    auto env = testing::test_env(dir.path(), clock, std::move(registry));
    Seams seams;
    if (dispatch) seams.dispatch = std::move(*dispatch);
    seams.pid = 4711;
    seams.updater = std::move(updater);
    seams.program = [program = folder.app()]() -> sys::Result<fs::path, std::string> { return program; };
    backend.emplace(std::move(env), std::move(emit), std::nullopt, std::nullopt, std::move(seams));
    return *backend;
  }

  // The update events so far, in order.
  [[nodiscard]] std::vector<model::UpdateEvent> updates() const {
    std::vector<model::UpdateEvent> found;
    for (const auto& update : Recorder::of<model::event::Update>(recorder.events())) found.push_back(update.event);
    return found;
  }
  // Waits for `count` installations to end (staged, handed over or failed).
  std::vector<model::UpdateEvent> wait_installs(std::size_t count) const {
    const bool ended = recorder.wait([count](const std::vector<model::BackendEvent>& events) {
      std::size_t ends = 0;
      for (const auto& update : Recorder::of<model::event::Update>(events)) {
        if (!std::holds_alternative<ue::Progress>(update.event) && !std::holds_alternative<ue::CheckResult>(update.event))
          ++ends;
      }
      return ends >= count;
    });
    EXPECT_TRUE(ended) << "the installation did not end";
    return updates();
  }
  [[nodiscard]] std::vector<std::string> update_folder() const {
    std::vector<std::string> names;
    if (!fs::exists(folder.update_dir())) return names;
    for (const auto& item : fs::directory_iterator(folder.update_dir())) names.push_back(item.path().filename());
    return names;
  }

  // Checks for the site's release and installs it: staged, its helper not started yet.
  void stage(Backend& running) {
    running.handle(model::effect::CheckUpdate{});
    const auto checked = recorder.wait_for<model::event::Update>(1);
    ASSERT_EQ(checked.size(), 1U);
    const auto& result = std::get<ue::CheckResult>(checked[0].event);
    ASSERT_EQ(result.outcome.kind, update::CheckOutcome::Kind::Found);
    running.handle(model::effect::InstallUpdate{*result.outcome.release});
    const auto events = wait_installs(1);
    ASSERT_TRUE(std::holds_alternative<ue::Installed>(events.back())) << "ended with event " << events.back().index();
  }
  // Waits until the update logs hold `count` helper starts (the log line follows the start).
  [[nodiscard]] bool helpers_logged_reach(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (helpers_logged() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // How many helper starts the update logs hold.
  [[nodiscard]] std::size_t helpers_logged() const {
    std::size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(dir / "logs")) {
      if (item.is_regular_file()) count += apply::testing::update_messages(item.path(), "update.helper").size();
    }
    return count;
  }

  static inline std::unique_ptr<ScopedEnv> no_proxies_;
  static inline std::unique_ptr<Site> site_;

  TempDir dir;
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 12, 16, 2, 0, 0));
  PortableFolder folder;
  std::optional<Fifo> started;
  Recorder recorder;
  std::optional<Backend> backend;
};

TEST_F(BackendUpdate, ACheckedReleaseIsStagedAndItsHelperStartsOnlyWhenTheBackendIsDropped) {
  auto& running = start();
  running.handle(model::effect::CheckUpdate{});
  const auto checked = recorder.wait_for<model::event::Update>(1);
  ASSERT_EQ(checked.size(), 1U);
  const auto& result = std::get<ue::CheckResult>(checked[0].event);
  ASSERT_EQ(result.outcome.kind, update::CheckOutcome::Kind::Found);
  EXPECT_EQ(result.outcome.release->version, "0.3.4");
  EXPECT_EQ(result.at, core_log::time::unix_nanos(clock->now()));

  // A cancellation before the installation is not the installation's.
  running.handle(model::effect::CancelUpdate{});
  running.handle(model::effect::InstallUpdate{*result.outcome.release});
  const auto events = wait_installs(1);
  const auto* installed = std::get_if<ue::Installed>(&events.back());
  ASSERT_NE(installed, nullptr) << "ended with event " << events.back().index();
  EXPECT_EQ(installed->pending, (PendingUpdate{"0.3.4", "0.3.3", core_log::time::unix_nanos(clock->now())}));
  // The clock never moves, so the throttle lets through the first report and the last (one when
  // the file came in one block).
  std::vector<ue::Progress> progress;
  for (const auto& event : events)
    if (const auto* step = std::get_if<ue::Progress>(&event)) progress.push_back(*step);
  ASSERT_GE(progress.size(), 1U);
  EXPECT_LE(progress.size(), 2U);
  EXPECT_EQ(progress.back().done, site_->good.size);
  EXPECT_EQ(progress.back().total, site_->good.size);

  const fs::path plan = folder.update_dir() / "plan-4711.json";
  EXPECT_TRUE(fs::exists(plan));
  EXPECT_EQ(helpers_logged(), 0U) << "the helper started while the backend lives";
  backend.reset();
  EXPECT_EQ(started->read_all(), "--update-helper\n" + plan.string() + "\n");
  EXPECT_TRUE(helpers_logged_reach(1));
  EXPECT_EQ(helpers_logged(), 1U);
}

// The helper waits only [update.apply].wait_secs for the program to end, so it must not start
// while a command of the backend still runs: a long archive test would outlast that wait, and
// the helper would give the staged update up.
TEST_F(BackendUpdate, TheHelperStartsOnlyOnceTheLastCommandHasEnded) {
  testing::Gate gate;
  std::atomic<bool> testing_now{false};
  const auto real = core_ops::plan::Dispatch::built_in();
  core_ops::plan::Dispatch gated{[real, gate, &testing_now](const core_ops::OpSpec& spec, const core_ops::Env& env,
                                                           core_ops::plan::PlanCtx& ctx) {
                                   if (spec.op == core_ops::Op::Test) {
                                     testing_now = true;
                                     gate.pass();
                                   }
                                   return real.planner(spec, env, ctx);
                                 },
                                 real.runner};
  auto registry = folder.registry(site_->signer.defaults());
  auto updater = Updater::system(registry, registry::process_env());
  auto& running = start_with(std::move(registry), std::move(updater), recorder.emit(), gated);
  stage(running);
  running.handle(model::effect::Test{folder.root() / "some.kstx", nullptr});
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (!testing_now && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(testing_now) << "the test command never started";

  backend.reset();
  EXPECT_EQ(started->read_all(std::chrono::seconds(1)), "") << "the helper started while a command ran";
  EXPECT_EQ(helpers_logged(), 0U);
  gate.open();
  EXPECT_EQ(started->read_all(), "--update-helper\n" + (folder.update_dir() / "plan-4711.json").string() + "\n");
  EXPECT_TRUE(helpers_logged_reach(1));
}

TEST_F(BackendUpdate, ATamperedReleaseFailsVerificationWithoutAPlanAndInstallationsNeverOverlap) {
  auto& running = start();
  running.handle(model::effect::InstallUpdate{site_->tampered});
  running.handle(model::effect::InstallUpdate{site_->tampered});
  const auto events = wait_installs(2);
  // Progress of the first, its end, progress of the second, its end.
  std::vector<std::size_t> runs;
  for (const auto& event : events)
    if (runs.empty() || runs.back() != event.index()) runs.push_back(event.index());
  EXPECT_EQ(runs, (std::vector<std::size_t>{0, 1, 0, 1}));
  EXPECT_EQ(std::get<ue::Failed>(events.back()).reason, update::Fail::Verify);
  EXPECT_TRUE(update_folder().empty()) << update_folder().front();
  backend.reset();
  EXPECT_EQ(helpers_logged(), 0U);
}

TEST_F(BackendUpdate, CancellingDuringTheDownloadLeavesNoFile) {
  // The cancellation comes with the first progress report, while the transfer runs.
  std::atomic<bool> cancelled{false};
  auto& running = start([&cancelled, this, record = recorder.emit()](model::BackendEvent event) {
    const auto* update = std::get_if<model::event::Update>(&event);
    const bool progress = update != nullptr && std::holds_alternative<ue::Progress>(update->event);
    if (progress && !cancelled.exchange(true)) this->backend->handle(model::effect::CancelUpdate{});
    record(std::move(event));
  });
  running.handle(model::effect::InstallUpdate{site_->large});
  const auto events = wait_installs(1);
  ASSERT_TRUE(std::holds_alternative<ue::Failed>(events.back()));
  EXPECT_EQ(std::get<ue::Failed>(events.back()).reason, update::Fail::Cancelled);
  EXPECT_TRUE(update_folder().empty()) << update_folder().front();
}

TEST_F(BackendUpdate, AProgramOutsideAPortableFolderHandsTheVerifiedDownloadToTheOpener) {
  // Nothing here can replace an installed program: the download is opened for the user.
  const fs::path opener = dir / "opener";
  write_program(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + (dir / "opened").string() + "'\n");
  const Fifo opened(dir / "opened");
  const std::string defaults = update::testing::replaced(site_->signer.defaults(), "launch = { linux = [\"xdg-open\"]",
                                                         "launch = { linux = [\"" + opener.string() + "\"]");
  auto registry = update::testing::registry_from(
      defaults, std::make_shared<apply::testing::MachineAt>(dir / "installed" / "kestrix-app"));
  auto updater = Updater::system(registry, registry::process_env());
  updater.download_dir = dir / "update";
  auto& running = start_with(std::move(registry), std::move(updater), recorder.emit());
  running.handle(model::effect::InstallUpdate{site_->good});
  const auto events = wait_installs(1);
  EXPECT_TRUE(std::holds_alternative<ue::Ready>(events.back())) << "ended with event " << events.back().index();
  EXPECT_EQ(opened.read_all(), (dir / "update" / "k.zip").string() + "\n");
  backend.reset();
  EXPECT_EQ(helpers_logged(), 0U);
}

TEST_F(BackendUpdate, EveryChangelogLoadAnswersOnceWithItsPurpose) {
  using changelog::Cache;
  auto& running = start();
  // Fetched first, so the saved copy the other two read exists.
  const std::vector<Cache> purposes{Cache::Fetch, Cache::Saved, Cache::SavedIfKnown};
  for (std::size_t i = 0; i < purposes.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(purposes[i]));
    running.handle(model::effect::LoadChangelog{purposes[i]});
    const auto loaded = recorder.wait_for<model::event::Changelog>(i + 1);
    ASSERT_EQ(loaded.size(), i + 1);
    EXPECT_EQ(loaded.back().purpose, purposes[i]);
    ASSERT_TRUE(loaded.back().entries);
    EXPECT_EQ(loaded.back().entries->front().version, "0.3.4");
  }
  EXPECT_TRUE(fs::exists(folder.root() / "data" / "changelog.json"));
}

// The records of the outcome, the page and the clearing of the update folder, which need no site.
class BackendUpdateRecords : public ::testing::Test {
 protected:
  BackendUpdateRecords() {
    // The opener writes the address it was given into a FIFO the test reads.
    write_program(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + (dir / "opened").string() + "'\n");
    opened.emplace(dir / "opened");
    auto registry = core_ops::testing::registry_with(
        core_ops::testing::replaced(std::string(registry::embedded::defaults()), "open_with = [\"xdg-open\"]",
                                    "open_with = [\"" + opener.string() + "\"]"),
        std::string(registry::embedded::messages_uk()));
    registry.localize("en");
    Seams seams;
    seams.pid = 4711;
    seams.updater = Updater{"https://k.example", "0.3.3", std::nullopt, dir / "update", std::nullopt, nullptr};
    backend.emplace(testing::test_env(dir.path(), clock, std::move(registry)), recorder.emit(), std::nullopt,
                    std::nullopt, std::move(seams));
  }

  // Every update record of every log, through jq: level, step, id, text and raw text.
  [[nodiscard]] std::vector<std::string> records() const {
    std::vector<std::string> lines;
    for (const auto& item : fs::recursive_directory_iterator(dir / "logs")) {
      if (!item.is_regular_file()) continue;
      const auto out = sys::testing::command_output(
          "jq -c 'select(.msg_id | startswith(\"update.\")) | [.lvl, .step, .msg, .raw]' " +
          sys::testing::shell_quote(item.path().string()));
      EXPECT_TRUE(out) << "jq failed on " << item.path();
      if (!out) continue;
      for (std::size_t start = 0, end; (end = out->find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out->substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TempDir dir;
  fs::path opener = dir / "opener";
  std::optional<Fifo> opened;
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 12, 16, 2, 0, 0));
  Recorder recorder;
  std::optional<Backend> backend;
};

TEST_F(BackendUpdateRecords, OutcomesAndPagesAreLoggedAndThePageIsOpened) {
  if (!sys::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  const PendingUpdate pending{"0.3.4", "0.3.2", 1765850400000000000};
  backend->handle(model::effect::UpdateOutcome{pending, true});
  backend->handle(model::effect::UpdateOutcome{pending, false});
  // Only a secure web address reaches the opener, which would take anything else for a file.
  backend->handle(model::effect::OpenPage{"file:///etc/passwd"});
  backend->handle(model::effect::OpenPage{"https://k.example/download"});
  EXPECT_EQ(opened->read_all(), "https://k.example/download\n");
  const auto refused = recorder.wait_for<model::event::OpenFailed>(1);
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused[0].failure.text, "Couldn't open: file:///etc/passwd");
  EXPECT_EQ(records(), (std::vector<std::string>{
                           R"(["error","run","Update to 0.3.4 did not happen, running 0.3.3","0.3.2 1765850400000000000"])",
                           R"(["info","run","Opening the download page: file:///etc/passwd",null])",
                           R"(["info","run","Opening the download page: https://k.example/download",null])",
                           R"(["info","run","Updated to 0.3.4",null])"}));
}

TEST_F(BackendUpdateRecords, ClearingRemovesTheUpdateFolderAndAMissingOneIsNoError) {
  fs::create_directories(dir / "update" / "stage");
  write_text(dir / "update" / "stage" / "k.zip", "old");
  backend->handle(model::effect::ClearTemp{});
  EXPECT_FALSE(fs::exists(dir / "update"));
  backend->handle(model::effect::ClearTemp{});
  EXPECT_FALSE(fs::exists(dir / "update"));
  EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace app::backend
