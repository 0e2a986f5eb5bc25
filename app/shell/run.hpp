#pragma once
// The windowed program's entry: the settings, the system's request of the command line, the
// window model over the saved state, and the window's event loop.

#include "app/backend/backend.hpp"
#include "app/integration/requests.hpp"
#include "app/shell/app.hpp"
#include "core-keys/keys.hpp"
#include "registry/registry.hpp"

#include <filesystem>
#include <functional>

namespace app::ui {

// Where the backend's answers go: any thread may call it; each answer arrives on the window's
// thread as `Msg::Backend`.
using Answer = std::function<void(model::BackendEvent)>;
// Makes what performs the effects that are not the window's, from the settings in the
// interface language of the saved state and where its answers go.
using MakeBackend = std::function<Backend(const registry::Registry& registry, Answer answer)>;

// What the program's backend is made of besides the settings; tests replace the operations and
// the saved-passwords store.
struct BackendParts {
  backend::Seams seams;
  // None: the store the settings choose.
  std::function<core_keys::Keys(const registry::Registry&)> keys;
};

// The program's backend: the environment of the operations, the state file, the preview folder
// and the user profiles file of the settings' folders, and the saved-passwords store, whose
// listing it is asked for at once.
[[nodiscard]] MakeBackend program_backend(BackendParts parts = {});

struct RunOptions {
  // The process's environment (the picker's start, the system language).
  registry::EnvLookup env = registry::process_env();
  // None drops the effects that are not the window's. Once the window has closed, the jobs still
  // running are cancelled, and `run` returns only after every thread the backend started that
  // can still answer has ended.
  MakeBackend backend;
  // Called with the window before the event loop runs; tests look inside and quit from here.
  std::function<void(App&)> hook;
};

// Runs the window until it quits: the state file's language, the model (with the user's
// profiles), the fonts and the window icon, then the first message (the system's request of the
// command line, or the start with the current time) and the launch. A QApplication must exist.
// Answers the event loop's exit code.
int run(registry::Registry registry, integration::Ask ask, RunOptions options);

// Where the picker starts: the value of the last variable of the system's configuration bases
// that is set (HOME here) when it names a folder; the working folder (".") otherwise.
[[nodiscard]] std::filesystem::path home_folder(const registry::Registry& registry, const registry::EnvLookup& env);

// The current time for `Msg::Start`: nanoseconds since 1970, 0 before it or past the type.
[[nodiscard]] std::int64_t start_time(std::chrono::system_clock::time_point now);

}  // namespace app::ui

namespace app {

// The program: the embedded tables, the request of the command line, the user's settings (a
// broken file ends the program with its reasons, the file named first), the toolkit (no display
// ends it with the toolkit's message, exit 1), and the window.
int main(int argc, char** argv);

}  // namespace app
