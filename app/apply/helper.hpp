#pragma once
// The program's own update helper mode: started by the application with a plan, it waits for
// the application to end (the end of its input), swaps the staged items into place keeping
// backups, rolls back on the first failure, cleans up and starts the application again.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "app/apply/cli_install.hpp"
#include "app/apply/commands.hpp"
#include "app/apply/plan.hpp"
#include "core-log/oplog.hpp"
#include "registry/registry.hpp"

namespace app::apply {

// What the helper needs of its process: where it runs from, its input, its error output, its
// environment and the calls that move files.
struct HelperProcess {
  std::filesystem::path exe;     // the running executable
  int input = 0;                 // read until it ends
  std::ostream* err = nullptr;   // one line per refusal; null: nowhere
  registry::EnvLookup env;
  std::shared_ptr<core_log::LogProcess> log_process;
  FsCalls calls;

  // This process: /proc/self/exe, standard input, `err`, the environment, the system clocks.
  [[nodiscard]] static HelperProcess current(std::ostream& err);
};

// The exit status when the arguments name a mode of this program ("--update-helper <plan>",
// "--apply-update <file> --expect <version>", which runs with `install`); none lets the window
// start.
[[nodiscard]] std::optional<int> dispatch(const registry::Registry& registry, std::span<const std::string> args,
                                          const HelperProcess& process, const CliInstall& install);

// The helper mode on a plan file: 0 when every swap succeeded, else 1.
[[nodiscard]] int helper(const registry::Registry& registry, const std::filesystem::path& plan_path,
                         const HelperProcess& process);

// Why a plan may not be run: its file is not directly in this program's update folder, or it
// names a target, backup, staged item, cleanup path, relaunch command or log outside what an
// update of this installation touches (the user's data folder and the portable marker are never
// targets; the log is an operation log file in the log folder). None: the plan is confined.
[[nodiscard]] std::optional<std::string> plan_refusal(const registry::Registry& registry,
                                                      const std::filesystem::path& plan_path, const Plan& plan,
                                                      const HelperProcess& process);

// The swaps, then the removal of staged items, backups (after success) and cleanup paths, then
// the relaunch. Whether every swap succeeded.
bool run_plan(const Plan& plan, core_log::OpLog& log, const FsCalls& calls = {});

// Every swap in order; the first failure rolls back the swaps done so far.
bool swap_all(const Plan& plan, core_log::OpLog& log, const FsCalls& calls = {});

// Moves the backup back to the target.
void restore_one(const Swap& swap, std::uint64_t wait_secs, std::uint64_t poll_ms, core_log::OpLog& log,
                 const FsCalls& calls = {});

// Renames, trying again every `poll_ms` for up to `wait_secs` while the move fails for any reason
// but a missing file. The last error.
std::error_code rename_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::uint64_t wait_secs, std::uint64_t poll_ms, const FsCalls& calls = {});

// Reads `input` to its end, then calls `ended`: the reader thread of the helper.
void wait_for_end(int input, const std::function<void()>& ended);

}  // namespace app::apply
