#pragma once
// Installing a verified download: the new bundle (from an attached disk image) or the portable
// folder's new items (from a zip) are checked and staged beside what they replace, with a plan;
// the program's own helper mode, started afterwards, swaps them in once the application has
// ended. What cannot replace itself hands the download to the system opener instead.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/apply/commands.hpp"
#include "app/apply/plan.hpp"
#include "app/state/state.hpp"
#include "core-log/oplog.hpp"
#include "registry/registry.hpp"
#include "sys/unique_fd.hpp"

namespace app::apply {

// What an installation is given.
struct Staging {
  std::filesystem::path file;     // the verified download
  std::string version;            // the version it must contain
  std::string current;            // the running version
  std::filesystem::path exe;      // the running executable
  std::filesystem::path dir;      // the update folder, which holds the download
  std::optional<std::filesystem::path> log;  // the log file in use; the helper appends to it
};

// Starts a program and does not wait for it: the system opener with the download.
using Launcher = std::function<std::error_code(const std::vector<std::string>& args)>;

// What the installation needs of the running process besides the registry.
struct Process {
  std::int64_t pid = 0;            // names the work folders and the plan
  std::int64_t now_ns = 0;         // when the installation began, nanoseconds since 1970 (0: unknown)
  registry::EnvLookup env;         // for "{env:NAME}" in names and commands
  FsCalls calls;
};

namespace started {
// Staged and planned; the helper is not started yet (`start_helper` does that once no work of
// the window is left, so the window never has to quit over running jobs).
struct Staged {
  PendingUpdate pending;
  std::filesystem::path plan;
};
// The download was handed to the system's opener for the user to install.
struct Opened {};
struct Failed {
  update::Fail fail = update::Fail::Apply;
};
}  // namespace started
using Started = std::variant<started::Staged, started::Opened, started::Failed>;

// Stages the download and writes the plan for the helper: a portable folder's release, or the
// bundle in a disk image beside the running bundle. An installation that cannot replace itself
// (no bundle to replace, as on Linux outside a portable folder, or a bundle folder this user
// cannot write) opens the download instead. The installed program is never touched here.
// `launch` starts the opener; empty: the system's start of a program.
[[nodiscard]] Started start(const registry::Registry& registry, const Staging& staging, const Process& process,
                            core_log::OpLog& log, const Launcher& launch = {});

// Hands `file` to this system's opener (`[update].launch`), not waited for. Without an opener
// the file is never started itself, since a download is no program to run: `Fail::Launch`.
[[nodiscard]] sys::Result<void, Fail> open_file(const registry::Registry& registry, const std::filesystem::path& file,
                                                core_log::OpLog& log, const Launcher& launch = {});

// The plan as JSON in the update folder ("plan-{pid}.json"); its path, or `Fail::Launch`.
[[nodiscard]] sys::Result<std::filesystem::path, Fail> write_plan(const registry::Registry& registry,
                                                                  const std::filesystem::path& dir,
                                                                  const Plan& plan, std::int64_t pid,
                                                                  core_log::OpLog& log);

// The write ends of the started helpers' input. The helper reads its input until it ends, which
// happens exactly when this process ends (nobody else holds the write end: every child is
// started with its descriptors above 2 closed), so the owner keeps this for the process's life.
class HelperPipes {
 public:
  void keep(sys::UniqueFd write_end);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<sys::UniqueFd> pipes_;
};

// Starts `exe` with the helper switch and the plan, input from a new pipe whose write end goes
// to `pipes`, output to nothing, in a process group of its own, not waited for. Its process id.
[[nodiscard]] sys::Result<pid_t, Fail> start_helper(const registry::Registry& registry,
                                                   const std::filesystem::path& exe,
                                                   const std::filesystem::path& plan, HelperPipes& pipes,
                                                   core_log::OpLog& log);

}  // namespace app::apply
