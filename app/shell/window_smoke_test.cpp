// The real program in a real X server: started over fresh folders of a user who went through the
// first run, found, given the keyboard, sent a Tab, and looked at; it must look exactly as the
// offscreen screen with the first control focused.
#include "app/shell/home.hpp"
#include "app/shell/test_support.hpp"
#include "app/state/state.hpp"
#include "core-format/constants.hpp"
#include "registry/registry_fixture.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fstream>

#include <sys/types.h>
#include <unistd.h>

namespace window_smoke_tests {

namespace ui = app::ui;

// The window opens at its configured size on a 1600 × 1000 screen, which has room for it.
QSize window_size() {
  const auto& size = ui::testing::fixed_registry().defaults().app.window;
  return {static_cast<int>(size.width), static_cast<int>(size.height)};
}

// Runs a program in a process group of its own and ends the whole group when it goes out of
// scope, whatever the test's outcome: the X server and the window the run started included.
class GroupRun {
 public:
  GroupRun() {
    process_.setChildProcessModifier([] { (void)::setsid(); });
  }
  GroupRun(const GroupRun&) = delete;
  GroupRun& operator=(const GroupRun&) = delete;
  ~GroupRun() {
    const qint64 pid = process_.processId();
    if (pid <= 0) return;
    const auto group = static_cast<pid_t>(pid);
    // The leader may be gone already while what it started still runs: the group outlives it.
    (void)::kill(-group, SIGTERM);
    if (!process_.waitForFinished(5'000)) (void)::kill(-group, SIGKILL);
    process_.waitForFinished(5'000);
    (void)::kill(-group, SIGKILL);
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

ui::testing::Goldens window_goldens() {
  auto goldens = ui::testing::default_goldens();
  goldens.size = window_size();
  return goldens;
}

// The welcome window with compress focused, as the offscreen platform draws it.
void expect_golden_of_focused_welcome() {
  ui::testing::Scene scene("en");
  scene.model().first_run = false;
  scene.model().state.view = "simple";
  scene.model().focus = app::model::Ctl(app::model::CtlKind::Action, 0);
  ui::testing::HomeWindow shown(scene, window_size());
  EXPECT_TRUE(ui::testing::matches_golden(*shown.window, "welcome-focus", "en", window_goldens()));
}

TEST(WindowSmoke, ARealTabFocusesCompressAsTheOffscreenScreenShowsIt) {
  expect_golden_of_focused_welcome();
  if (HasFailure()) return;
  for (const char* program : {"xvfb-run", "Xvfb", "xdotool", "import", "compare"}) {
    if (!ui::testing::installed(program)) GTEST_SKIP() << program << " is not installed (tools/setup adds it)";
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::filesystem::path root = home.path().toStdString();
  const std::map<std::string, std::string> folders = {{"HOME", root.string()},
                                                      {"XDG_CONFIG_HOME", (root / "config").string()},
                                                      {"XDG_DATA_HOME", (root / "data").string()},
                                                      {"XDG_STATE_HOME", (root / "state").string()},
                                                      {"XDG_CACHE_HOME", (root / "cache").string()},
                                                      // missing: the window runs alone, never
                                                      // handing its start to another one
                                                      {"XDG_RUNTIME_DIR", (root / "run").string()},
                                                      {"LANG", "en_US.UTF-8"}};
  ASSERT_TRUE(ui::testing::write_onboarded_state(registry::testing::env_of(folders)));

  // The screen of the golden waits for the window to look like it, at most a minute; the last
  // shot is kept for the comparison below. The window ends however the script does.
  const auto shot = root / "window.png";
  const auto golden = window_goldens().dir / "welcome-focus.en.png";
  const std::string script = R"sh(
set -u
app="$1"; shot="$2"; golden="$3"
"$app" & pid=$!
trap 'kill $pid 2>/dev/null' EXIT
id=$(timeout 60 xdotool search --sync --onlyvisible --class kestrix-app | head -n 1)
[ -n "$id" ] || { echo "no window"; exit 2; }
timeout 30 xdotool windowfocus --sync "$id"
xdotool key --window "$id" Tab
until=$(( $(date +%s) + 60 ))
while :; do
  import -window "$id" "$shot" 2>/dev/null
  diff=$(compare -metric AE -fuzz 2% "$shot" "$golden" null: 2>&1) && [ "$diff" = 0 ] && break
  [ "$(date +%s)" -lt "$until" ] || { echo "no match: $diff"; break; }
  sleep 0.2
done
kill -TERM $pid
wait $pid
echo "ended $?"
)sh";
  GroupRun group;
  QProcess& run = group.process();
  QStringList environment = QProcess::systemEnvironment();
  for (const auto& [key, value] : folders) environment << QString::fromStdString(key + "=" + value);
  // The fonts the offscreen tests see, at the same scale.
  environment << QString::fromStdString("FONTCONFIG_FILE=" + (ui::testing::work_dir() / "fonts.conf").string())
              << "QT_ENABLE_HIGHDPI_SCALING=0" << "QT_SCALE_FACTOR=1" << "QT_QPA_PLATFORM=xcb"
              << "QT_QPA_PLATFORMTHEME=";
  environment.erase(std::remove_if(environment.begin(), environment.end(),
                                   [](const QString& entry) { return entry.startsWith("QT_FONT_DPI="); }),
                    environment.end());
  run.setEnvironment(environment);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start("xvfb-run", {"-a", "-s", "-screen 0 1600x1000x24 -dpi 96 -nolisten tcp", "/bin/sh", "-c",
                         QString::fromStdString(script), "smoke", KX_APP_BINARY, QString::fromStdString(shot.string()),
                         QString::fromStdString(golden.string())});
  ASSERT_TRUE(run.waitForFinished(180'000)) << "the run took longer than three minutes";
  const std::string output = run.readAll().toStdString();
  ASSERT_EQ(run.exitCode(), 0) << output;
  EXPECT_NE(output.find("ended"), std::string::npos) << output;

  // The screenshot, shown at its own size, against the golden.
  const QPixmap pixmap(QString::fromStdString(shot.string()));
  ASSERT_EQ(pixmap.size(), window_size()) << output;
  QLabel picture;
  picture.setContentsMargins(0, 0, 0, 0);
  picture.setPixmap(pixmap);
  picture.resize(window_size());
  picture.show();
  QCoreApplication::processEvents();
  // The screenshot never becomes the golden: it is only compared.
  auto compared = window_goldens();
  compared.update = false;
  EXPECT_TRUE(ui::testing::matches_golden(picture, "welcome-focus", "en", compared)) << output;
  if (const char* keep = std::getenv("KX_KEEP_SCREENSHOT")) std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace window_smoke_tests
