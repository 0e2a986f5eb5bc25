#pragma once
// Installing a release file named on the command line ("--apply-update <file> --expect
// <version>"), without a window. The file is not trusted as given: a copy in the update folder,
// signed by the release key (its signature beside the file), is what gets unpacked and staged.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>

#include "app/apply/install.hpp"
#include "core-log/oplog.hpp"
#include "registry/machine.hpp"
#include "registry/registry.hpp"

namespace app::apply {

// Loads the registry again with the user's settings file; none when that fails.
using Reload = std::function<std::optional<registry::Registry>(const std::optional<std::filesystem::path>& settings)>;
// Starts the helper on a written plan (`start_helper` in the program).
using HelperStarter = std::function<sys::Result<pid_t, Fail>(const registry::Registry& registry,
                                                             const std::filesystem::path& exe,
                                                             const std::filesystem::path& plan,
                                                             core_log::OpLog& log)>;
// Asked once the log is open: true stops the install with status 1 (after the check has
// written its own record), e.g. while a window of this user runs and would overwrite the
// pending update in its next state save.
using InstallGuard = std::function<bool(core_log::OpLog& log)>;

// What the command-line install takes from its process; every piece replaceable in tests.
struct CliInstall {
  std::shared_ptr<const registry::Machine> machine;  // the running executable; null: this system
  Reload reload;                                     // empty: the settings file on `machine`
  registry::EnvLookup env;
  std::filesystem::path cwd;                         // a relative file is taken from here
  std::int64_t pid = 0;                              // names the work folders and the plan
  std::int64_t now_ns = 0;                           // the start, nanoseconds since 1970
  std::shared_ptr<core_log::LogProcess> log_process;
  std::ostream* err = nullptr;                       // the log's path; null: nowhere
  FsCalls calls;
  Launcher launch;                                   // the system opener; empty: the system's start
  HelperStarter start_helper;                        // empty: nothing is started
  InstallGuard window_open;                          // empty: nothing to ask

  // This process: /proc/self/exe, the environment, the current folder, its id and clocks, and
  // a helper whose input end stays in `pipes` (which must live until the process ends).
  [[nodiscard]] static CliInstall current(std::ostream& err, HelperPipes& pipes);
};

// Installs `file`, which must contain `version`: 0 when it was staged and the helper started
// or when it was handed to the system opener, 1 on any failure. `base` is the registry of the
// embedded tables, used when the user's settings cannot be loaded.
[[nodiscard]] int install_file(const registry::Registry& base, std::string_view file, std::string_view version,
                               const CliInstall& process);

}  // namespace app::apply
