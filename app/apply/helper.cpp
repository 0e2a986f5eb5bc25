/*
 * Decides whether the arguments name a special mode and, for the helper mode, carries out an
 * update plan. `helper` reads the plan, has `plan_refusal` check it against this installation,
 * waits for the end of its input and hands over to `run_plan`. That one calls `swap_all`, removes
 * what is left and starts the application again. The check must stay ahead of the wait and of
 * every file operation, since the later steps use the plan's paths as they stand. All steps write
 * to one operation log, and the moves go through `FsCalls`, so that tests can make them fail.
 */
#include "app/apply/helper.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "core-format/constants.hpp"
#include "core-log/dirs.hpp"
#include "core-ops/env.hpp"
#include "registry/dirs.hpp"
#include "sys/process.hpp"
#include "sys/utf8.hpp"
#include "sys/whole_file.hpp"

namespace app::apply {

namespace fs = std::filesystem;

namespace {

constexpr auto kHelperStep = core_log::LogStep::Run;

void say(const HelperProcess& process, const std::string& line) {
  if (process.err != nullptr) *process.err << line << '\n' << std::flush;
}

// A path of the plan with its folder resolved, so that links and "." or ".." cannot carry it
// out of where it must stay; none for a relative path or one without a file name.
std::optional<fs::path> resolved(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  // A path ending in a slash has an empty file name after this and is refused below.
  const fs::path normal = path.lexically_normal();
  const fs::path name = normal.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code error;
  // Only the folder is resolved, not the last name: if the item is itself a link, the result names
  // the link and not its destination. The folder need not exist in full.
  const fs::path folder = fs::weakly_canonical(normal.parent_path(), error);
  if (error) return std::nullopt;
  return folder / name;
}

bool strictly_inside(const std::optional<fs::path>& path, const fs::path& folder) {
  if (!path) return false;
  // For the folder `/u`, the path `/u/stage-1` gives `stage-1` and passes, `/u` itself gives `.`,
  // and `/x` gives `../x`. The last two are refused.
  const fs::path relative = path->lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Two paths that could not be resolved do not count as the same.
bool same(const std::optional<fs::path>& a, const std::optional<fs::path>& b) { return a && b && *a == *b; }

// The folder whose items an update of this installation replaces: the portable folder, or the
// folder that holds the running bundle.
std::optional<fs::path> install_root(const registry::Registry& registry, const fs::path& exe) {
  const auto& layout = registry.live().layout;
  if (layout.portable) return layout.portable->root_dir;
  if (const auto bundle = registry::dirs::bundle(exe, registry.defaults().portable)) return bundle->parent_path();
  return std::nullopt;
}

// Whether an update may replace `target`, already known to lie directly in the installation's
// folder: never the user's data folder or the portable marker, and outside a portable folder
// nothing but the running bundle itself (its neighbours are other programs).
bool replaceable(const registry::Registry& registry, const fs::path& target, const fs::path& exe) {
  const auto& portable = registry.defaults().portable;
  const std::string name = target.filename().string();
  if (name == portable.data_dir ||
      name == registry::dirs::marker_name(portable.marker_ext, registry.format().product.cli_name))
    return false;
  if (registry.live().layout.portable) return true;
  const auto bundle = registry::dirs::bundle(exe, portable);
  std::error_code error;
  // The bundle's path is resolved before comparing, because `target` comes here resolved too.
  return bundle && same(target, fs::weakly_canonical(*bundle, error)) && !error;
}

// The plan's log must be an operation log of this program: a file with the logs' extension under
// the log folder, and no link (the helper appends to it).
std::optional<std::string> log_refusal(const registry::Registry& registry, const fs::path& log,
                                       const HelperProcess& process) {
  const std::string refusal = "журнал поза текою журналів: " + log.string();
  const auto root = core_log::dirs::log_root(core_ops::env::log_config_of(registry), process.env);
  std::error_code error;
  const fs::path own_root = root ? fs::weakly_canonical(*root, error) : fs::path();
  if (!root || error) return refusal;
  const auto file = resolved(log);
  if (!strictly_inside(file, own_root) || file->extension().string() != "." + registry.defaults().log.file_ext)
    return refusal;
  // `symlink_status` does not follow a link, so a link is refused even if it leads to a regular
  // file. A missing file is accepted.
  const auto status = fs::symlink_status(*file, error);
  if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular) return refusal;
  return std::nullopt;
}

// Removes `path` by the leftover rule; a missing path is passed over, any other failure logged.
void remove_logged(const fs::path& path, core_log::OpLog& log) {
  if (const std::error_code error = remove_leftover(path))
    log.error(kHelperStep, std::nullopt, "update.fs_failed", {{"path", path.string()}}, error.message());
}

void roll_back(const std::vector<std::pair<const Swap*, bool>>& done, const Plan& plan, core_log::OpLog& log,
               const FsCalls& calls) {
  // Undone in reverse order, the last swap first. The new item has to leave the target before the
  // backup can return. If that removal fails, the backup stays where it is and the remaining swaps
  // are still undone. A target that did not exist before is only removed.
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    const auto& [swap, existed] = *it;
    if (const std::error_code error = remove_leftover(swap->target)) {
      log.error(kHelperStep, std::nullopt, "update.fs_failed", {{"path", swap->target.string()}}, error.message());
      continue;
    }
    if (existed) restore_one(*swap, plan.wait_secs, plan.poll_ms, log, calls);
  }
}

void relaunch(const std::vector<std::string>& command, core_log::OpLog& log) {
  if (command.empty()) return;
  log.step(kHelperStep, std::nullopt, "update.relaunch", {{"path", command.front()}});
  // The new process gets null streams, so it does not hold the helper's own input or output open.
  auto started = sys::spawn(command, {.in = sys::Stdio::Null, .out = sys::Stdio::Null, .err = sys::Stdio::Null});
  if (!started) {
    log.error(kHelperStep, std::nullopt, "update.launch_failed", {{"path", command.front()}},
              started.error().message());
    return;
  }
  (void)started->child.release();
}

// The end of the helper's input, told to a waiter that may have given up: the reader owns a
// share of it, so it may outlive the wait.
struct EndSignal {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by `mutex`. The flag remembers an end that came before the waiter began to wait, when
  // the notification alone would be lost.
  bool ended = false;
};

bool input_ended_within(int input, std::chrono::seconds limit) {
  // The thread captures the shared pointer by value, so the signal lives on when this function
  // returns at the limit.
  auto signal = std::make_shared<EndSignal>();
  // Not joined: after a time-out the reader may block in read until the process ends.
  std::thread([input, signal] {
    wait_for_end(input, [&] {
      std::lock_guard lock(signal->mutex);
      signal->ended = true;
      signal->changed.notify_all();
    });
  }).detach();
  std::unique_lock lock(signal->mutex);
  // The predicate absorbs spurious wake-ups. False means that the limit passed with the input
  // still open.
  return signal->changed.wait_for(lock, limit, [&] { return signal->ended; });
}

}  // namespace

HelperProcess HelperProcess::current(std::ostream& err) {
  std::error_code error;
  return HelperProcess{fs::read_symlink("/proc/self/exe", error), STDIN_FILENO, &err, registry::process_env(),
                       core_log::LogProcess::current(), {}};
}

std::optional<int> dispatch(const registry::Registry& registry, std::span<const std::string> args,
                            const HelperProcess& process, const CliInstall& install) {
  if (args.empty()) return std::nullopt;
  const auto& apply = registry.defaults().update.apply;
  if (args[0] == apply.helper_arg) {
    // A wrong number of arguments gives status 1 without a message, as this mode is started by the
    // application and not typed by a user.
    if (args.size() != 2) return 1;
    return helper(registry, args[1], process);
  }
  if (args[0] == apply.apply_arg) {
    // The version must be valid UTF-8; bytes such as `\xff` lead to the usage line.
    if (args.size() == 4 && args[2] == apply.expect_arg && sys::utf8::is_valid(args[3]))
      return install_file(registry, args[1], args[3], install);
    say(process, apply.apply_arg + " <file> " + apply.expect_arg + " <version>");
    return 1;
  }
  return std::nullopt;
}

std::optional<std::string> plan_refusal(const registry::Registry& registry, const fs::path& plan_path,
                                        const Plan& plan, const HelperProcess& process) {
  const auto& apply = registry.defaults().update.apply;
  const auto update_dir = registry.dir_with(registry::DirKind::Data, registry.defaults().update.dir, process.env);
  std::error_code error;
  const fs::path own_dir = update_dir ? fs::weakly_canonical(*update_dir, error) : fs::path();
  if (!update_dir || error) return "немає теки оновлень";
  // A relative plan path is taken from the current folder. The plan must lie directly in the
  // update folder, as its parent is compared for equality.
  const auto plan_file = resolved(fs::absolute(plan_path, error));
  if (!plan_file || plan_file->parent_path() != own_dir) return "план не в теці оновлень: " + plan_path.string();

  const auto root = install_root(registry, process.exe);
  const fs::path own_root = root ? fs::weakly_canonical(*root, error) : fs::path();
  if (!root || error) return "немає теки встановлення";
  // Collects the relaunch command that belongs to each target; the plan's own command must equal
  // one of them.
  std::vector<std::vector<std::string>> relaunches;
  for (const Swap& swap : plan.swaps) {
    const auto target = resolved(swap.target);
    // Equality with the parent allows direct children of the installation's folder, nothing
    // deeper.
    if (!target || target->parent_path() != own_root) return "ціль поза текою встановлення: " + swap.target.string();
    if (!replaceable(registry, *target, process.exe)) return "ціль не оновлюється: " + swap.target.string();
    // The backup's name is worked out again from the target and compared literally, so another
    // spelling of the same path is refused.
    const auto backup = sibling(swap.target, apply.backup_name, process.env);
    if (!backup || swap.backup != *backup) return "не та резервна копія: " + swap.backup.string();
    const auto staged = resolved(swap.new_item);
    const auto staged_sibling = sibling(*target, apply.staged_name, process.env);
    // A staged item may lie anywhere below the update folder, or beside its target under the one
    // staged name.
    if (!strictly_inside(staged, own_dir) && !(staged_sibling && same(staged, resolved(*staged_sibling))))
      return "нове поза текою оновлень: " + swap.new_item.string();
    auto command = expand_args(registry::defaults::os_cmd(apply.relaunch), Vars{{"app", swap.target.string()}},
                               process.env);
    // An empty command in the defaults means starting the target itself. A command that could not
    // be expanded, for instance for an unset environment variable, is left out of the permitted
    // ones.
    if (command && command->empty()) command->push_back(swap.target.string());
    if (command) relaunches.push_back(std::move(*command));
  }
  for (const fs::path& path : plan.cleanup) {
    // The update folder itself is refused as well, since cleaning it up would remove everything in
    // it.
    if (!strictly_inside(resolved(path), own_dir)) return "прибирання поза текою оновлень: " + path.string();
  }
  if (!plan.relaunch.empty() && std::ranges::find(relaunches, plan.relaunch) == relaunches.end())
    return "чужа команда перезапуску";
  if (plan.log) return log_refusal(registry, *plan.log, process);
  return std::nullopt;
}

int helper(const registry::Registry& registry, const fs::path& plan_path, const HelperProcess& process) {
  const auto text = sys::read_whole_file(plan_path);
  const auto plan = text ? read_plan(*text) : sys::Result<Plan, std::string>(tl::unexpected(text.error().message()));
  if (!plan) {
    say(process, plan_path.string() + ": " + plan.error());
    return 1;
  }
  // A refusal comes before the log is opened and before anything is moved or removed, so the plan
  // file and the staged items stay.
  if (const auto refusal = plan_refusal(registry, plan_path, *plan, process)) {
    say(process, plan_path.string() + ": " + *refusal);
    return 1;
  }

  const auto config = core_ops::env::log_config_of(registry);
  const std::string actor = registry.format().product.name + " " + std::string(core_format::spec::program_version());
  // Continues the log named in the plan, or opens a new one. `log_process` is dereferenced here
  // and must be set for a plan that got this far.
  const auto log = plan->log ? core_log::OpLog::append_to(*process.log_process, config, *plan->log, "update", actor)
                             : core_log::OpLog::open(*process.log_process, config, "update", actor);

  log->step(kHelperStep, std::nullopt, "update.wait", {{"secs", plan->wait_secs}});
  int status = 1;
  if (!input_ended_within(process.input, std::chrono::seconds(plan->wait_secs))) {
    log->error(kHelperStep, std::nullopt, "update.wait_timeout", {{"secs", plan->wait_secs}});
    // The application is still running, so the targets are left alone and nothing is relaunched.
    // Staged items and cleanup paths are dropped, with failures passed over.
    for (const Swap& swap : plan->swaps) (void)remove_leftover(swap.new_item);
    for (const fs::path& path : plan->cleanup) (void)remove_leftover(path);
  } else {
    status = run_plan(*plan, *log, process.calls) ? 0 : 1;
  }
  std::error_code ignored;
  // The plan is used up whether the swaps succeeded, failed or were never begun.
  fs::remove(plan_path, ignored);
  (void)log->finish();
  return status;
}

bool run_plan(const Plan& plan, core_log::OpLog& log, const FsCalls& calls) {
  const bool success = swap_all(plan, log, calls);
  // After a success the staged items have already moved to their targets, and a missing path is
  // passed over. After a failure this drops the ones not used.
  for (const Swap& swap : plan.swaps) remove_logged(swap.new_item, log);
  // Backups are kept after a failure: where a restore did not work, the backup is the remaining
  // copy of the old program.
  if (success) {
    for (const Swap& swap : plan.swaps) remove_logged(swap.backup, log);
  }
  for (const fs::path& path : plan.cleanup) remove_logged(path, log);
  if (success) log.step(kHelperStep, std::nullopt, "update.applied", {{"version", plan.version}});
  // Also runs after a failed update, so the user gets the rolled-back version started again.
  relaunch(plan.relaunch, log);
  return success;
}

bool swap_all(const Plan& plan, core_log::OpLog& log, const FsCalls& calls) {
  // Holds pointers into `plan.swaps`, which must not change while this runs, and whether each
  // target existed before.
  std::vector<std::pair<const Swap*, bool>> done;
  for (const Swap& swap : plan.swaps) {
    std::error_code error;
    // The link itself is examined, so a target that is a dangling link counts as existing and is
    // backed up.
    const bool existed = fs::symlink_status(swap.target, error).type() != fs::file_type::not_found && !error;
    if (existed) {
      // `moved` holds an error code, so this branch is the failed move. The current target is
      // still in place, and only the earlier swaps need undoing.
      if (const auto moved = rename_retry(swap.target, swap.backup, plan.wait_secs, plan.poll_ms, calls)) {
        log.error(kHelperStep, std::nullopt, "update.fs_failed", {{"path", swap.target.string()}}, moved.message());
        roll_back(done, plan, log, calls);
        return false;
      }
    }
    if (const auto moved = rename_retry(swap.new_item, swap.target, plan.wait_secs, plan.poll_ms, calls)) {
      log.error(kHelperStep, std::nullopt, "update.fs_failed", {{"path", swap.new_item.string()}}, moved.message());
      // The current swap is not in `done` yet, so its backup is put back here first. If the second
      // of two swaps fails at this point, the second target returns, then the first.
      if (existed) restore_one(swap, plan.wait_secs, plan.poll_ms, log, calls);
      roll_back(done, plan, log, calls);
      return false;
    }
    log.step(kHelperStep, std::nullopt, "update.swapped", {{"path", swap.target.string()}});
    done.emplace_back(&swap, existed);
  }
  return true;
}

void restore_one(const Swap& swap, std::uint64_t wait_secs, std::uint64_t poll_ms, core_log::OpLog& log,
                 const FsCalls& calls) {
  // If the backup cannot be moved back it stays under its own name, and the caller learns of it
  // only through the log.
  if (const auto moved = rename_retry(swap.backup, swap.target, wait_secs, poll_ms, calls)) {
    log.error(kHelperStep, std::nullopt, "update.fs_failed", {{"path", swap.backup.string()}}, moved.message());
    return;
  }
  log.step(kHelperStep, std::nullopt, "update.rolled_back", {{"path", swap.target.string()}});
}

std::error_code rename_retry(const fs::path& from, const fs::path& to, std::uint64_t wait_secs, std::uint64_t poll_ms,
                             const FsCalls& calls) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(wait_secs);
  for (;;) {
    // The first try comes before any look at the clock, so a limit of 0 seconds still gives one
    // attempt.
    if (calls.do_rename(from, to) == 0) return {};
    // `errno` is read straight after the call, before anything else can change it.
    const std::error_code error(errno, std::generic_category());
    // A missing file will not appear by waiting, so it ends at once; other errors, such as a busy
    // file, are tried until the deadline.
    if (error == std::errc::no_such_file_or_directory || Clock::now() >= deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
}

void wait_for_end(int input, const std::function<void()>& ended) {
  std::array<char, 64> block{};
  for (;;) {
    const ssize_t got = ::read(input, block.data(), block.size());
    // The bytes themselves mean nothing; the end of the input is the signal. A pipe ends when its
    // last write end is closed, which also happens when the process holding it dies.
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  ended();
}

}  // namespace app::apply
