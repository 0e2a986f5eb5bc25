// The desktop requests through the backend, in desktops of the tests' own: the default
// application's answer and its one line of failure, and the menu commands switched on and off.

#include "app/backend/backend.hpp"
#include "app/backend/test_support.hpp"
#include "app/integration/file_manager_menus.hpp"
#include "app/integration/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
using integration::testing::Sandbox;
using testing::Recorder;

class BackendDesktop : public ::testing::Test {
 protected:
  Backend& start(const std::string& path = std::string(integration::testing::kSystemPath)) {
    Seams seams;
    seams.pid = 4711;
    seams.updater = Updater{};
    seams.desktop = sandbox.env(path);
    seams.program = [program = sandbox.stub()]() -> sys::Result<fs::path, std::string> { return program; };
    backend.emplace(testing::test_env(dir.path(), clock), recorder.emit(), std::nullopt, std::nullopt,
                    std::move(seams));
    return *backend;
  }

  // Whether `done` came true before the patience ran out; the menus answer nothing, so the test
  // looks at the files they write.
  template <class Done>
  static bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  sys::testing::TempDir dir;
  Sandbox sandbox;
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>();
  Recorder recorder;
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

  backend.reset();
  start("/kx-nothing-here");
  ::testing::internal::CaptureStderr();
  backend->handle(model::effect::SetDefaultApp{});
  const auto answers = recorder.wait_for<model::event::DefaultApp>(2);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers.back().result, std::optional<bool>(false));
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
    return error ? 0 : std::distance(fs::begin(items), fs::end(items));
  };

  running.handle(model::effect::Menus{true});
  EXPECT_TRUE(eventually([&] { return fs::exists(menu) && scripts_count() == 2; }));
  running.handle(model::effect::Menus{false});
  EXPECT_TRUE(eventually([&] { return !fs::exists(menu) && scripts_count() == 0; }));
  EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace app::backend
