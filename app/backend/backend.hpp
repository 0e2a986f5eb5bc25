#pragma once
// The part of the window that does everything slow. The window hands it every effect it does not
// run itself; jobs (create, extract, test, …) go into one queue that a single worker drains, and
// every other command starts a short-lived thread of its own. Nothing here runs long on the
// window's thread: the only way back is the event callable, which takes one backend event.
//
// Every thread holds only shared state — the queue, the environment behind its lock, the event
// callable, the saved-passwords store — so threads may outlive the backend. Dropping it ends an
// idle worker (a busy one ends once the queue is empty) and removes this process's entry folders.
// An update staged while it lived is handed to the update helper once the backend is gone and the
// last of its threads has ended, so the helper never waits on running work.

#include "app/apply/install.hpp"
#include "app/backend/context.hpp"
#include "app/backend/control.hpp"
#include "app/backend/desktop.hpp"
#include "app/backend/entry_folders.hpp"
#include "app/backend/jobs.hpp"
#include "app/backend/keys.hpp"
#include "app/backend/updater.hpp"
#include "app/model/vocabulary.hpp"
#include "core-keys/keys.hpp"
#include "core-ops/env.hpp"
#include "core-ops/event.hpp"
#include "core-ops/plan.hpp"
#include "registry/registry.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace app::backend {

// What tests replace; the defaults are the running process's.
struct Seams {
  core_ops::plan::Dispatch dispatch = core_ops::plan::Dispatch::built_in();  // how jobs and commands plan and run
  std::int64_t pid = 0;      // names the entry folders; 0: this process's id
  ProcessAlive alive;        // which processes still run; none: the system's answer
  std::optional<Updater> updater;  // none: the product's site through the system's curl
  RunningProgram program;          // the running program; none: /proc/self/exe
  // The environment of the desktop tools and of the user's share folder; none: this process's.
  std::optional<integration::Environment> desktop;
  // Where the update helper's input is held open. The program keeps it until it ends, so the
  // helper starts its work only then; none: the backend's own, closed with it.
  std::shared_ptr<apply::HelperPipes> helper_pipes;
};

class Backend {
 public:
  // The environment of the window's runs: this program's version, and the foreign formats when
  // the helper's client can be made beside the running program.
  [[nodiscard]] static core_ops::Env default_env(const registry::Registry& registry);

  // Starts the worker. `preview` is the folder for entry folders ([app].preview_dir in the data
  // folder); the entry folders of processes that died are swept from it now.
  Backend(core_ops::Env env, Emit emit, std::optional<std::filesystem::path> state_path,
          std::optional<std::filesystem::path> preview, Seams seams = {});
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  // The update helper on the plan staged last, if any, starts once the last thread has ended.
  ~Backend();

  // Installs the saved-passwords store; until then the store keeps nothing.
  Backend& with_keys(core_keys::Keys keys);
  // The user profiles file that SaveProfiles writes; none until the window knows it.
  void set_profiles_path(std::optional<std::filesystem::path> path) { profiles_path_ = std::move(path); }

  // Returns at once; answers come later through the event callable.
  void handle(model::Effect effect);

  // The control of a queued or running job; none for any other id.
  [[nodiscard]] std::shared_ptr<Control> job_control(std::uint64_t id) const { return shared_->control(id); }
  // A copy of the whole environment, taken under the read lock.
  [[nodiscard]] core_ops::Env env_copy() const { return env_->copy(); }

 private:
  struct On;

  // Starts a command thread with a copy of the environment. `body` gives the command's answer
  // (or none when it sent everything itself); when it throws, `breakdown` gives the answer.
  template <class Body, class Breakdown>
  void bg(Body body, Breakdown breakdown);
  // The entry folder of the next preview or opening; none without a preview folder.
  [[nodiscard]] std::optional<std::filesystem::path> next_entry_folder();
  // Tells the window where the opened copies the user changed were kept.
  void tell_kept(const std::vector<std::filesystem::path>& copies) const;

  std::optional<std::filesystem::path> state_path_;
  std::optional<std::filesystem::path> preview_;
  std::optional<std::filesystem::path> profiles_path_;
  std::shared_ptr<SharedEnv> env_;
  SharedEmit emit_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<KeysSlot> keys_;
  core_ops::plan::Dispatch dispatch_;
  std::int64_t pid_;
  std::atomic<std::uint64_t> entry_sequence_{0};
  Updater updater_;
  std::shared_ptr<UpdateShared> update_ = std::make_shared<UpdateShared>();
  DesktopPlace desktop_;
  std::shared_ptr<MenuChoice> menus_ = std::make_shared<MenuChoice>();
  std::shared_ptr<apply::HelperPipes> helper_pipes_;
  // Cancelled when the backend goes (the window closed): every command thread stops early.
  core_ops::CancelToken closing_;
  // The application state waiting for its writer, and whether a writer runs.
  struct StateSlot {
    std::mutex mutex;
    std::optional<AppState> pending;  // under mutex
    bool writing = false;             // under mutex
  };
  std::shared_ptr<StateSlot> state_ = std::make_shared<StateSlot>();
};

}  // namespace app::backend
