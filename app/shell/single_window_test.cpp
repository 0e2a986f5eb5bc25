// One window per user: the raise a start without paths asks for, and the real program started
// several times over the same user's folders, later starts handing their requests to the first
// and a command-line install refused while it runs.
#include "app/shell/single_window.hpp"
#include "app/shell/test_support.hpp"
#include "registry/registry_fixture.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <unistd.h>

namespace single_window_tests {

namespace fs = std::filesystem;
namespace ui = app::ui;
constexpr int kPatienceMs = 60'000;

TEST(SingleWindow, ARaiseFromAnotherThreadRestoresTheVisibleWindowAndLeavesHiddenOnesHidden) {
  QWidget shown;
  QWidget hidden;
  shown.resize(200, 100);
  shown.show();
  shown.setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(shown.isMinimized());
  std::thread([raise = ui::raise_later(*qApp)] { raise(); }).join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isMinimized(); }, kPatienceMs));
  EXPECT_TRUE(shown.isVisible());
  EXPECT_FALSE(hidden.isVisible());
}

// The user's folders of one test: the program's settings, state and socket stay inside.
class UserFolders {
 public:
  UserFolders() {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  [[nodiscard]] fs::path root() const { return dir_.path().toStdString(); }
  [[nodiscard]] fs::path runtime() const { return root() / "run"; }
  [[nodiscard]] std::map<std::string, std::string> variables() const {
    return {{"HOME", root().string()},
            {"XDG_CONFIG_HOME", (root() / "config").string()},
            {"XDG_DATA_HOME", (root() / "data").string()},
            {"XDG_STATE_HOME", (root() / "state").string()},
            {"XDG_CACHE_HOME", (root() / "cache").string()},
            {"XDG_RUNTIME_DIR", runtime().string()}};
  }
  [[nodiscard]] QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables()) env.insert(QString::fromStdString(name), QString::fromStdString(value));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LANG", "en_US.UTF-8");
    env.insert("LANGUAGE", "en");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
  }
  void onboard() const {
    if (!ui::testing::write_onboarded_state(registry::testing::env_of(variables()))) {
      throw std::runtime_error("no state path");
    }
  }
  [[nodiscard]] bool window_running() const {
    return app::open_with::window_running(ui::testing::fixed_registry(), registry::testing::env_of(variables()),
                                          ::geteuid());
  }
  [[nodiscard]] fs::path socket() const {
    return runtime() / ui::testing::fixed_registry().format().product.name / std::string(app::open_with::kSocketName);
  }

 private:
  QTemporaryDir dir_;
};

// The program started in `folder` with `arguments`, until it ends; its exit code, -1 when it did
// not end normally in time.
int run_to_end(const UserFolders& user, const fs::path& folder, const QStringList& arguments) {
  QProcess process;
  process.setProcessEnvironment(user.environment());
  process.setWorkingDirectory(QString::fromStdString(folder.string()));
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(KX_APP_BINARY, arguments);
  if (!process.waitForFinished(kPatienceMs) || process.exitStatus() != QProcess::NormalExit) return -1;
  return process.exitCode();
}

// The folder the extraction of a.zip made beside it, with a.txt whole inside.
bool extracted_beside(const fs::path& folder, const std::string& content) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const auto text = entry.path() / "a.txt";
    if (entry.is_directory() && fs::is_regular_file(text, error) && fs::file_size(text, error) == content.size()) {
      return true;
    }
  }
  return false;
}

TEST(SingleWindowProcesses, LaterStartsHandTheirRequestsToTheRunningWindow) {
  if (!fs::is_regular_file(KX_FOREIGN_BINARY)) GTEST_SKIP() << "the foreign helper is not built";
  const UserFolders user;
  user.onboard();
  const fs::path elsewhere = user.root() / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string content(20'000, 'a');
  const std::string make = "/usr/bin/python3 -c 'import sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                           "    z.writestr(\"a.txt\", \"a\" * 20000)\n"
                           "    z.writestr(\"b/c.txt\", \"c\")' '" + (elsewhere / "a.zip").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  QProcess first;
  first.setProcessEnvironment(user.environment());
  first.setWorkingDirectory(QString::fromStdString(user.root().string()));
  first.setProcessChannelMode(QProcess::ForwardedChannels);
  first.start(KX_APP_BINARY, {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return user.window_running(); }, kPatienceMs)) << "the first start never served";

  EXPECT_EQ(run_to_end(user, elsewhere, {}), 0) << "a start without paths raises the window and ends";
  EXPECT_EQ(first.state(), QProcess::Running);
  // An install from the command line waits until the window has quit: the log it names says why.
  {
    QProcess install;
    install.setProcessEnvironment(user.environment());
    install.start(KX_APP_BINARY, {"--apply-update", QString::fromStdString((elsewhere / "a.zip").string()), "--expect",
                                  "99.0.0"});
    ASSERT_TRUE(install.waitForFinished(kPatienceMs));
    EXPECT_EQ(install.exitCode(), 1);
    const std::string log = install.readAllStandardError().trimmed().toStdString();
    std::ifstream records(log);
    const std::string text((std::istreambuf_iterator<char>(records)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"update.window_open\""), std::string::npos) << log << ": " << text;
  }
  // A relative path, from a folder the window does not run in.
  EXPECT_EQ(run_to_end(user, elsewhere, {"--extract", "a.zip"}), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return extracted_beside(elsewhere, content); }, kPatienceMs))
      << "the running window did not extract a.zip";

  // The window quits the ordinary way (by itself when the request came within moments of its
  // start, as if it had started the window); its socket goes with it and the next start serves.
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(kPatienceMs));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_FALSE(fs::exists(user.socket()));
  QProcess next;
  next.setProcessEnvironment(user.environment());
  next.setProcessChannelMode(QProcess::ForwardedChannels);
  next.start(KX_APP_BINARY, {});
  EXPECT_TRUE(QTest::qWaitFor([&] { return user.window_running(); }, kPatienceMs)) << "the next start did not serve";
  next.terminate();
  EXPECT_TRUE(next.waitForFinished(kPatienceMs));
}

}  // namespace single_window_tests
