#pragma once
// The installation's small tools: work names with the process number, names beside an item,
// command lines built from the per-system tables and run with their output logged, the relaunch
// command, the writability probe and the removal of leftovers. Every helper that can fail writes
// its own record into the installation's log (step "run") and answers `update::Fail::Apply`.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/apply/expand.hpp"
#include "app/update/download.hpp"
#include "core-log/oplog.hpp"
#include "registry/defaults/update_apply.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"
#include "sys/whole_file.hpp"

namespace app::apply {

using update::Fail;

// The file-system calls that move and create, replaceable so that tests can make them fail:
// the tests run as root, whom permission bits do not stop. Null means the system's call.
using MkdirFn = int (*)(const char* path, mode_t mode);
struct FsCalls {
  sys::RenameFn rename = nullptr;
  MkdirFn mkdir = nullptr;

  [[nodiscard]] int do_rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  [[nodiscard]] int do_mkdir(const std::filesystem::path& path, mode_t mode) const;
};

// `text` with every "{pid}" replaced by `pid` in decimal; nothing else is a placeholder.
[[nodiscard]] std::string with_pid(std::string_view text, std::int64_t pid);

// The path with its file name replaced by `name_template` expanded with "name" = that file name;
// none when the path has no file name or the expansion fails.
[[nodiscard]] std::optional<std::filesystem::path> sibling(const std::filesystem::path& path,
                                                          std::string_view name_template,
                                                          const registry::EnvLookup& env);

// This system's line of a command table with its arguments expanded; an empty table gives an
// empty line, which the caller reads as "nothing to run".
[[nodiscard]] sys::Result<std::vector<std::string>, Fail> command(const registry::defaults::SystemCommands& table,
                                                                  const Vars& vars, const registry::EnvLookup& env,
                                                                  core_log::OpLog& log);

// Runs the tool with no input and waits for it; the result is its standard output. Output of
// either stream that is not blank is kept in the log as a raw record labelled with the command.
[[nodiscard]] sys::Result<std::string, Fail> run_command(const std::vector<std::string>& args,
                                                         core_log::OpLog& log);

// The command that starts the application at `app_path` again: the relaunch table's line with
// "{app}" filled, or the path alone when the table has no line for this system.
[[nodiscard]] sys::Result<std::vector<std::string>, Fail> app_command(const registry::Registry& registry,
                                                                      const std::filesystem::path& app_path,
                                                                      const registry::EnvLookup& env,
                                                                      core_log::OpLog& log);

// Whether a folder can be made at `probe` (and so the folder that holds it written): whatever
// is there is removed first, the probe made and removed again. No: a warning and the reason.
[[nodiscard]] bool can_write(const std::filesystem::path& probe, core_log::OpLog& log, const FsCalls& calls = {});

// Removes what lies at `path` without following a final link: a folder with its content,
// anything else as a file. A missing path is no error.
std::error_code remove_leftover(const std::filesystem::path& path);

}  // namespace app::apply
