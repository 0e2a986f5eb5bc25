/*
 * Supplies the naming, command and file-system steps of an installation. A table line goes through
 * command, where its placeholders are expanded, and can then go to run_command, which waits for
 * the tool and logs its output before judging its exit; app_command adds a fallback for the
 * relaunch line. can_write probes by making a folder and relies on remove_leftover before and
 * after. Failed commands are logged here and come back as Fail::Apply.
 */
#include "app/apply/commands.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app/integration/tools.hpp"
#include "registry/units.hpp"
#include "sys/process.hpp"
#include "sys/utf8.hpp"

namespace app::apply {

namespace fs = std::filesystem;

namespace {

constexpr auto kRunStep = core_log::LogStep::Run;
// A tool of the installation (unzip, a version query) is not expected to hang; this only keeps
// a broken one from holding the installation for ever.
constexpr std::chrono::hours kToolLimit{1};

std::string lossy(const std::string& bytes) {
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// For log text only: arguments are not quoted, so one holding a space cannot be told from two.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

}  // namespace

int FsCalls::do_rename(const fs::path& from, const fs::path& to) const {
  return (rename != nullptr ? rename : &std::rename)(from.c_str(), to.c_str());
}

int FsCalls::do_mkdir(const fs::path& path, mode_t mode) const {
  return (mkdir != nullptr ? mkdir : &::mkdir)(path.c_str(), mode);
}

std::string with_pid(std::string_view text, std::int64_t pid) {
  constexpr std::string_view kPid = "{pid}";
  const std::string number = std::to_string(pid);
  std::string out;
  // The search goes on after each placeholder found, so the inserted number is not scanned again.
  // For "{pid}{name}-{pid}" and 7 it adds 7, then "{name}-" and 7, then the empty rest.
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(kPid, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(number);
    at = found + kPid.size();
  }
}

std::optional<fs::path> sibling(const fs::path& path, std::string_view name_template, const registry::EnvLookup& env) {
  const fs::path name = path.filename();
  // A path ending in a slash, such as /opt/k/, has an empty file name.
  if (name.empty()) return std::nullopt;
  auto expanded = expand(name_template, Vars{{"name", name.string()}}, env);
  if (!expanded) return std::nullopt;
  return path.parent_path() / *expanded;
}

sys::Result<std::vector<std::string>, Fail> command(const registry::defaults::SystemCommands& table, const Vars& vars,
                                                    const registry::EnvLookup& env, core_log::OpLog& log) {
  auto args = expand_args(registry::defaults::os_cmd(table), vars, env);
  if (!args) {
    log.error(kRunStep, std::nullopt, "update.command_failed", {{"cmd", std::string()}}, args.error());
    return tl::unexpected(Fail::Apply);
  }
  return std::move(*args);
}

sys::Result<std::string, Fail> run_command(const std::vector<std::string>& args, core_log::OpLog& log) {
  if (args.empty()) return std::string();
  const std::string cmd = joined(args);
  auto ran = integration::run_tool(args, integration::Environment::of_process(), kToolLimit);
  if (!ran) {
    log.error(kRunStep, std::nullopt, "update.command_failed", {{"cmd", cmd}}, ran.error().text);
    return tl::unexpected(Fail::Apply);
  }
  std::string out = lossy(ran->out);
  // Error output follows standard output, whatever order the tool wrote them in. Trailing white
  // space is cut for the log alone; the returned text keeps its own.
  const std::string both = out + lossy(ran->err);
  if (!registry::units::trim(both).empty()) {
    const std::size_t end = both.find_last_not_of(" \t\n\r\f\v");
    log.raw(kRunStep, cmd, std::string_view(both).substr(0, end + 1));
  }
  // The output is already in the log at this point, so a failing tool's own words come before the
  // error record.
  if (!ran->succeeded()) {
    log.error(kRunStep, std::nullopt, "update.command_failed", {{"cmd", cmd}}, sys::exit_description(ran->wait_status));
    return tl::unexpected(Fail::Apply);
  }
  return out;
}

sys::Result<std::vector<std::string>, Fail> app_command(const registry::Registry& registry, const fs::path& app_path,
                                                        const registry::EnvLookup& env, core_log::OpLog& log) {
  auto args = command(registry.defaults().update.apply.relaunch, Vars{{"app", app_path.string()}}, env, log);
  if (args && args->empty()) args->push_back(app_path.string());
  return args;
}

bool can_write(const fs::path& probe, core_log::OpLog& log, const FsCalls& calls) {
  (void)remove_leftover(probe);
  if (calls.do_mkdir(probe, 0777) != 0) {
    // errno is read at once, before a log call can overwrite it.
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    log.warn(kRunStep, std::nullopt, "update.not_writable", {{"path", probe.string()}});
    log.raw(kRunStep, "create_dir", reason);
    return false;
  }
  (void)remove_leftover(probe);
  return true;
}

std::error_code remove_leftover(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // A missing path can show up as this error or as the type not_found below; both mean there is
  // nothing to remove.
  if (error) return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
  if (status.type() == fs::file_type::not_found) return {};
  // symlink_status describes a link itself, so a link to a folder takes the other branch and only
  // the link goes.
  if (status.type() == fs::file_type::directory) fs::remove_all(path, error);
  else fs::remove(path, error);
  return error;
}

}  // namespace app::apply
