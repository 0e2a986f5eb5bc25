#include "app/shell/run.hpp"

#include "app/apply/helper.hpp"
#include "app/probe/system.hpp"
#include "app/shell/brand.hpp"
#include "app/shell/fonts.hpp"
#include "app/shell/single_window.hpp"
#include "core-keys/config.hpp"
#include "registry/user_settings.hpp"

#include <QApplication>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>

#include <unistd.h>

namespace app::ui {

namespace {

// Knows when every thread of the backend that could still answer has ended: each such thread
// holds a copy of the answer callable, so the last copy going away is the last of them ending.
class BackendThreads {
 public:
  // The callable that takes the backend's answers to the window; asked for once.
  [[nodiscard]] Answer answer(Emit post) {
    return [post = std::move(post), held = std::move(held_)](model::BackendEvent event) {
      post(model::Msg(model::msg::Backend{std::move(event)}));
    };
  }

  // Returns once no copy of the callable is left (at once when it was never asked for).
  void wait() {
    held_.reset();
    std::unique_lock lock(state_->mutex);
    state_->wake.wait(lock, [this] { return state_->released; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;  // under mutex
  };
  // Shared by every copy of the callable; its end wakes the waiter.
  struct Held {
    explicit Held(std::shared_ptr<State> of) : state(std::move(of)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      {
        const std::lock_guard lock(state->mutex);
        state->released = true;
      }
      state->wake.notify_all();
    }
    std::shared_ptr<State> state;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<Held> held_ = std::make_shared<Held>(state_);
};

// The jobs that have not ended are cancelled: nobody is left to see them through.
void cancel_unfinished_jobs(App& app) {
  std::vector<std::uint64_t> unfinished;
  for (const auto& job : app.model().jobs) {
    if (!std::holds_alternative<jobs::job_state::Done>(job.state) &&
        !std::holds_alternative<jobs::job_state::Failed>(job.state)) {
      unfinished.push_back(job.id);
    }
  }
  for (const std::uint64_t id : unfinished) app.perform(model::effect::Cancel{id});
}

}  // namespace

std::filesystem::path home_folder(const registry::Registry& registry, const registry::EnvLookup& env) {
  const auto system = registry.defaults().platform.system();
  if (!system || !env) return ".";
  // The last variable that is set decides; one that names no folder ends the search.
  for (auto base = system->config_base.rbegin(); base != system->config_base.rend(); ++base) {
    const auto value = env(base->env);
    if (!value) continue;
    std::error_code error;
    if (!value->empty() && std::filesystem::is_directory(*value, error)) return *value;
    break;
  }
  return ".";
}

MakeBackend program_backend(BackendParts parts) {
  return [parts = std::move(parts)](const registry::Registry& registry, Answer answer) -> Backend {
    auto made = std::make_shared<backend::Backend>(
        backend::Backend::default_env(registry), std::move(answer), AppState::path(registry),
        registry.dir(registry::DirKind::Data, registry.defaults().app.preview_dir), parts.seams);
    made->with_keys(parts.keys ? parts.keys(registry) : core_keys::Keys::open(core_keys::config_of(registry)));
    made->set_profiles_path(core_ops::UserProfiles::path(registry));
    // The saved passwords are listed before the window needs them.
    made->handle(model::effect::KeysView{});
    return [made](model::Effect effect) { made->handle(std::move(effect)); };
  };
}

std::int64_t start_time(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (seconds > std::numeric_limits<std::int64_t>::max() / 1'000'000'000) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

int run(registry::Registry registry, integration::Ask ask, RunOptions options) {
  const auto state_path = AppState::path(registry);
  AppState state = AppState::load(state_path, registry, options.env);
  registry.localize(state.language);

  const std::filesystem::path home = home_folder(registry, options.env);

  // The probe outlives the model that borrows it.
  const probe::System files(registry);
  auto profiles = core_ops::UserProfiles::load(core_ops::UserProfiles::path(registry), registry);
  model::Model model = model::Model::create(registry, std::move(state), home, files);
  model.profiles = std::move(profiles);

  const LoadedFonts fonts = load_fonts(registry.defaults().app.font);
  for (const QString& missing : fonts.missing) {
    std::fprintf(stderr, "kestrix-app: the font %s did not load\n", missing.toUtf8().constData());
  }
  if (auto icon = brand::window_icon()) QApplication::setWindowIcon(*icon);

  App app(std::move(model), nullptr, [] { return open_with::asks_sent(); });
  BackendThreads threads;
  if (options.backend) app.set_backend(options.backend(registry, threads.answer(app.poster())));
  app.listen(open_with::stream());
  if (!ask.paths.empty()) {
    // The command line's request is the reason this process started: it is cold however long
    // the start took (a keyring behind the saved-passwords store may take seconds).
    app.update(model::Msg(model::msg::OsAsk{std::move(ask.paths), true, ask.kind}));
  } else {
    app.update(model::Msg(model::msg::Start{start_time(std::chrono::system_clock::now())}));
  }
  // The system has finished launching the program once its event loop runs.
  const Emit post = app.poster();
  QTimer::singleShot(0, &app.window(), [post] { post(model::Msg(model::msg::Launched{})); });
  if (options.hook) options.hook(app);
  const int status = QApplication::exec();
  // The window goes: out of sight first, then its backend ends before it, and with it every
  // thread that could answer.
  app.window().hide();
  cancel_unfinished_jobs(app);
  app.set_backend(nullptr);
  threads.wait();
  return status;
}

}  // namespace app::ui

namespace app {

namespace {

// Qt ends the process with abort() on a fatal message (no display to open): the program ends
// with the message and exit status 1 instead.
void on_qt_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const QByteArray text = message.toLocal8Bit();
  std::fprintf(stderr, "%s\n", text.constData());
  if (type == QtFatalMsg) {
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(on_qt_message);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const registry::EnvLookup env = registry::process_env();

  // The embedded tables alone, in the system's language, for the request and the errors.
  auto base = registry::Registry::load(std::nullopt);
  if (!base) {
    std::fprintf(stderr, "%s\n", base.error().display().c_str());
    return 1;
  }
  base->localize(base->system_language(env));
  // The update helper and the command-line install run before anything of the window.
  // Held until the process ends: a helper, started here or by the window at quit, waits for that.
  const auto helper_pipes = std::make_shared<apply::HelperPipes>();
  apply::CliInstall install = apply::CliInstall::current(std::cerr, *helper_pipes);
  // A window of this user would erase the pending update in its next state save, and the
  // helper would swap the programs under it: the install waits until it has quit.
  install.window_open = [&base, env](core_log::OpLog& log) {
    if (!open_with::window_running(*base, env, ::geteuid())) return false;
    log.error(core_log::LogStep::Run, std::nullopt, "update.window_open", {}, std::nullopt);
    return true;
  };
  if (const auto status = apply::dispatch(*base, arguments, apply::HelperProcess::current(std::cerr), install))
    return *status;
  integration::Ask ask = integration::split_ask(std::move(arguments), *base);

  // The user's settings.
  const auto settings = base->dir_with(registry::DirKind::Config, base->defaults().cli.settings_name, env);
  // Without a settings file the registry above stands: the tables are not read again.
  auto over = registry::load_if_settings(settings);
  if (!over) {
    std::fprintf(stderr, "%s\n%s\n", over.error().display().c_str(),
                 base->messages().text("error.settings_invalid").c_str());
    return 1;
  }
  if (*over) (*over)->localize((*over)->system_language(env));
  const registry::Registry* loaded = *over ? &**over : &*base;

  // One window per user: a window already running takes the request, and this start ends.
  std::error_code no_folder;
  const std::filesystem::path folder = std::filesystem::current_path(no_folder);
  open_with::Instance instance = open_with::install(*loaded, env, ask, folder, ::geteuid());
  if (instance.forwarded) return 0;

  QApplication application(argc, argv);
  ui::serve_while_running(instance, application);
  ui::RunOptions options;
  options.env = env;
  ui::BackendParts parts;
  parts.seams.helper_pipes = helper_pipes;
  options.backend = ui::program_backend(std::move(parts));
  return ui::run(*loaded, std::move(ask), std::move(options));
}

}  // namespace app
