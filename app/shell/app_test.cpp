// The window's loop: the launch and the show step, input turned into messages, effects of its
// own, messages from other threads, the layers, and the program's start and its failures.
#include "app/shell/app.hpp"
#include "app/shell/keys.hpp"
#include "app/shell/run.hpp"
#include "app/shell/screen_test_support.hpp"
#include "app/shell/test_support.hpp"
#include "app/shell/widgets.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace msg = app::model::msg;
namespace ui = app::ui;
using app::model::testing::ModelOn;

// A window over a model of the tests, with a counter of the system's requests sent.
struct Launching {
  // Building the `App` moves the model out of `on`, so tests reach the live model through
  // `app.model()`. Both lambdas capture `this`, so the object has to stay where it was
  // constructed.
  explicit Launching(std::uint64_t sent = 0, const registry::Registry& settings = app::model::testing::fixed_registry())
      : on(app::model::testing::first_start(settings), "linux", settings),
        requests(sent),
        app(std::move(on.model), [this](app::model::Effect effect) { backend.push_back(std::move(effect)); },
            [this] { return requests; }) {}

  // Kept after its model is moved out, because a test still registers files through `on.files`.
  ModelOn on;
  // Read through the counter at the first `Launched`; a value set before that becomes
  // `launch().expected`.
  std::uint64_t requests;
  // Collects, in order, the effects that `App::perform` does not handle itself.
  app::model::Effects backend;
  // Declared last, so it is built after the members its callbacks use and destroyed before them.
  ui::App app;
};

TEST(AppStart, ShownAndFocusedOnlyAfterLaunchedMaximizedOnSmallScreens) {
  {
    Launching run;
    EXPECT_NE(run.app.window().winId(), 0u) << "made before any show";
    EXPECT_EQ(run.app.window().windowTitle(), "Kestrix");
    // `update` reaches the show step here too, but it returns early because `launched` is still
    // false.
    run.app.update(msg::Start{1});
    EXPECT_FALSE(run.app.window().isVisible());
    run.app.update(msg::Launched{});
    EXPECT_TRUE(run.app.window().isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&run.app.window()));
    // The default window is 1280 × 800 and the margin is 80 on each axis, so 1360 × 880 is needed.
    // One axis falling short is enough to maximize.
    EXPECT_TRUE(run.app.window().isMaximized()) << "1280 × 800 is below 1360 × 880";
    const ui::LaunchState once = run.app.launch();
    // A repeated `Launched` skips the counter because `launched` is already set, and `show_step`
    // returns at `shown`.
    run.app.update(msg::Launched{});
    EXPECT_EQ(run.app.launch().expected, once.expected);
    EXPECT_TRUE(run.app.launch().shown);
  }
  {
    Launching run;
    QScreen* large = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->size() == QSize(1920, 1080)) large = screen;
    }
    ASSERT_NE(large, nullptr);
    // The native window exists already because the constructor calls `winId()`. The screen has to
    // be changed before `Launched`, since `show_step` reads it once to choose between showing and
    // maximizing.
    run.app.window().windowHandle()->setScreen(large);
    run.app.update(msg::Launched{});
    EXPECT_TRUE(run.app.window().isVisible());
    EXPECT_FALSE(run.app.window().isMaximized()) << "1920 × 1080 has room";
    // `show()` keeps the size the constructor set from the defaults.
    EXPECT_EQ(run.app.window().size(), QSize(1280, 800));
    EXPECT_EQ(run.app.window().minimumSize(), QSize(720, 520));
  }
}

TEST(AppStart, HiddenUntilEveryRequestSentBeforeTheLaunchArrived) {
  Launching run(2);
  // Fixes `expected` at 2 while `received` is 0, so the show step holds the window back.
  run.app.update(msg::Launched{});
  EXPECT_FALSE(run.app.window().isVisible());
  // An ask that comes in with `cold` false counts as received; `update` then sets the flag itself
  // from the time since the start. One that comes in cold is not counted.
  run.app.update(msg::OsAsk{{"/home/u/a.zip"}, false, app::model::OsAsk::Open});
  EXPECT_FALSE(run.app.window().isVisible()) << "one of two";
  EXPECT_EQ(run.app.launch().received, 1u);
  // Now `received` is 2 and no longer below `expected`. `show_step` runs after the model's update,
  // so the window appears within this same call.
  run.app.update(msg::OsAsk{{"/home/u/b.zip"}, false, app::model::OsAsk::Open});
  EXPECT_TRUE(run.app.window().isVisible());
}

TEST(AppStart, AQuietExtractionStaysHiddenUntilItTakesLong) {
  // Shortens the delay from 1500 ms to 30 ms so that the test does not wait for the real one.
  const auto settings =
      app::model::testing::registry_of(app::model::testing::defaults_with("show_after_ms = 1500", "show_after_ms = 30"));
  // A cold request to extract an archive that exists: the application ends when the extraction
  // succeeds, so nothing is shown while it runs quietly.
  Launching run(0, settings);
  run.on.files.add_file("/home/u/a.kstx", 100);
  // This already starts the 30 ms timer through `after_os_ask`, before `Launched`. The ask comes
  // in cold and is not counted, so with 0 expected it is `quiet_run` alone that keeps the window
  // hidden after the launch.
  run.app.update(msg::OsAsk{{"/home/u/a.kstx"}, true, app::model::OsAsk::Extract});
  run.app.update(msg::Launched{});
  ASSERT_TRUE(run.app.model().quit_when_done);
  EXPECT_TRUE(ui::quiet_run(run.app.model()));
  EXPECT_FALSE(run.app.window().isVisible());
  // Waiting runs the event loop, which lets the timer fire. Its `ShowWindow` sets `show_window`,
  // `quiet_run` turns false, and the show step of that same update shows the window.
  EXPECT_TRUE(QTest::qWaitFor([&] { return run.app.window().isVisible(); }, 10000)) << "shown after show_after_ms";
  EXPECT_TRUE(run.app.model().show_window);

  // A question for the user shows the window at once.
  Launching asked(0, settings);
  // The quiet state is written straight into the model. No `OsAsk` passes through `update`, so no
  // timer is started that could show the window instead.
  asked.app.model().quit_when_done = true;
  asked.app.model().os_paths = {"/home/u/a.kstx"};
  asked.app.update(msg::Launched{});
  EXPECT_FALSE(asked.app.window().isVisible());
  asked.app.model().open_error = "broken";
  // Writing to the model does not run the loop by itself. This otherwise unrelated message makes
  // `update` reach `show_step`, where `open_error` has ended the quiet run.
  asked.app.update(msg::Hover{false});
  EXPECT_TRUE(asked.app.window().isVisible());
}

TEST(AppStart, RequestsAndEventsFromOtherThreadsArriveOnTheWindowsThread) {
  Launching run;
  app::open_with::Channel channel;
  run.app.listen(channel.stream());
  std::thread sender([&] {
    channel.send(app::model::OsAsk::Open, {"/home/u/x.zip"});
    channel.send(app::model::OsAsk::Open, {"/home/u/y.zip"});
  });
  // The window's thread is blocked here until both requests are sent, so they are taken later,
  // when `qWaitFor` runs the event loop.
  sender.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return run.app.launch().received == 2; }, 10000));

  // A message posted after the window is gone is dropped.
  ui::Emit late;
  {
    Launching gone;
    late = gone.app.poster();
  }
  // The poster shares ownership of the inbox, not of the `App`. The destructor cleared
  // `inbox->app` under the lock, so `post` returns before it queues anything.
  late(msg::Launched{});
  QCoreApplication::processEvents();
}

TEST(AppStart, AfterPostsTheDismissOfTheUpdatedNotice) {
  // With 0 seconds the timer is due on the next pass of the event loop.
  const auto settings = app::model::testing::registry_of(app::model::testing::defaults_with("notice_secs = 8", "notice_secs = 0"));
  Launching run(0, settings);
  run.app.model().banner = app::model::update_state::Updated{"1.0.0"};
  run.app.perform(app::model::effect::After{});
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !std::holds_alternative<app::model::update_state::Updated>(run.app.model().banner); }, 10000));
  // The effects of the backend go to the backend, in order.
  run.app.perform(app::model::effect::ClearPreview{});
  run.app.perform(app::model::effect::CheckUpdate{});
  // Exactly two: neither building the window, nor the `After` effect, nor the dismiss it posted
  // has sent anything to the backend.
  ASSERT_EQ(run.backend.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<app::model::effect::ClearPreview>(run.backend[0]));
  EXPECT_TRUE(std::holds_alternative<app::model::effect::CheckUpdate>(run.backend[1]));
}

TEST(AppInput, KeysDragsAndDropsBecomeMessages) {
  std::vector<app::model::Msg> sent;
  // A bare `Window` without an `App`: messages are recorded as they are emitted and no model
  // reacts to them.
  ui::Window window([&](app::model::Msg message) { sent.push_back(std::move(message)); });
  window.resize(400, 300);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, 'R', Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
  // Tab arrives as an ordinary key press because `focusNextPrevChild` returns false; otherwise the
  // toolkit would use it to move the focus.
  QTest::keyClick(&window, Qt::Key_Tab);
  std::vector<std::uint64_t> keys;
  // `std::get` throws on any other kind of message, so this also checks that nothing but keys was
  // sent.
  for (const auto& message : sent) keys.push_back(std::get<msg::Key>(message).value);
  // With Shift the letter's value is upper case, while Ctrl+K yields a lower-case `k` with the
  // command bit.
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{'R' | ui::keys::kShift, 'k' | ui::keys::kCommand, ui::keys::kTab}));

  sent.clear();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/home/u/a.txt"), QUrl::fromLocalFile("/home/u/b c.txt"),
                QUrl::fromLocalFile("/home/u/ж.png"), QUrl("https://example.org/page")});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
  std::vector<std::string> seen;
  for (const auto& message : sent) {
    if (const auto* hover = std::get_if<msg::Hover>(&message)) seen.push_back(hover->over ? "over" : "left");
    if (const auto* dropped = std::get_if<msg::Dropped>(&message)) {
      ASSERT_EQ(dropped->paths.size(), 1u);
      seen.push_back(dropped->paths[0].string());
    }
  }
  // Four URLs give three drops, since the web address is not a local file. The hover ends before
  // the first path, and each file is a message of its own, which keeps the order of the URLs.
  EXPECT_EQ(seen, (std::vector<std::string>{"over", "left", "/home/u/a.txt", "/home/u/b c.txt", "/home/u/ж.png"}));
}

TEST(AppInput, TheModelOwnsTheFocusOfInputs) {
  Launching run;
  auto* input = new ui::TextInput(&run.app.window().content());
  // `render` compares this object name with the name of the model's focused control, so it has to
  // match the one for `Field::Search`.
  input->setObjectName("search");
  input->setGeometry(0, 0, 200, 30);
  int presses = 0;
  input->on_press([&] { ++presses; });
  run.app.update(msg::Launched{});
  ASSERT_TRUE(QTest::qWaitForWindowActive(&run.app.window()));
  QTest::mouseClick(input, Qt::LeftButton);
  EXPECT_EQ(presses, 1) << "a click into an input tells the model";
  // Gives the toolkit's focus directly, so that what follows depends on `render` alone.
  input->setFocus();
  ASSERT_TRUE(input->hasFocus());
  // A render keeps the input's focus while the model has it there, or nowhere.
  run.app.model().focus = app::model::Ctl::input(app::model::Field::Search);
  // The message serves only to cause a render after the model was changed by hand.
  run.app.update(msg::Hover{false});
  EXPECT_TRUE(input->hasFocus());
  run.app.model().focus.reset();
  run.app.update(msg::Hover{false});
  EXPECT_TRUE(input->hasFocus());
  // The model moved the focus to a button: the input lets go.
  run.app.model().focus = app::model::Ctl(app::model::CtlKind::PickFiles);
  // The button's object name differs from `search`, so `render` clears the input's focus.
  run.app.update(msg::Hover{false});
  EXPECT_FALSE(input->hasFocus());
}

// Unlocking hides the password card; the keys typed next belong to the window, never to the
// hidden field: Ctrl+K opens the palette and what is typed there leaves the archive open.
TEST(AppInput, AHiddenPasswordFieldKeepsNoKeysAndTheCommandKeyWorksFromInputs) {
  ui::testing::AppWindow run("en");
  auto& model = run.model();
  model.archive = app::model::testing::listed_view("/x/a.kstx", {});
  model.archive->status = app::model::archive_status::Locked{false};
  run.show();
  run.window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&run.window()));
  auto* field = run.window().findChild<ui::TextInput*>("archive_password");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(field->isVisible());
  QTest::mouseClick(field, Qt::LeftButton);
  run.app().update(msg::Focus{app::model::Ctl::input(app::model::Field::ArchivePassword)});
  ASSERT_TRUE(field->hasFocus());

  // Ctrl+K in the field is the palette key, not "delete to the end of the line".
  QTest::keyClicks(field, "pw");
  // From the start of the line, deleting to its end would erase the whole text. With the cursor at
  // the end the check below would pass either way.
  field->setCursorPosition(0);
  QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "pw");
  ASSERT_TRUE(model.palette.has_value());
  // Sent to whichever widget has the focus now, since opening the palette may have moved it. The
  // same key closes the palette again.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_FALSE(model.palette.has_value());

  QTest::mouseClick(field, Qt::LeftButton);
  run.app().update(msg::Focus{app::model::Ctl::input(app::model::Field::ArchivePassword)});
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(std::holds_alternative<app::model::archive_status::Loading>(model.archive->status));
  // Stands in for the backend's answer, with the path of the archive that is loading.
  run.app().update(msg::Backend{app::model::event::Listed{"/x/a.kstx", app::model::Listing{{}, std::nullopt}}});
  ASSERT_TRUE(std::holds_alternative<app::model::archive_status::Listed>(model.archive->status));
  EXPECT_FALSE(field->isVisible());
  // `render` clears the focus of a widget inside the window that is no longer visible in it.
  EXPECT_FALSE(field->hasFocus()) << "a hidden field keeps no focus";

  // No widget may have the focus once the field has let go, and the keys then go to the window
  // itself.
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &run.window();
  QTest::keyClick(target, Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(model.palette.has_value()) << "Ctrl+K opens the palette";
  // Looked up again because opening the palette can move the focus.
  target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &run.window();
  QTest::keyClicks(target, "saved");
  QTest::keyClick(target, Qt::Key_Return);
  EXPECT_TRUE(std::holds_alternative<app::model::archive_status::Listed>(model.archive->status))
      << "typing after the unlock leaves the archive open";
  // Had the typed letters reached the hidden field, they would have ended up here.
  EXPECT_TRUE(model.archive->password_text.empty());
}

TEST(AppLayers, DialogsInTheirOrderOverTheBase) {
  ModelOn on;
  auto& m = on.model;
  m.first_run = true;
  EXPECT_EQ(ui::layers(m), (ui::Layers{ui::Base::FirstRun, false, std::nullopt}));
  m.first_run = false;
  // From here each step sets a flag of higher precedence and leaves the earlier ones set, so the
  // result shows which one wins.
  m.settings_open = true;
  EXPECT_EQ(ui::layers(m).dialog, ui::Dialog::Settings);
  m.palette = std::string();
  EXPECT_EQ(ui::layers(m).dialog, ui::Dialog::Palette);
  m.summary = 1;
  EXPECT_EQ(ui::layers(m).dialog, ui::Dialog::Summary);
  EXPECT_EQ(ui::layers(m).base, ui::Base::Home);
  EXPECT_FALSE(ui::quiet_run(m));
}

TEST(AppStart, RunBuildsTheWindowWiresTheBackendAndLaunches) {
  int made = 0;
  app::model::Effects performed;
  ui::RunOptions options;
  options.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return std::string("/nonexistent-home");
    return std::nullopt;
  };
  options.backend = [&](const registry::Registry&, ui::Answer answer) {
    // The answer is sent from another thread before this factory has returned its backend, so it
    // has to be kept until the window's thread can take it.
    ++made;
    // Answers may come from any thread.
    std::thread([answer] { answer(app::model::event::DefaultApp{true}); }).join();
    return [&](app::model::Effect effect) { performed.push_back(std::move(effect)); };
  };
  bool launched = false;
  std::optional<bool> answered;
  options.hook = [&](ui::App& app) {
    launched = QTest::qWaitFor([&] { return app.launch().launched; }, 10000);
    // Records that an answer arrived, not what it said.
    answered = QTest::qWaitFor([&] { return app.model().default_app_result.has_value(); }, 10000);
    EXPECT_EQ(app.model().home, ".") << "HOME names no folder";
    // `exit` does nothing while no event loop is running, so the call is deferred to a timer that
    // fires inside the loop.
    QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
  };
  const int status = ui::run(app::model::testing::fixed_registry(), {}, std::move(options));
  EXPECT_EQ(status, 7);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(launched);
  EXPECT_EQ(answered, true) << "the backend's answer reached the model";
}

TEST(AppStart, StartTimeInNanoseconds) {
  using std::chrono::system_clock;
  EXPECT_EQ(ui::start_time(system_clock::time_point(std::chrono::seconds(2))), 2'000'000'000);
  // A time before the epoch gives 0 and not a negative number.
  EXPECT_EQ(ui::start_time(system_clock::time_point(std::chrono::seconds(-1))), 0);
}

// The program itself, with a home of its own and no window system or a broken settings file.
TEST(AppProgram, FailsWithTheReasonAndStatusOne) {
  const auto home = ui::testing::work_dir() / "program-home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / ".config" / "Kestrix");
  // Starts empty, so no display or platform setting of the test's own process reaches the program.
  QProcessEnvironment env;
  env.insert("HOME", QString::fromStdString(home.string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string()));
  env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
  env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
  env.insert("LANG", "en_US.UTF-8");
  // A leak report at exit would change both the status and the error text compared below.
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  const auto run = [&](const QProcessEnvironment& with) {
    QProcess program;
    program.setProcessEnvironment(with);
    program.start(QStringLiteral(KX_APP_BINARY), {});
    // The limit turns a program that hangs into a failed check.
    EXPECT_TRUE(program.waitForFinished(60000));
    return std::make_pair(program.exitCode(), program.readAllStandardError().toStdString());
  };

  // No display: the toolkit's own words, status 1, no abort.
  auto headless = env;
  headless.insert("QT_QPA_PLATFORM", "xcb");
  // A display number that no server is expected to answer.
  headless.insert("DISPLAY", ":404");
  const auto [status, text] = run(headless);
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("could not connect to display"), std::string::npos) << text;

  // A broken settings file: named first, status 1, nothing shown.
  std::ofstream(home / ".config" / "Kestrix" / "settings.toml") << "[app\nbroken = ";
  auto offscreen = env;
  // With a platform that needs no display, the start cannot fail for the reason tested above.
  offscreen.insert("QT_QPA_PLATFORM", "offscreen");
  const auto [broken_status, broken_text] = run(offscreen);
  EXPECT_EQ(broken_status, 1);
  // Searching backwards from position 0 can match only at the start, so this checks that the text
  // begins with the path.
  EXPECT_EQ(broken_text.rfind((home / ".config" / "Kestrix" / "settings.toml").string(), 0), 0u) << broken_text;

  // A settings file that never ends or never answers: named, status 1, at once.
  const auto settings = home / ".config" / "Kestrix" / "settings.toml";
  // First a link to a device whose data never ends, then a pipe without a writer, where a plain
  // open for reading would block.
  for (const bool fifo : {false, true}) {
    // Creating the link or the pipe fails if the path exists. On the second pass this removes the
    // link itself, not its target.
    std::filesystem::remove(settings);
    if (fifo) {
      ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", settings);
    }
    const auto [endless_status, endless_text] = run(offscreen);
    EXPECT_EQ(endless_status, 1);
    EXPECT_EQ(endless_text.rfind(settings.string() + ": ", 0), 0u) << endless_text;
  }
}

}  // namespace
