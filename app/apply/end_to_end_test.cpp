// The whole portable update on 127.0.0.1: a site served by openssl, the application's steps in
// a driver program, and the built application as the helper that swaps the programs; and the
// built application's command-line install of files it must refuse.

#include <signal.h>

#include <sstream>

#include <gtest/gtest.h>

#include "app/apply/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace app::apply::testing;
using namespace app::update::testing;

// The driver plays the application up to its end. The helper it starts waits until then, swaps the
// three programs and starts the new `kestrix`, which reports through the marker fifo.
TEST(ApplyEndToEnd, AReleaseIsDownloadedSwappedAndStarted) {
  // unzip and curl are looked for at their exact paths, while any installed openssl or zip will do
  // for building the site.
  if (!sys::testing::have_tool("openssl") || !sys::testing::have_tool("zip") || !fs::exists("/usr/bin/unzip") ||
      !fs::exists("/usr/bin/curl"))
    GTEST_SKIP() << "openssl, zip, /usr/bin/unzip or /usr/bin/curl is not installed";
  PortableFolder folder;
  folder.install_built_app();

  // The release: the three programs of 0.3.4, the marker and a data folder that stay out.
  TempDir scratch;
  TempDir site;
  const fs::path content = scratch / "content";
  for (const std::string& name : program_names()) write_program(content / name, stub("0.3.4"));
  write_text(content / "kestrix.portable", "");
  fs::create_directories(content / "data");
  write_text(content / "data" / "app.toml", "");
  fs::create_directories(site / "dl");
  make_zip(content, site / "dl" / "k-0.3.4.zip");
  const Signer signer;
  const fs::path zip = site / "dl" / "k-0.3.4.zip";
  // Size, hash and signature are taken from the finished zip, so this entry has to be built after
  // `make_zip`, and the zip must not change afterwards.
  const nlohmann::json entry{{"url", "/dl/k-0.3.4.zip"}, {"size", fs::file_size(zip)}, {"file", "k.zip"},
                             {"version", "0.3.4"}, {"sha256", Signer::sha256(zip)}, {"sig", signer.sign(zip)}};
  write_text(site / "release.json", nlohmann::json{{"files", nlohmann::json::object()}, {"portable", {{"linux-x86_64", entry}}}}.dump());
  write_text(scratch / "defaults.toml", signer.defaults());
  const WwwServer server(site.path());
  // curl reads CURL_CA_BUNDLE, which lets it accept the test server's certificate. Both
  // environment changes come before the spawn below, so that they are in place when the driver
  // starts.
  const ScopedEnv env(EnvValues{{"CURL_CA_BUNDLE", server.ca_bundle().string()}});
  const ScopedEnv no_proxies(without_proxies());

  // The fifo has to exist before the driver starts, because the relaunched program writes its
  // version there.
  const Fifo marker(folder.root() / "marker");
  // The test keeps the write end of the driver's input. Closing it further down is the signal for
  // the driver to end.
  auto driver = sys::spawn(std::vector<std::string>{KX_UPDATE_DRIVER, folder.root().string(), server.origin(),
                                                    (scratch / "defaults.toml").string()},
                           {.in = sys::Stdio::Pipe, .out = sys::Stdio::Pipe, .err = sys::Stdio::Null});
  ASSERT_TRUE(driver);
  // On success the line gives the helper's pid, the child's pid and the log path. On failure it
  // gives FAIL, a reason without spaces and perhaps a log path, whose text then goes into the
  // message.
  std::istringstream done(wait_for_line(driver->stdout_read, "DONE "));
  std::string helper_text;
  std::string child_text;
  std::string log_path;
  done >> helper_text >> child_text >> log_path;
  if (helper_text == "FAIL") FAIL() << child_text << "\n" << (log_path.empty() ? "" : read_text(log_path));
  const pid_t helper = std::stoi(helper_text);
  const pid_t child = std::stoi(child_text);
  // The helper is not a child of this process, so it cannot be waited for by `waitpid`. The pidfd
  // is opened while the driver still lives and the helper is therefore still waiting, so the pid
  // cannot yet belong to another process.
  const sys::UniqueFd helper_end(static_cast<int>(::syscall(SYS_pidfd_open, helper, 0)));
  // The driver ends; the long-lived child it started stays.
  driver->stdin_write.reset();
  const auto status = driver->child.wait();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  // The installed stub was 0.3.3, so this text shows that the new program was started, not the old
  // one.
  EXPECT_EQ(marker.read_all(), "0.3.4\n");
  ASSERT_TRUE(helper_end.valid());
  // A pidfd becomes readable when its process ends: `poll` then returns 1, or 0 after 120 seconds.
  // The wait is needed because the helper relaunches first and removes its plan file after that.
  pollfd ended{helper_end.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 120'000), 1) << "the helper did not end";
  ::kill(child, SIGKILL);

  for (const std::string& name : program_names()) EXPECT_EQ(read_text(folder.root() / name), stub("0.3.4")) << name;
  // Leftovers are whatever remains in the update folder and dot names in the root, such as
  // `.kestrix.backup`. `left.front()` is evaluated only when the check fails, so when the list is
  // not empty.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(folder.update_dir())) left.push_back(item.path().filename().string());
  for (const auto& item : fs::directory_iterator(folder.root()))
    if (item.path().filename().string().starts_with(".")) left.push_back(item.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  const auto ids = update_ids(log_path);
  // No time-out may be logged although the driver's child was still alive, so that child did not
  // hold the helper's input open. Three swaps for three programs show that the marker and data
  // folder in the zip were not swapped in.
  EXPECT_NE(std::ranges::find(ids, "update.applied"), ids.end());
  EXPECT_EQ(std::ranges::find(ids, "update.wait_timeout"), ids.end());
  EXPECT_EQ(std::ranges::count(ids, "update.swapped"), 3);
}

// The built application with `args` in a home of its own: its status and error output.
using AppRun = ProgramRun;
AppRun run_app(const TempDir& home, const std::vector<std::string>& args) {
  // Home and all four XDG folders point into `home`, so whatever the run writes by them can be
  // listed afterwards.
  const ScopedEnv env{{"HOME", home.path().string()},
                      {"XDG_CONFIG_HOME", (home / "config").string()},
                      {"XDG_STATE_HOME", (home / "state").string()},
                      {"XDG_DATA_HOME", (home / "data").string()},
                      {"XDG_CACHE_HOME", (home / "cache").string()}};
  std::vector<std::string> argv{KX_APP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// The files anywhere under `folder`, by their paths relative to it.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ignored;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& item : fs::recursive_directory_iterator(folder, ignored))
    if (item.is_regular_file()) files.push_back(item.path().lexically_relative(folder).string());
  return files;
}

TEST(ApplyEndToEnd, TheCommandLineInstallRefusesUnsignedFiles) {
  if (!sys::testing::have_tool("openssl") || !sys::testing::have_tool("zip"))
    GTEST_SKIP() << "openssl or zip is not installed";
  TempDir scratch;
  const fs::path zip = scratch / "x.zip";
  write_program(scratch / "content" / "kestrix", stub("0.3.4"));
  make_zip(scratch / "content", zip);
  // The signature will fit the zip, but its key is not one the built application accepts.
  const Signer other_key;
  struct Row {
    const char* name;
    std::optional<std::string> sig;  // none: no signature file
    std::string id;
  };
  const std::vector<Row> rows{
      {"no signature", std::nullopt, "update.unsigned"},
      {"a signature by another key", other_key.sign(zip), "update.bad_signature"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir home;
    // The signature of an earlier row must not stay for the next one. Removing a missing file is
    // no error.
    fs::remove(scratch / "x.zip.sig");
    if (row.sig) write_text(scratch / "x.zip.sig", *row.sig);
    const AppRun run = run_app(home, {"--apply-update", zip.string(), "--expect", "0.3.4"});
    EXPECT_EQ(run.status, 1);
    ASSERT_TRUE(run.err.ends_with("\n")) << run.err;
    // Error output is the log's path and one newline, which is cut off here to open the log.
    const fs::path log = run.err.substr(0, run.err.size() - 1);
    EXPECT_EQ(update_ids(log), std::vector<std::string>{row.id});
    // The only file written is the log: nothing reached the update folder.
    const auto written = files_under(home.path());
    EXPECT_EQ(written, std::vector<std::string>{log.lexically_relative(home.path()).string()});
  }

  TempDir home;
  // Without a version there are three arguments instead of four, so the usage line is printed and
  // no install begins.
  const AppRun usage = run_app(home, {"--apply-update", zip.string(), "--expect"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, "--apply-update <file> --expect <version>\n");
}

}  // namespace
