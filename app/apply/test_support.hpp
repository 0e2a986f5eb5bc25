#pragma once
// Test support of the installation: a portable folder with stub programs and the built
// application, zips of stub releases, the application run as the update helper, and waits on a
// FIFO or a process that end on the event, with generous limits.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/update/test_support.hpp"
#include "app/update/testing/machine_at.hpp"
#include "sys/process.hpp"
#include "sys/test_support.hpp"

namespace app::apply::testing {

namespace fs = std::filesystem;
using sys::testing::read_text;
using sys::testing::write_text;

using update::testing::MachineAt;

// A program of a release: "--version" prints "kestrix <version>", anything else writes the
// version to "marker" beside the program (a FIFO the test reads).
inline std::string stub(std::string_view version) {
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo \"kestrix " + std::string(version) +
         "\"; exit 0; fi\necho " + std::string(version) + " > \"$(dirname \"$0\")/marker\"\n";
}

inline void write_program(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

inline const std::vector<std::string>& program_names() {
  static const std::vector<std::string> names{"kestrix-app", "kestrix", "kestrix-foreign"};
  return names;
}

// A portable folder in the build tree (so the built application can be linked in, not copied):
// the marker, the data folder and the three stub programs of `version`.
class PortableFolder {
 public:
  explicit PortableFolder(std::string_view version = "0.3.3") {
    fs::create_directories(kTestDir);
    std::string pattern = (fs::path(kTestDir) / "portable-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = fs::canonical(pattern);
    write_text(root_ / "kestrix.portable", "");
    fs::create_directories(update_dir());
    for (const std::string& name : program_names()) write_program(root_ / name, stub(version));
  }
  PortableFolder(const PortableFolder&) = delete;
  PortableFolder& operator=(const PortableFolder&) = delete;
  ~PortableFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] fs::path update_dir() const { return root_ / "data" / "update"; }
  [[nodiscard]] fs::path app() const { return root_ / "kestrix-app"; }

  // The built application in place of the stub, as the helper that runs from this folder.
  void install_built_app() const {
    fs::remove(app());
    std::error_code error;
    fs::create_hard_link(KX_APP_BINARY, app(), error);
    if (error) fs::copy_file(KX_APP_BINARY, app());
  }

  // A registry of a program running from this folder, with `defaults` as its defaults text.
  [[nodiscard]] registry::Registry registry(const std::string& defaults = registry::testing::defaults_text()) const {
    return update::testing::registry_from(defaults, std::make_shared<MachineAt>(app()));
  }

  static constexpr const char* kTestDir = KX_APPLY_TEST_DIR;

 private:
  fs::path root_;
};

// A FIFO at `path` opened for reading at once; `read_line` waits for a writer's line.
class Fifo {
 public:
  explicit Fifo(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = sys::UniqueFd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid()) throw std::runtime_error("the FIFO did not open");
  }
  // What one writer wrote, up to its end; empty after `limit` with no writer.
  [[nodiscard]] std::string read_all(std::chrono::seconds limit = std::chrono::seconds(120)) const {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return text;
      pollfd one{fd_.get(), POLLIN, 0};
      if (::poll(&one, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 && !text.empty()) return text;
    }
  }

 private:
  fs::path path_;
  sys::UniqueFd fd_;
};

// Waits for the process `pid` (a child or not) to end; false after `limit`.
inline bool ended_within(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const sys::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return errno == ESRCH;
  pollfd one{process.get(), POLLIN, 0};
  return ::poll(&one, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) == 1;
}

// A program run to its end with standard output dropped: its exit status and its error output.
// With `hold`, its input stays open (a pipe) until it ends.
struct ProgramRun {
  int status = -1;
  std::string err;
};
inline ProgramRun run_program(const std::vector<std::string>& argv, bool hold = false) {
  auto started = sys::spawn(argv, {.in = hold ? sys::Stdio::Pipe : sys::Stdio::Null, .out = sys::Stdio::Null,
                                   .err = sys::Stdio::Pipe});
  if (!started) throw std::runtime_error(argv.front() + " did not start");
  ProgramRun run;
  char buffer[512];
  for (ssize_t got; (got = ::read(started->stderr_read.get(), buffer, sizeof buffer)) > 0;)
    run.err.append(buffer, static_cast<std::size_t>(got));
  const auto status = started->child.wait();
  run.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return run;
}

// The application as the update helper on `plan`. With `hold`, the helper's input stays open
// until it ends.
using HelperRun = ProgramRun;
inline HelperRun run_helper(const fs::path& app, const fs::path& plan, bool hold = false) {
  return run_program({app.string(), "--update-helper", plan.string()}, hold);
}

// A zip of the files under `folder`, named by their paths relative to it; symbolic links are
// stored as links.
inline void make_zip(const fs::path& folder, const fs::path& zip) {
  const auto made = sys::testing::command_output("cd " + sys::testing::shell_quote(folder.string()) +
                                                 " && /usr/bin/zip -qry " + sys::testing::shell_quote(zip.string()) +
                                                 " . && echo ok");
  if (!made || made->find("ok") == std::string::npos) throw std::runtime_error("zip failed");
}

// A mkdir that is always refused: the tests run as root, whom permission bits do not stop.
inline int refuse_mkdir(const char*, mode_t) {
  errno = EACCES;
  return -1;
}

// A property list with an identifier and a short version, as a bundle's Info.plist holds them.
inline std::string info_plist(std::string_view id, std::string_view version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + std::string(id) + "</string>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" + std::string(version) + "</string>\n"
         "</dict>\n</plist>\n";
}

// An application bundle at `bundle`: its property list and the three stub programs of
// `version` in Contents/MacOS. The running application's path inside it.
inline fs::path make_bundle(const fs::path& bundle, std::string_view id, std::string_view version) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  write_text(bundle / "Contents" / "Info.plist", info_plist(id, version));
  for (const std::string& name : program_names()) write_program(bundle / "Contents" / "MacOS" / name, stub(version));
  return bundle / "Contents" / "MacOS" / "kestrix-app";
}

// The defaults with Linux stand-ins for the disk-image tools: a zip is "attached" by unpacking
// it into the mount folder and "detached" by emptying that folder; a bundle is copied by cp.
inline std::string bundle_defaults(std::string defaults = registry::testing::defaults_text()) {
  defaults = update::testing::replaced(std::move(defaults), "attach = { macos = [",
                                       "attach = { linux = [\"/usr/bin/unzip\", \"-q\", \"{image}\", \"-d\", "
                                       "\"{mount}\"], macos = [");
  defaults = update::testing::replaced(std::move(defaults), "detach = { macos = [",
                                       "detach = { linux = [\"/usr/bin/find\", \"{mount}\", \"-mindepth\", \"1\", "
                                       "\"-delete\"], macos = [");
  return update::testing::replaced(std::move(defaults), "copy = { macos = [",
                                   "copy = { linux = [\"/bin/cp\", \"-a\", \"{from}\", \"{to}\"], macos = [");
}

// The records of a log file of the update section, message ids in order.
inline std::vector<std::string> update_ids(const fs::path& log) {
  std::vector<std::string> ids;
  for (const std::string& line : core_log::testing::read_lines(log)) {
    const auto json = nlohmann::json::parse(line);
    const std::string id = json.value("msg_id", "");
    if (id.starts_with("update.")) ids.push_back(id);
  }
  return ids;
}

// The messages of the records of one id, in order.
inline std::vector<std::string> update_messages(const fs::path& log, std::string_view id) {
  std::vector<std::string> messages;
  for (const std::string& line : core_log::testing::read_lines(log)) {
    const auto json = nlohmann::json::parse(line);
    if (json.value("msg_id", "") == id) messages.push_back(json.value("msg", ""));
  }
  return messages;
}

}  // namespace app::apply::testing
