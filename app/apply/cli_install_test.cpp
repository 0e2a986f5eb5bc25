/*
 * Runs install_file end to end on a portable folder with real zip and signing tools, once with the
 * expected version and once with another. signed_zip makes the release in a scratch folder, and
 * install fills a CliInstall with fixed values and a helper that only records the plan. The tests
 * then judge the run by its status, the recorded plans, the files on disk and the log whose path
 * the error stream gives.
 */
#include "app/apply/cli_install.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "app/apply/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app::apply::testing;
using app::update::testing::Signer;

// A signed release zip "x.zip" (with "x.zip.sig") of the three programs of `version`, outside
// the portable folder.
fs::path signed_zip(const sys::testing::TempDir& scratch, const Signer& signer, std::string_view version) {
  const fs::path content = scratch / "content";
  for (const std::string& name : program_names()) write_program(content / name, stub(version));
  const fs::path zip = scratch / "x.zip";
  make_zip(content, zip);
  // The signature is made over the finished zip, and the added newline checks that the reader
  // trims it.
  write_text(scratch / "x.zip.sig", signer.sign(zip) + "\n");
  return zip;
}

struct Installed {
  int status = -1;
  std::string err;
  std::vector<fs::path> plans;  // what the helper was started on
};

Installed install(const PortableFolder& folder, const Signer& signer, const fs::path& cwd) {
  Installed installed;
  std::ostringstream err;
  app::apply::CliInstall process;
  process.machine = std::make_shared<MachineAt>(folder.app());
  // This registry, not the fixed one given as base, is what the run uses, with the signer's
  // defaults in it.
  process.reload = [&](const std::optional<fs::path>&) { return folder.registry(signer.defaults()); };
  process.env = registry::process_env();
  process.cwd = cwd;
  // Fixed so that the work names are known: 812 gives 812-x.zip and stage-812.
  process.pid = 812;
  process.now_ns = 5;
  process.log_process = core_log::LogProcess::current();
  process.err = &err;
  process.start_helper = [&](const registry::Registry&, const fs::path& exe, const fs::path& plan,
                             core_log::OpLog&) -> sys::Result<pid_t, app::apply::Fail> {
    EXPECT_EQ(exe, folder.app());
    installed.plans.push_back(plan);
    // Any value, even 0, reads as a started helper; only an error would stop the install.
    return 0;
  };
  installed.status = app::apply::install_file(registry::Registry::fixed(), "x.zip", "0.3.4", process);
  installed.err = err.str();
  return installed;
}

TEST(ApplyCommandLine, ASignedCopyIsStagedAndRemembered) {
  if (!sys::testing::have_tool("openssl") || !sys::testing::have_tool("zip") || !fs::exists("/usr/bin/unzip"))
    GTEST_SKIP() << "openssl, zip or /usr/bin/unzip is not installed";
  PortableFolder folder;
  const Signer signer;
  sys::testing::TempDir scratch;
  const fs::path zip = signed_zip(scratch, signer, "0.3.4");
  // Read before the install, so the later checks show both that the copy matches and that the
  // given file is unchanged.
  const std::string given = read_text(zip);

  const Installed installed = install(folder, signer, scratch.path());
  EXPECT_EQ(installed.status, 0) << installed.err;
  ASSERT_EQ(installed.plans.size(), 1U);
  const auto plan = app::apply::read_plan(read_text(installed.plans.front()));
  ASSERT_TRUE(plan);
  const fs::path copy = folder.update_dir() / "812-x.zip";
  // The vector comparison also holds the plan to its order, the stage folder before the copy.
  EXPECT_EQ(plan->cleanup, (std::vector<fs::path>{folder.update_dir() / "stage-812", copy}));
  EXPECT_EQ(read_text(copy), given);
  EXPECT_EQ(read_text(zip), given);

  // The state file as another reader of TOML sees it.
  const auto pending = sys::testing::command_output(
      "/usr/bin/python3 -c 'import sys, tomllib; p = tomllib.load(open(sys.argv[1], \"rb\"))[\"update_pending\"]; "
      "print(p[\"version\"], p[\"previous\"], p[\"at\"] > 0)' " +
      sys::testing::shell_quote((folder.root() / "data" / "app.toml").string()));
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, "0.3.4 0.3.3 True\n");
  // The error output is the log's path alone.
  ASSERT_TRUE(installed.err.ends_with("\n"));
  const auto ids = update_ids(installed.err.substr(0, installed.err.size() - 1));
  EXPECT_EQ(ids.front(), "update.checked");
}

// The signature here is good, so the release gets through verified_copy and is turned down only at
// staging, where 0.3.5 does not match the expected 0.3.4.
TEST(ApplyCommandLine, AReleaseOfAnotherVersionIsRefused) {
  if (!sys::testing::have_tool("openssl") || !sys::testing::have_tool("zip") || !fs::exists("/usr/bin/unzip"))
    GTEST_SKIP() << "openssl, zip or /usr/bin/unzip is not installed";
  PortableFolder folder;
  const Signer signer;
  sys::testing::TempDir scratch;
  (void)signed_zip(scratch, signer, "0.3.5");

  const Installed installed = install(folder, signer, scratch.path());
  EXPECT_EQ(installed.status, 1);
  EXPECT_TRUE(installed.plans.empty());
  ASSERT_FALSE(installed.err.empty());
  const fs::path log = installed.err.substr(0, installed.err.size() - 1);
  const auto ids = update_ids(log);
  EXPECT_NE(std::ranges::find(ids, "update.mismatch"), ids.end());
  // Nothing of the refused release stays in the update folder.
  EXPECT_TRUE(fs::is_empty(folder.update_dir()));
  // remember_pending is reached only after staging and the helper succeed, so a refused release
  // leaves no state file.
  EXPECT_FALSE(fs::exists(folder.root() / "data" / "app.toml"));
}

}  // namespace
