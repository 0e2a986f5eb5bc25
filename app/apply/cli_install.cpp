/*
 * Takes a release file named on the command line through to a started helper. install_file picks
 * the registry, opens the log and prints its path, while install_logged does the work in between.
 * Control passes through the guard, path resolution, verified_copy, start and the helper, and a
 * failure at any of these ends the run with status 1. The copy made here, not the given file, is
 * what goes into Staging. CliInstall carries the process's own pieces, which current fills in from
 * the system.
 */
#include "app/apply/cli_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ostream>

#include "app/state/state.hpp"
#include "app/update/check.hpp"
#include "core-format/constants.hpp"
#include "core-ops/env.hpp"
#include "registry/units.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"
#include "sys/whole_file.hpp"

namespace app::apply {

namespace fs = std::filesystem;

namespace {

constexpr auto kInstallStep = core_log::LogStep::Run;

// Settings come from process.reload when it is set, otherwise from the settings file through the
// machine. If that gives no registry, the result is a copy of base without the localize step.
registry::Registry reloaded(const registry::Registry& base, const CliInstall& process) {
  const auto settings = base.dir_with(registry::DirKind::Config, base.defaults().cli.settings_name, process.env);
  std::optional<registry::Registry> loaded;
  if (process.reload) {
    loaded = process.reload(settings);
  } else if (auto from_file = registry::Registry::load(settings, process.machine)) {
    loaded = std::move(*from_file);
  }
  if (!loaded) return base;
  loaded->localize(loaded->system_language(process.env));
  return std::move(*loaded);
}

std::optional<fs::path> running_exe(const CliInstall& process) {
  if (process.machine) return process.machine->executable();
  return registry::LinuxMachine().executable();
}

// Copies `from` to a new file `to`, refusing more than `max` bytes: the copy is what gets
// checked and unpacked, so that a file changed after the check is never the one installed.
sys::Result<void, std::string> copy_capped(const fs::path& from, const fs::path& to, std::uint64_t max) {
  const sys::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return tl::unexpected(sys::last_error().message());
  // O_EXCL makes the open fail if anything, even a link, already has this name, so the caller must
  // clear leftovers first. Mode 0600 keeps the copy to its owner.
  const sys::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return tl::unexpected(sys::last_error().message());
  std::vector<char> buffer(std::size_t{1} << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = sys::retry_on_eintr([&] { return ::read(in.get(), buffer.data(), buffer.size()); });
    if (got < 0) return tl::unexpected(sys::last_error().message());
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // The limit is tested before the block is written, so the copy never holds more than max
    // bytes. With a max of 100000, a first read of 65536 passes, and a second full one brings the
    // total to 131072 and is refused.
    if (total > max) return tl::unexpected("> " + std::to_string(max) + " B");
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = sys::retry_on_eintr(
          [&] { return ::write(out.get(), buffer.data() + put, static_cast<std::size_t>(got - put)); });
      if (wrote < 0) return tl::unexpected(sys::last_error().message());
      put += wrote;
    }
  }
  // A delayed write error may surface only here, so the copy counts as made only after fsync
  // succeeds.
  if (::fsync(out.get()) != 0) return tl::unexpected(sys::last_error().message());
  return {};
}

// The release file's copy in the update folder, once its signature (the ".sig" file beside
// the given file) proves it comes from the release key; none after a logged refusal.
std::optional<fs::path> verified_copy(const registry::Registry& registry, const fs::path& file, const fs::path& dir,
                                      std::int64_t pid, core_log::OpLog& log) {
  const auto& update = registry.defaults().update;
  const auto key = update::public_key(registry);
  const fs::path sig_file = fs::path(file.string() + "." + update.sig_ext);
  const auto sig = sys::read_whole_file(sig_file);
  if (!key || !sig) {
    log.error(kInstallStep, std::nullopt, "update.unsigned", {}, file.string());
    return std::nullopt;
  }
  // With pid 812, x.zip becomes 812-x.zip. A leftover of that name is removed first, since
  // copy_capped refuses to open an existing file.
  const fs::path copy = dir / (with_pid("{pid}-", pid) + file.filename().string());
  (void)remove_leftover(copy);
  if (auto copied = copy_capped(file, copy, update.size_max.bytes); !copied) {
    log.error(kInstallStep, std::nullopt, "update.fs_failed", {{"path", copy.string()}}, copied.error());
    (void)remove_leftover(copy);
    return std::nullopt;
  }
  const std::string signature(registry::units::trim(*sig));
  // The check runs on the finished copy. A check that could not be made and a signature that does
  // not match are both refused, and the copy is removed in either case.
  const auto good = update::signed_by(copy, signature, *key);
  if (!good || !*good) {
    log.error(kInstallStep, std::nullopt, "update.bad_signature", {}, signature);
    (void)remove_leftover(copy);
    return std::nullopt;
  }
  log.step(kInstallStep, std::nullopt, "update.checked", {{"path", copy.string()}});
  return copy;
}

// Records the staged update in the state file, so the next start reports how it went.
void remember_pending(const registry::Registry& registry, const PendingUpdate& pending, const CliInstall& process,
                      core_log::OpLog& log) {
  const auto path = registry.dir_with(registry::DirKind::Config, registry.defaults().app.state_name, process.env);
  AppState state = AppState::load(path, registry, process.env);
  state.update_pending = pending;
  if (!path) return;
  // A failed save is logged but does not change the exit status, because the update is already
  // staged by then.
  if (auto saved = state.save(*path); !saved)
    log.error(kInstallStep, std::nullopt, "update.fs_failed", {{"path", path->string()}}, saved.error().message());
}

// Steps 3 on of the install, with the log open: 0 or 1.
int install_logged(const registry::Registry& registry, std::string_view file_arg, std::string_view version,
                   const CliInstall& process, core_log::OpLog& log) {
  // The guard is asked before any folder or copy is made, so a stop here leaves nothing to tidy
  // up.
  if (process.window_open && process.window_open(log)) return 1;
  if (file_arg.empty()) return 1;
  const fs::path given(file_arg);
  const fs::path file = given.is_absolute() ? given : process.cwd / given;
  const auto exe = running_exe(process);
  if (!exe) return 1;
  const auto dir = registry.dir_with(registry::DirKind::Data, registry.defaults().update.dir, process.env);
  if (!dir) return 1;
  std::error_code error;
  fs::create_directories(*dir, error);
  if (error) {
    log.error(kInstallStep, std::nullopt, "update.fs_failed", {{"path", dir->string()}}, error.message());
    return 1;
  }
  const auto copy = verified_copy(registry, file, *dir, process.pid, log);
  if (!copy) return 1;

  const Staging staging{*copy, std::string(version), std::string(core_format::spec::program_version()), *exe, *dir,
                        log.path()};
  const Started started =
      start(registry, staging, Process{process.pid, process.now_ns, process.env, process.calls}, log, process.launch);
  // With the file handed to the system opener there is no plan to run, so no helper is started, no
  // pending record is written, and the copy stays in the update folder.
  if (std::holds_alternative<started::Opened>(started)) return 0;
  const auto* staged = std::get_if<started::Staged>(&started);
  if (staged == nullptr) {
    (void)remove_leftover(*copy);
    return 1;
  }
  // The result is tested for holding a value, so a returned pid of 0 still counts as started. The
  // pending record is written only after this, so a helper that fails to start leaves no update
  // for the next start to report.
  if (process.start_helper && !process.start_helper(registry, *exe, staged->plan, log)) return 1;
  remember_pending(registry, staged->pending, process, log);
  return 0;
}

}  // namespace

CliInstall CliInstall::current(std::ostream& err, HelperPipes& pipes) {
  CliInstall install;
  install.env = registry::process_env();
  std::error_code error;
  // On failure cwd is empty, and a relative file then stays relative.
  install.cwd = fs::current_path(error);
  install.pid = ::getpid();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 instead of a negative time.
  install.now_ns = since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  install.log_process = core_log::LogProcess::current();
  install.err = &err;
  // pipes is captured by reference, so this starter must not be called once pipes is gone.
  install.start_helper = [&pipes](const registry::Registry& registry, const fs::path& exe, const fs::path& plan,
                                  core_log::OpLog& log) { return apply::start_helper(registry, exe, plan, pipes, log); };
  return install;
}

int install_file(const registry::Registry& base, std::string_view file, std::string_view version,
                 const CliInstall& process) {
  const registry::Registry registry = reloaded(base, process);
  const std::shared_ptr<core_log::LogProcess> log_process =
      process.log_process ? process.log_process : std::shared_ptr<core_log::LogProcess>(core_log::LogProcess::current());
  const std::string actor = registry.format().product.name + " " + std::string(core_format::spec::program_version());
  const auto log = core_log::OpLog::open(*log_process, core_ops::env::log_config_of(registry), "update", actor);
  const int status = install_logged(registry, file, version, process, *log);
  // The log is finished before its path is printed, and failed runs print it too, so the user can
  // look up the reason.
  const auto summary = log->finish();
  if (summary.log_path && process.err != nullptr) *process.err << summary.log_path->string() << '\n' << std::flush;
  return status;
}

}  // namespace app::apply
