// The desktop requests through the backend, in desktops of the tests' own: the default
// application's answer and its one line of failure, and the menu commands switched on and off
// with what the files show after each switch.

#include "app/backend/backend.hpp"
#include "app/backend/test_support.hpp"
#include "app/integration/desktop_entry.hpp"
#include "app/integration/file_manager_menus.hpp"
#include "app/integration/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
using integration::testing::Sandbox;
using testing::Recorder;

// Starts a Backend whose desktop is the sandbox and whose answers land in the recorder. The
// recorder outlives a backend that is reset, so wait_for counts the events of the whole test, not
// those of the last start.
class BackendDesktop : public ::testing::Test {
 protected:
  Backend& start(const std::string& path = std::string(integration::testing::kSystemPath)) {
    Seams seams;
    seams.pid = 4711;
    seams.updater = Updater{};
    seams.desktop = sandbox.env(path);
    // The stub's path is taken once and returned on each call, in place of the test binary's own
    // path.
    seams.program = [program = sandbox.stub()]() -> sys::Result<fs::path, std::string> { return program; };
    backend.emplace(testing::test_env(dir.path(), clock), recorder.emit(), std::nullopt, std::nullopt,
                    std::move(seams));
    return *backend;
  }

  sys::testing::TempDir dir;
  Sandbox sandbox;
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>();
  Recorder recorder;
  // Declared last, so it is destroyed first, while the recorder, the sandbox and the folder it was
  // started with still exist.
  std::optional<Backend> backend;
};

TEST_F(BackendDesktop, TheDefaultApplicationAnswersSuccessOrOneLineOfFailure) {
  // An xdg-mime that takes every type and then names our entry for it; nothing else on PATH, so
  // the database refreshes are skipped.
  const fs::path fakes = sandbox.root() / "fakes";
  fs::create_directories(fakes);
  sys::testing::write_text(fakes / "xdg-mime", "#!/bin/sh\n[ \"$1\" = default ] && exit 0\necho kestrix-app.desktop\n");
  fs::permissions(fakes / "xdg-mime", fs::perms::owner_all);
  start(fakes.string()).handle(model::effect::SetDefaultApp{});
  EXPECT_EQ(recorder.wait_for<model::event::DefaultApp>(1).front().result, std::optional<bool>(true));

  // The first backend ends before the second starts with another PATH. Its answer stays recorded,
  // so the next one is number 2.
  backend.reset();
  start("/kx-nothing-here");
  ::testing::internal::CaptureStderr();
  backend->handle(model::effect::SetDefaultApp{});
  const auto answers = recorder.wait_for<model::event::DefaultApp>(2);
  // Read only after the answer has arrived, so the test relies on the line being printed before
  // the event is sent.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers.back().result, std::optional<bool>(false));
  // However many types fail, they share one line, so the count of line breaks must be 1.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_NE(printed.find("application/zip: xdg-mime: No such file or directory"), std::string::npos) << printed;
}

TEST_F(BackendDesktop, MenusOnWriteTheCommandsAndOffRemovesThem) {
  auto& running = start();
  const integration::Desktop desktop{running.env_copy().registry, sandbox.share(), sandbox.stub(), sandbox.env()};
  const fs::path menu = integration::service_menu_path(desktop);
  const fs::path scripts = integration::scripts_folder(desktop);
  const auto scripts_count = [&scripts] {
    std::error_code error;
    const auto items = fs::directory_iterator(scripts, error);
    // A folder that is missing or can't be read counts as 0 scripts, so the same lambda serves
    // after the removal.
    return error ? 0 : std::distance(fs::begin(items), fs::end(items));
  };

  running.handle(model::effect::Menus{true});
  const auto on = recorder.wait_for<model::event::Menus>(1);
  ASSERT_EQ(on.size(), 1U);
  EXPECT_TRUE(on.back().installed);
  EXPECT_EQ(on.back().failure, std::nullopt);
  EXPECT_TRUE(fs::exists(menu) && scripts_count() == 2);
  running.handle(model::effect::Menus{false});
  const auto off = recorder.wait_for<model::event::Menus>(2);
  ASSERT_EQ(off.size(), 2U);
  EXPECT_FALSE(off.back().installed);
  EXPECT_EQ(off.back().failure, std::nullopt);
  EXPECT_TRUE(!fs::exists(menu) && scripts_count() == 0);
  // "Open with" still lists the application.
  EXPECT_TRUE(fs::exists(integration::desktop_entry_path(sandbox.share())));
}

TEST_F(BackendDesktop, AFailedSwitchSaysWhyAndWhatIsReallyInPlace) {
  auto& running = start();
  const integration::Desktop desktop{running.env_copy().registry, sandbox.share(), sandbox.stub(), sandbox.env()};
  const fs::path menu = integration::service_menu_path(desktop);
  fs::create_directories(menu.parent_path());
  // A file of the user's already sits at the menu's path, so switching on has to leave it alone
  // and fail.
  sys::testing::write_text(menu, "[Desktop Entry]\nType=Service\n");

  ::testing::internal::CaptureStderr();
  running.handle(model::effect::Menus{true});
  const auto answers = recorder.wait_for<model::event::Menus>(1);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_FALSE(answers.front().installed);
  EXPECT_EQ(answers.front().failure, "Couldn't change the context menu commands: " + menu.string() +
                                         " isn't the app's own file, so it was left as it is");
  EXPECT_NE(printed.find(menu.string()), std::string::npos) << printed;
  // In Arabic the path keeps its own direction inside the sentence.
  const std::string arabic = menus_failure_text(integration::Error{integration::Error::Kind::NotOurs, "/a/b.desktop"},
                                                core_ops::testing::registry_in("ar"));
  // U+2068 and U+2069 are Unicode's first strong isolate and its closing mark; between them the
  // path is laid out apart from the Arabic around it.
  EXPECT_NE(arabic.find("\u2068/a/b.desktop\u2069"), std::string::npos) << arabic;

  // Looking again reads the files: the user's own file is still not our command.
  running.handle(model::effect::MenusState{});
  const auto looked = recorder.wait_for<model::event::Menus>(2);
  ASSERT_EQ(looked.size(), 2U);
  EXPECT_FALSE(looked.back().installed);
  // No switch was tried here, so there is no failure to report even though the menus are absent.
  EXPECT_EQ(looked.back().failure, std::nullopt);
  // With the foreign file gone the same request succeeds, so the earlier failure left nothing
  // behind that blocks another try.
  fs::remove(menu);
  running.handle(model::effect::Menus{true});
  EXPECT_TRUE(recorder.wait_for<model::event::Menus>(3).back().installed);
  // The fourth Menus event, after the failed switch, the first look and the switch that worked;
  // this look must agree with that switch.
  running.handle(model::effect::MenusState{});
  EXPECT_TRUE(recorder.wait_for<model::event::Menus>(4).back().installed);
}

}  // namespace
}  // namespace app::backend
