/*
 * Takes a found release through download, cancellation check and staging, and writes the update
 * log's records. install stops at the first step that fails and returns the reason as a value;
 * installed_event then turns either kind of result into the event the window gets. UpdateShared is
 * the state meant to be used from several threads: two atomic counters decide which installations
 * are cancelled, and a mutex guards the slot of the staged update.
 */
#include "app/backend/updater.hpp"

#include "app/backend/context.hpp"
#include "app/update/fetch.hpp"
#include "app/update/manifest.hpp"
#include "core-format/constants.hpp"

#include <string>
#include <system_error>
#include <utility>

namespace app::backend {

namespace fs = std::filesystem;

namespace {

constexpr auto kUpdateStep = core_log::LogStep::Run;

}  // namespace

Updater Updater::system(const registry::Registry& registry, const registry::EnvLookup& env) {
  const auto& settings = registry.defaults().update;
  return Updater{std::string(update::kHomepage),
                 std::string(core_format::spec::program_version()),
                 settings.os_key(),
                 registry.dir_with(registry::DirKind::Data, settings.dir, env),
                 registry.dir_with(registry::DirKind::Data, settings.changelog_cache, env),
                 std::make_shared<const fetch::System>(fetch::System::create(registry, env))};
}

// Uses the overload that fills an error code, so an unreadable link comes back as the system's
// message and not as an exception.
sys::Result<fs::path, std::string> running_program() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return sys::fail(error.message());
  return path;
}

Installation install(const Updater& updater, const core_ops::Env& env, const update::Release& found,
                       const update::Progress& progress, const update::CancelTest& cancelled, core_log::OpLog& log,
                       const InstallProcess& process) {
  // Without a folder or a downloader the installation ends as a failed download, before anything
  // is fetched or logged.
  if (!updater.download_dir || !updater.downloader) return {update::Fail::Download, std::nullopt};
  const auto file =
      update::download(*updater.downloader, env.registry, found, *updater.download_dir, progress, cancelled, log);
  if (!file) return {file.error(), std::nullopt};
  // The download gets the same test, but a cancellation can still arrive after it has returned its
  // file, so it is asked once more before staging.
  if (cancelled()) {
    // A cancelled update leaves nothing behind that a later start could mistake for a download.
    std::error_code ignored;
    fs::remove(*file, ignored);
    log.step(kUpdateStep, std::nullopt, "update.cancelled",
             {{"bytes", found.size}, {"path", file->string()}});
    return {update::Fail::Cancelled, std::nullopt};
  }
  const auto program = process.program ? process.program() : running_program();
  if (!program) {
    log.error(kUpdateStep, std::nullopt, "update.launch_failed", {{"path", "/proc/self/exe"}}, program.error());
    return {update::Fail::Launch, std::nullopt};
  }
  const apply::Staging staging{*file, found.version, updater.version, *program, *updater.download_dir, log.path()};
  apply::Process here;
  here.pid = process.pid;
  here.now_ns = now_nanos(env);
  here.env = env.log_process->env();
  // The program is returned whatever start gave, so its presence does not mean that an update was
  // staged; only the outcome tells.
  return {apply::start(env.registry, staging, here, log), *program};
}

model::UpdateEvent installed_event(const InstallOutcome& outcome) {
  namespace ue = model::update_event;
  if (const auto* fail = std::get_if<update::Fail>(&outcome)) return ue::Failed{*fail};
  const auto& started = std::get<apply::Started>(outcome);
  if (const auto* staged = std::get_if<apply::started::Staged>(&started)) return ue::Installed{staged->pending};
  if (std::holds_alternative<apply::started::Opened>(started)) return ue::Ready{};
  // std::get throws on any other alternative, so a new kind of Started needs its own branch above.
  return ue::Failed{std::get<apply::started::Failed>(started).fail};
}

std::shared_ptr<core_log::OpLog> update_log(const core_ops::Env& env) {
  return core_log::OpLog::open_at(*env.log_process, env.log_config, env.log_root, "update", env.creator,
                                  env.log_process->clock()->now());
}

void log_outcome(const core_ops::Env& env, const PendingUpdate& pending, bool applied, std::string_view running) {
  const auto log = update_log(env);
  if (applied) {
    log->step(kUpdateStep, std::nullopt, "update.applied", {{"version", pending.version}});
  } else {
    // The raw text holds the version updated from and the time of staging, such as "0.3.2
    // 1765850400000000000".
    log->error(kUpdateStep, std::nullopt, "update.not_applied",
               {{"version", pending.version}, {"current", std::string(running)}},
               pending.previous + " " + std::to_string(pending.at));
  }
  log->finish();
}

void log_no_check(const core_ops::Env& env) {
  const auto log = update_log(env);
  log->step(kUpdateStep, std::nullopt, "update.packaged");
  log->finish();
}

void log_page(const core_ops::Env& env, std::string_view url) {
  const auto log = update_log(env);
  log->step(kUpdateStep, std::nullopt, "update.page", {{"url", std::string(url)}});
  log->finish();
}

// Raises cancelled_ to the newest generation and never lowers it: a plain store by a slower caller
// holding 2 could overwrite 3 and revive installation 3. A failed exchange reloads seen, and the
// loop ends once the mark is high enough. With generation_ at 3, installations 1 to 3 are
// cancelled and 4 is not; before the first installation both are 0 and nothing changes.
void UpdateShared::cancel() {
  const std::uint64_t current = generation_.load();
  std::uint64_t seen = cancelled_.load();
  while (seen < current && !cancelled_.compare_exchange_weak(seen, current)) {
  }
}

void UpdateShared::stage(Staged staged) {
  const std::lock_guard lock(staged_mutex_);
  staged_ = std::move(staged);
}

std::optional<UpdateShared::Staged> UpdateShared::take_staged() {
  const std::lock_guard lock(staged_mutex_);
  // Empties the slot under the lock, so one staged update is handed out once and a second call
  // gets nothing.
  return std::exchange(staged_, std::nullopt);
}

}  // namespace app::backend
