#pragma once
// Installing a verified download: the portable folder's new items are unpacked into a stage
// folder, checked and staged with a plan; the program's own helper mode, started afterwards,
// swaps them in once the application has ended.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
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

// Stages the download of a portable folder's release and writes the plan for the helper. The
// installed program is never touched here.
[[nodiscard]] Started start(const registry::Registry& registry, const Staging& staging, const Process& process,
                            core_log::OpLog& log);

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
