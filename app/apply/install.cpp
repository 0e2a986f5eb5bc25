#include "app/apply/install.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/apply/bundle.hpp"

#include "registry/dirs.hpp"
#include "sys/process.hpp"
#include "sys/whole_file.hpp"

namespace app::apply {

namespace fs = std::filesystem;

namespace {

constexpr auto kStep = core_log::LogStep::Run;

started::Failed failed(Fail fail) { return started::Failed{fail}; }

std::string message_of(const std::error_code& error) { return error.message(); }

// The stage's content the new items are taken from: the one folder it holds, else the stage.
fs::path top_of(const fs::path& stage) {
  std::error_code error;
  fs::directory_iterator it(stage, error);
  if (error || it == fs::directory_iterator()) return stage;
  const fs::directory_entry only = *it;
  if (it.increment(error); error || it != fs::directory_iterator()) return stage;
  // A link to a folder is no folder of the release: it would take the items from elsewhere.
  return only.symlink_status(error).type() == fs::file_type::directory && !error ? only.path() : stage;
}

// The first symbolic link among the staged items or anywhere inside them, with where it points:
// installed, it would put a place outside the release (a system program, the user's files) in
// the installation. None when the items hold no link.
std::optional<std::pair<std::string, fs::path>> linked_item(const fs::path& top, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(top / name, error).type();
    if (type == fs::file_type::symlink) return std::pair{name, top / name};
    if (type != fs::file_type::directory) continue;
    // The walk does not follow links, so each link is met as itself.
    for (fs::recursive_directory_iterator it(top / name, error), end; !error && it != end; it.increment(error)) {
      if (it->is_symlink(error)) return std::pair{name, it->path()};
    }
  }
  return std::nullopt;
}

// The staged items' names, the portable marker and the data folder left out, in byte order.
sys::Result<std::vector<std::string>, std::error_code> item_names(const fs::path& top, const registry::Registry& registry) {
  const auto& d = registry.defaults();
  const std::string marker = registry::dirs::marker_name(d.portable.marker_ext, registry.format().product.cli_name);
  std::error_code error;
  fs::directory_iterator it(top, error);
  if (error) return tl::unexpected(error);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (name != marker && name != d.portable.data_dir) names.push_back(std::move(name));
  }
  std::ranges::sort(names);
  return names;
}

bool has_word(std::string_view text, std::string_view word) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  for (std::size_t at = text.find_first_not_of(kSpace); at != std::string_view::npos;) {
    const std::size_t end = std::min(text.find_first_of(kSpace, at), text.size());
    if (text.substr(at, end - at) == word) return true;
    at = text.find_first_not_of(kSpace, end);
  }
  return false;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// The three programs of a portable folder are in `top` and the command-line one tells the
// expected version.
sys::Result<void, Fail> check_programs(const registry::Registry& registry, const fs::path& top,
                                       const std::string& version, core_log::OpLog& log) {
  const auto& product = registry.format().product;
  for (const std::string* name : {&product.app_name, &product.cli_name, &product.foreign_name}) {
    std::error_code error;
    // A link passes no check: it would install whatever it points at as this program.
    if (fs::symlink_status(top / *name, error).type() != fs::file_type::regular) {
      log.error(kStep, std::nullopt, "update.mismatch", {{"what", *name}}, top.string());
      return tl::unexpected(Fail::Apply);
    }
  }
  std::vector<std::string> query{(top / product.cli_name).string()};
  const auto& version_args = registry.defaults().update.apply.version_args;
  query.insert(query.end(), version_args.begin(), version_args.end());
  auto output = run_command(query, log);
  if (!output) return tl::unexpected(output.error());
  if (!has_word(*output, version)) {
    std::string cmd;
    for (const std::string& arg : query) cmd += (cmd.empty() ? "" : " ") + arg;
    log.error(kStep, std::nullopt, "update.mismatch", {{"what", cmd}}, trimmed(*output) + " ≠ " + version);
    return tl::unexpected(Fail::Apply);
  }
  log.step(kStep, std::nullopt, "update.checked", {{"path", top.string()}});
  return {};
}

// Whether an entry name of a release zip reaches outside the folder it is unpacked in: an
// absolute name (a drive's too) or one with a ".." part. The system's unzip would not refuse it
// but quietly drop those parts, so the release would be staged with other names than it has.
// Both separators count: a release made anywhere has no other use for a backslash.
bool names_outside(std::string_view name) {
  constexpr std::string_view kSeparators = "/\\";
  if (name.empty()) return false;
  if (kSeparators.find(name.front()) != std::string_view::npos) return true;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return true;
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t end = std::min(name.find_first_of(kSeparators, at), name.size());
    if (name.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// The zip's listing is read before anything is unpacked: a name out of the folder refuses the
// release as not matching.
sys::Result<void, Fail> check_entry_names(const registry::Registry& registry, const Staging& staging,
                                          const Process& process, core_log::OpLog& log) {
  auto list = command(registry.defaults().update.apply.list, Vars{{"zip", staging.file.string()}}, process.env, log);
  if (!list) return tl::unexpected(list.error());
  auto listing = run_command(*list, log);
  if (!listing) return tl::unexpected(listing.error());
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view name = rest.substr(0, end);
    if (name.ends_with('\r')) name.remove_suffix(1);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (names_outside(name)) {
      log.error(kStep, std::nullopt, "update.mismatch", {{"what", std::string(name)}}, staging.file.string());
      return tl::unexpected(Fail::Apply);
    }
  }
  return {};
}

// Steps after the stage folder exists; any failure leaves the stage for the caller to remove.
sys::Result<Plan, Fail> stage_portable(const registry::Registry& registry, const Staging& staging,
                                       const Process& process, const fs::path& root, const fs::path& stage,
                                       core_log::OpLog& log) {
  const auto& apply = registry.defaults().update.apply;
  if (auto named = check_entry_names(registry, staging, process, log); !named) return tl::unexpected(named.error());
  auto unzip = command(apply.unzip, Vars{{"zip", staging.file.string()}, {"dir", stage.string()}}, process.env, log);
  if (!unzip) return tl::unexpected(unzip.error());
  if (auto ran = run_command(*unzip, log); !ran) return tl::unexpected(ran.error());
  log.step(kStep, std::nullopt, "update.extracted", {{"dir", stage.string()}});

  const fs::path top = top_of(stage);
  auto names = item_names(top, registry);
  if (!names) {
    log.error(kStep, std::nullopt, "update.fs_failed", {{"path", top.string()}}, message_of(names.error()));
    return tl::unexpected(Fail::Apply);
  }
  // A release without items fails as having nothing to swap before its programs are looked for.
  if (names->empty()) {
    log.error(kStep, std::nullopt, "update.mismatch", {{"what", "items"}}, top.string());
    return tl::unexpected(Fail::Apply);
  }
  if (const auto link = linked_item(top, *names)) {
    std::error_code error;
    const fs::path points_at = fs::read_symlink(link->second, error);
    log.error(kStep, std::nullopt, "update.mismatch", {{"what", link->first}},
              link->second.string() + " → " + points_at.string());
    return tl::unexpected(Fail::Apply);
  }
  if (auto checked = check_programs(registry, top, staging.version, log); !checked) return tl::unexpected(checked.error());

  Plan plan{staging.version, staging.log, apply.wait_secs, apply.poll_ms, {}, {stage, staging.file}, {}};
  for (const std::string& name : *names) {
    const fs::path target = root / name;
    const auto backup = sibling(target, apply.backup_name, process.env);
    if (!backup) {
      log.error(kStep, std::nullopt, "update.mismatch", {{"what", "backup"}}, target.string());
      return tl::unexpected(Fail::Apply);
    }
    (void)remove_leftover(*backup);
    plan.swaps.push_back(Swap{top / name, target, *backup});
  }
  const auto probe = plan.swaps.empty() ? std::nullopt : sibling(plan.swaps.front().target, apply.staged_name, process.env);
  if (!probe) {
    log.error(kStep, std::nullopt, "update.mismatch", {{"what", "items"}}, top.string());
    return tl::unexpected(Fail::Apply);
  }
  if (!can_write(*probe, log, process.calls)) return tl::unexpected(Fail::Apply);
  auto relaunch = app_command(registry, root / registry.format().product.app_name, process.env, log);
  if (!relaunch) return tl::unexpected(relaunch.error());
  plan.relaunch = std::move(*relaunch);
  return plan;
}

// The system's start of the opener: it talks to the user, so it keeps this process's
// terminal; it is not waited for.
std::error_code launch_detached(const std::vector<std::string>& args) {
  auto started = sys::spawn(args, {.in = sys::Stdio::Inherit, .out = sys::Stdio::Inherit, .err = sys::Stdio::Inherit});
  if (!started) return started.error();
  (void)started->child.release();
  return {};
}

Started opened_or_failed(const sys::Result<void, Fail>& opened) {
  if (!opened) return failed(opened.error());
  return started::Opened{};
}

// Attaches the image, finds and checks the new bundle and copies it to `staged`, then always
// detaches; a failure removes whatever the copy left at `staged`.
sys::Result<void, Fail> stage_bundle(const registry::Registry& registry, const Staging& staging, const Process& process,
                                     const std::string& id, const fs::path& staged, core_log::OpLog& log) {
  const auto& apply = registry.defaults().update.apply;
  const fs::path mount = staging.dir / with_pid(apply.mount_dir, process.pid);
  (void)remove_leftover(mount);
  std::error_code error;
  fs::create_directories(mount, error);
  if (error) {
    log.error(kStep, std::nullopt, "update.fs_failed", {{"path", mount.string()}}, error.message());
    return tl::unexpected(Fail::Apply);
  }
  auto attach = command(apply.attach, Vars{{"image", staging.file.string()}, {"mount", mount.string()}}, process.env, log);
  if (!attach) return tl::unexpected(attach.error());

  const auto copied = [&]() -> sys::Result<void, Fail> {
    if (auto ran = run_command(*attach, log); !ran) return tl::unexpected(ran.error());
    log.step(kStep, std::nullopt, "update.attached", {{"mount", mount.string()}});
    const auto found = find_bundle(registry, mount, id);
    if (!found) {
      log.error(kStep, std::nullopt, "update.mismatch", {{"what", apply.plist_id}}, id);
      return tl::unexpected(Fail::Apply);
    }
    if (auto checked = check_bundle(registry, *found, id, staging.version, process.env, log); !checked) return checked;
    auto copy = command(apply.copy, Vars{{"from", found->string()}, {"to", staged.string()}}, process.env, log);
    if (!copy) return tl::unexpected(copy.error());
    if (auto ran = run_command(*copy, log); !ran) return tl::unexpected(ran.error());
    // The copy is checked again: what lies at `staged` is what the helper will move into place.
    return check_bundle(registry, staged, id, staging.version, process.env, log);
  }();

  if (auto detach = command(apply.detach, Vars{{"mount", mount.string()}}, process.env, log))
    (void)run_command(*detach, log);
  fs::remove(mount, error);  // only when empty: an image still attached keeps its folder
  if (!copied) (void)remove_leftover(staged);
  return copied;
}

Started start_bundle(const registry::Registry& registry, const Staging& staging, const Process& process,
                     const PendingUpdate& pending, core_log::OpLog& log, const Launcher& launch) {
  const auto& apply = registry.defaults().update.apply;
  const auto bundle = registry::dirs::bundle(staging.exe, registry.defaults().portable);
  if (!bundle) return opened_or_failed(open_file(registry, staging.file, log, launch));
  const auto staged = sibling(*bundle, apply.staged_name, process.env);
  const auto backup = sibling(*bundle, apply.backup_name, process.env);
  if (!staged || !backup) {
    log.error(kStep, std::nullopt, "update.mismatch", {{"what", "bundle"}}, bundle->string());
    return failed(Fail::Apply);
  }
  (void)remove_leftover(*backup);
  // A bundle this user cannot replace (an administrator's folder) is left to the user.
  if (!can_write(*staged, log, process.calls))
    return opened_or_failed(open_file(registry, staging.file, log, launch));
  const auto id = own_id(registry, *bundle, log);
  if (!id) return failed(id.error());
  if (auto staged_ok = stage_bundle(registry, staging, process, *id, *staged, log); !staged_ok)
    return failed(staged_ok.error());
  auto relaunch = app_command(registry, *bundle, process.env, log);
  if (!relaunch) return failed(relaunch.error());
  const Plan plan{staging.version, staging.log,      apply.wait_secs, apply.poll_ms, {Swap{*staged, *bundle, *backup}},
                  {staging.file},  std::move(*relaunch)};
  auto written = write_plan(registry, staging.dir, plan, process.pid, log);
  if (!written) return failed(written.error());
  return started::Staged{pending, *written};
}

}  // namespace

Started start(const registry::Registry& registry, const Staging& staging, const Process& process, core_log::OpLog& log,
              const Launcher& launch) {
  const PendingUpdate pending{staging.version, staging.current, process.now_ns};
  const auto& layout = registry.live().layout;
  if (!layout.portable) return start_bundle(registry, staging, process, pending, log, launch);
  // A bundle inside a portable folder is the macOS form of the portable installation.
  if (registry::dirs::bundle(staging.exe, registry.defaults().portable)) {
    log.error(kStep, std::nullopt, "update.mismatch", {{"what", "bundle"}}, staging.exe.string());
    return failed(Fail::Apply);
  }
  const fs::path stage = staging.dir / with_pid(registry.defaults().update.apply.stage_dir, process.pid);
  (void)remove_leftover(stage);
  std::error_code error;
  fs::create_directories(stage, error);
  if (error) {
    log.error(kStep, std::nullopt, "update.fs_failed", {{"path", stage.string()}}, error.message());
    return failed(Fail::Apply);
  }
  auto plan = stage_portable(registry, staging, process, layout.portable->root_dir, stage, log);
  if (!plan) {
    (void)remove_leftover(stage);
    return failed(plan.error());
  }
  auto written = write_plan(registry, staging.dir, *plan, process.pid, log);
  if (!written) return failed(written.error());
  return started::Staged{pending, *written};
}

sys::Result<void, Fail> open_file(const registry::Registry& registry, const fs::path& file, core_log::OpLog& log,
                                  const Launcher& launch) {
  log.step(kStep, std::nullopt, "update.launch", {{"path", file.string()}});
  std::vector<std::string> args = registry.defaults().update.launch_cmd();
  // Without an opener the download would have to run as a program; it never does.
  if (args.empty()) {
    log.error(kStep, std::nullopt, "update.launch_failed", {{"path", file.string()}},
              std::make_error_code(std::errc::no_such_file_or_directory).message());
    return tl::unexpected(Fail::Launch);
  }
  args.push_back(file.string());
  const std::error_code error = launch ? launch(args) : launch_detached(args);
  if (error) {
    log.error(kStep, std::nullopt, "update.launch_failed", {{"path", file.string()}}, error.message());
    return tl::unexpected(Fail::Launch);
  }
  return {};
}

sys::Result<fs::path, Fail> write_plan(const registry::Registry& registry, const fs::path& dir, const Plan& plan,
                                       std::int64_t pid, core_log::OpLog& log) {
  const fs::path path = dir / with_pid(registry.defaults().update.apply.plan_name, pid);
  auto json = plan_json(plan);
  if (!json) {
    log.error(kStep, std::nullopt, "update.fs_failed", {{"path", path.string()}}, json.error());
    return tl::unexpected(Fail::Launch);
  }
  if (auto written = sys::write_atomic(path, *json); !written) {
    log.error(kStep, std::nullopt, "update.fs_failed", {{"path", path.string()}}, written.error().message());
    return tl::unexpected(Fail::Launch);
  }
  log.raw(kStep, "plan", *json);
  return path;
}

void HelperPipes::keep(sys::UniqueFd write_end) {
  std::lock_guard lock(mutex_);
  pipes_.push_back(std::move(write_end));
}

std::size_t HelperPipes::size() const {
  std::lock_guard lock(mutex_);
  return pipes_.size();
}

sys::Result<pid_t, Fail> start_helper(const registry::Registry& registry, const fs::path& exe, const fs::path& plan,
                                     HelperPipes& pipes, core_log::OpLog& log) {
  const std::vector<std::string> args{exe.string(), registry.defaults().update.apply.helper_arg, plan.string()};
  auto started = sys::spawn(args, {.in = sys::Stdio::Pipe, .out = sys::Stdio::Null, .err = sys::Stdio::Null});
  if (!started) {
    log.error(kStep, std::nullopt, "update.launch_failed", {{"path", exe.string()}}, started.error().message());
    return tl::unexpected(Fail::Launch);
  }
  pipes.keep(std::move(started->stdin_write));
  const pid_t pid = started->child.release();
  log.step(kStep, std::nullopt, "update.helper", {{"path", exe.string()}});
  return pid;
}

}  // namespace app::apply
