#include "app/shell/run.hpp"

#include "app/apply/helper.hpp"
#include "app/probe/system.hpp"
#include "app/shell/brand.hpp"
#include "app/shell/fonts.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace app::ui {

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

  // The picker starts in the home folder.
  std::filesystem::path home = "/";
  if (const auto value = options.env ? options.env("HOME") : std::nullopt; value && !value->empty()) home = *value;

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
  if (options.backend) {
    const Emit post = app.poster();
    app.set_backend(options.backend(
        [post](model::BackendEvent event) { post(model::Msg(model::msg::Backend{std::move(event)})); }));
  }
  app.listen(open_with::stream());
  if (!ask.paths.empty()) {
    app.update(model::Msg(model::msg::OsAsk{std::move(ask.paths), false, ask.kind}));
  } else {
    app.update(model::Msg(model::msg::Start{start_time(std::chrono::system_clock::now())}));
  }
  // The system has finished launching the program once its event loop runs.
  const Emit post = app.poster();
  QTimer::singleShot(0, &app.window(), [post] { post(model::Msg(model::msg::Launched{})); });
  if (options.hook) options.hook(app);
  return QApplication::exec();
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
  if (const auto status = apply::dispatch(*base, arguments, apply::HelperProcess::current(std::cerr))) return *status;
  integration::Ask ask = integration::split_ask(std::move(arguments), *base);

  // The user's settings.
  const auto settings = base->dir_with(registry::DirKind::Config, base->defaults().cli.settings_name, env);
  auto loaded = registry::Registry::load(settings);
  if (!loaded) {
    std::fprintf(stderr, "%s\n%s\n", loaded.error().display().c_str(),
                 base->messages().text("error.settings_invalid").c_str());
    return 1;
  }
  loaded->localize(loaded->system_language(env));

  QApplication application(argc, argv);
  ui::RunOptions options;
  options.env = env;
  return ui::run(std::move(*loaded), std::move(ask), std::move(options));
}

}  // namespace app
