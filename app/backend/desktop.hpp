#pragma once
// The window's requests to the desktop: making the application the default for archives and
// switching the file managers' menu commands. Both act on the user's share folder through the
// freedesktop tools, and both answer with one line of text when something failed.

#include "app/backend/updater.hpp"
#include "app/integration/integration.hpp"
#include "app/integration/tools.hpp"
#include "core-ops/env.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace app::backend {

// Where the desktop requests act: the environment the tools run in (and whose XDG folders
// name the share folder), and the program the entries start.
struct DesktopPlace {
  integration::Environment env;
  RunningProgram program;
};

// Registers the application and makes it the default for every archive type; none on success,
// else the failures as "<type>: <why>" joined by ", ".
// A tool still running once `cancelled` answers true is killed, and the types left fail.
[[nodiscard]] std::optional<std::string> make_default_app(const core_ops::Env& env, const DesktopPlace& place,
                                                          const integration::Cancelled& cancelled = {});

// Writes (on) or removes (off) the file managers' menu commands; none on success, else why not.
[[nodiscard]] std::optional<integration::Error> switch_menus(bool on, const core_ops::Env& env,
                                                             const DesktopPlace& place,
                                                             const integration::Cancelled& cancelled = {});

// Whether the menu commands are in place now, read from the files.
[[nodiscard]] bool menus_in_place(const core_ops::Env& env, const DesktopPlace& place);

// A failure to switch the menus as the window tells it, in the interface language (a path keeps
// its own direction in a right-to-left one).
[[nodiscard]] std::string menus_failure_text(const integration::Error& error, const registry::Registry& registry);

// The user's latest choice for the menu commands. Switches run on threads of their own, one at a
// time, and each applies the choice that is latest when its turn comes: a quick on-then-off
// always ends with the menus off, whichever thread runs last.
class MenuChoice {
 public:
  void want(bool on) { wanted_.store(on); }
  // The failure of applying the latest choice; none on success.
  [[nodiscard]] std::optional<integration::Error> apply(const core_ops::Env& env, const DesktopPlace& place,
                                                        const integration::Cancelled& cancelled = {});

 private:
  std::atomic<bool> wanted_{false};
  std::mutex applying_;
};

// `text` on standard error as one line: line breaks inside it become spaces.
void print_line(std::string text);

}  // namespace app::backend
