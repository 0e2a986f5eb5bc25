#pragma once
// The self-update as the backend runs it: the context every update thread gets a copy of, the
// installation's steps from a found release to a staged one, and the records the update log
// keeps of outcomes and of pages the user opens.

#include "app/apply/install.hpp"
#include "app/model/vocabulary.hpp"
#include "app/update/download.hpp"
#include "app/update/release.hpp"
#include "app/update/transfer.hpp"
#include "core-log/oplog.hpp"
#include "core-ops/env.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace app::backend {

// Where releases are looked for and put. Copies share the one downloader.
struct Updater {
  std::string homepage;
  std::string version;                                  // the running version
  std::optional<std::string> os;                        // this system's key in the release file
  std::optional<std::filesystem::path> download_dir;    // none when the layout has no data folder
  std::optional<std::filesystem::path> changelog_cache;
  std::shared_ptr<const update::Fetch> downloader;      // none: nothing is fetched, every request fails

  // The product's site, the system's curl, and the data folder's update folder and saved changelog.
  [[nodiscard]] static Updater system(const registry::Registry& registry,
                                      const registry::EnvLookup& env = registry::process_env());
};

// The path of the running program, or the system's reason why it is unknown.
using RunningProgram = std::function<sys::Result<std::filesystem::path, std::string>()>;

// This process's program, read from /proc/self/exe.
[[nodiscard]] sys::Result<std::filesystem::path, std::string> running_program();

// An installation that stopped before staging, or what staging gave.
using InstallOutcome = std::variant<update::Fail, apply::Started>;

// What an installation needs of the running process.
struct InstallProcess {
  RunningProgram program;
  std::int64_t pid = 0;
};

// An installation's outcome and the program it staged for: the one the helper swaps and starts.
struct Installation {
  InstallOutcome outcome;
  std::optional<std::filesystem::path> program;
};

// Downloads and verifies the release into the update folder, then stages it. A cancellation
// seen after the download removes the file; the installed program is never touched here.
[[nodiscard]] Installation install(const Updater& updater, const core_ops::Env& env, const update::Release& found,
                                     const update::Progress& progress, const update::CancelTest& cancelled,
                                     core_log::OpLog& log, const InstallProcess& process);

// The window's reading of an outcome: a staged update is installed and pending, a download handed
// to the system's opener is ready, anything else failed with its reason.
[[nodiscard]] model::UpdateEvent installed_event(const InstallOutcome& outcome);

// A new "update" log in the environment's log root (no file without one).
[[nodiscard]] std::shared_ptr<core_log::OpLog> update_log(const core_ops::Env& env);

// Whether the update staged before this start took effect, for whoever reads the log later.
void log_outcome(const core_ops::Env& env, const PendingUpdate& pending, bool applied, std::string_view running);

// A system install's note, when a check would have been due, that it leaves updates to the
// system's packages.
void log_no_check(const core_ops::Env& env);

// The download page the user asked for, logged before it is opened.
void log_page(const core_ops::Env& env, std::string_view url);

// What the update threads share with the backend and with one another: the generations that
// tell an installation whether it was cancelled, the lock that keeps installations from
// overlapping, and the update staged last, whose helper starts once the backend is dropped.
class UpdateShared {
 public:
  struct Staged {
    std::filesystem::path program;  // started in helper mode
    std::filesystem::path plan;
  };

  // The generation of a new installation.
  [[nodiscard]] std::uint64_t next_generation() { return generation_.fetch_add(1) + 1; }
  // Reaches the running installation and every older one, never a later one.
  void cancel();
  [[nodiscard]] bool cancelled(std::uint64_t generation) const { return cancelled_.load() >= generation; }

  // Held by an installation from start to end.
  [[nodiscard]] std::unique_lock<std::mutex> installing() { return std::unique_lock(install_); }

  void stage(Staged staged);
  [[nodiscard]] std::optional<Staged> take_staged();

 private:
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> cancelled_{0};
  std::mutex install_;
  std::mutex staged_mutex_;
  std::optional<Staged> staged_;  // under staged_mutex_
};

}  // namespace app::backend
