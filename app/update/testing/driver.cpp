// The application's update steps run as a program of their own, for the end-to-end test of the
// installation: check the site, download and verify the release, stage it in the portable
// folder, start the helper, start a long-lived child, then wait for the end of the input and
// exit, which lets the helper go on.
//
//   kx-update-driver <portable folder> <site origin> <defaults file>
//
// Prints one line "DONE <helper pid> <child pid> <log path>", or "DONE FAIL <why> <log path>"
// and ends with 1.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/apply/install.hpp"
#include "app/update/check.hpp"
#include "app/update/download.hpp"
#include "app/update/fetch.hpp"
#include "app/update/testing/machine_at.hpp"
#include "core-format/constants.hpp"
#include "core-ops/env.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "sys/process.hpp"
#include "sys/whole_file.hpp"

namespace {

namespace fs = std::filesystem;

int fail(const std::string& why, const std::shared_ptr<core_log::OpLog>& log = nullptr) {
  const auto path = log ? log->path() : std::nullopt;
  std::printf("DONE FAIL %s %s\n", why.c_str(), path ? path->c_str() : "");
  return 1;
}

int drive(const fs::path& root, const std::string& origin, const fs::path& defaults_file) {
  const auto defaults = sys::read_whole_file(defaults_file);
  if (!defaults) return fail("defaults");
  auto loaded = registry::Registry::load_texts(registry::LoadInput{
      registry::embedded::format(), *defaults, registry::embedded::messages_uk(), std::nullopt, false,
      std::make_shared<app::update::testing::MachineAt>(root / "kestrix-app")});
  if (!loaded) return fail(loaded.error().display());
  const registry::Registry& registry = *loaded;
  const auto env = registry::process_env();

  // The running version is this build's, as the application's own.
  const std::string running(core_format::spec::program_version());
  std::shared_ptr<core_log::LogProcess> process = core_log::LogProcess::current();
  const auto log = core_log::OpLog::open(*process, core_ops::env::log_config_of(registry), "update", "Kestrix " + running);
  const auto fetch = app::fetch::System::create(registry, env);
  const auto found = app::update::check(fetch, {registry, origin, running, registry.defaults().update.os_key()}, *log);
  if (!found.release) return fail("check", log);
  const auto dir = registry.dir_with(registry::DirKind::Data, registry.defaults().update.dir, env);
  if (!dir) return fail("no update folder", log);
  const auto file = app::update::download(
      fetch, registry, *found.release, *dir, [](std::uint64_t, std::uint64_t) {}, [] { return false; }, *log);
  if (!file) return fail("download", log);

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const app::apply::Process here{::getpid(), std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), env, {}};
  const fs::path exe = root / "kestrix-app";
  const auto started = app::apply::start(
      registry, app::apply::Staging{*file, found.release->version, running, exe, *dir, log->path()}, here, *log);
  const auto* staged = std::get_if<app::apply::started::Staged>(&started);
  if (staged == nullptr) return fail("start", log);

  app::apply::HelperPipes pipes;
  const auto helper = app::apply::start_helper(registry, exe, staged->plan, pipes, *log);
  if (!helper) return fail("helper", log);
  // A child started after the helper must not hold the helper's input open.
  const std::vector<std::string> sleeper{"/bin/sleep", "600"};
  auto child = sys::spawn(sleeper, {.in = sys::Stdio::Null, .out = sys::Stdio::Null, .err = sys::Stdio::Null});
  if (!child) return fail("child", log);
  std::printf("DONE %d %d %s\n", static_cast<int>(*helper), static_cast<int>(child->child.release()),
              log->path().value_or("").c_str());
  std::fflush(stdout);
  (void)log->finish();
  char block[64];
  while (::read(STDIN_FILENO, block, sizeof block) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: kx-update-driver <portable folder> <site origin> <defaults file>");
  return drive(argv[1], argv[2], argv[3]);
}
