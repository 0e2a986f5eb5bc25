/*
 * Carries out the desktop requests by building an integration::Desktop and passing it to the
 * integration functions. Each request builds its own through desktop_of; when the share folder or
 * the program can't be found, the integration call is not reached. MenuChoice holds the only state
 * kept between calls and lets one switch run at a time.
 */
#include "app/backend/desktop.hpp"

#include "app/integration/default_app.hpp"
#include "app/integration/file_manager_menus.hpp"
#include "app/integration/integration.hpp"
#include "app/text/text.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace app::backend {

namespace {

// The desktop of the running program, or why there is none to act on.
sys::Result<integration::Desktop, std::string> desktop_of(const core_ops::Env& env, const DesktopPlace& place,
                                                          const integration::Cancelled& cancelled = {}) {
  auto share = integration::share_folder(env.registry, place.env.lookup());
  if (!share) return sys::fail(std::string("немає теки даних користувача (XDG_DATA_HOME, HOME)"));
  // An empty callable means the running program itself is looked up.
  auto program = place.program ? place.program() : running_program();
  if (!program) return sys::fail(std::move(program.error()));
  return integration::Desktop{env.registry, std::move(*share), std::move(*program), place.env, cancelled};
}

}  // namespace

std::optional<std::string> make_default_app(const core_ops::Env& env, const DesktopPlace& place,
                                            const integration::Cancelled& cancelled) {
  auto desktop = desktop_of(env, place, cancelled);
  if (!desktop) return std::move(desktop.error());
  const auto failures = integration::set_default_app(*desktop);
  if (failures.empty()) return std::nullopt;
  std::string text;
  for (const auto& failure : failures) {
    if (!text.empty()) text += ", ";
    text += failure.type + ": " + failure.text;
  }
  return text;
}

std::optional<integration::Error> switch_menus(bool on, const core_ops::Env& env, const DesktopPlace& place,
                                               const integration::Cancelled& cancelled) {
  auto desktop = desktop_of(env, place, cancelled);
  // A missing share folder or program is reported as Io, so menus_failure_text tells it through
  // display() and not as a file that isn't the app's.
  if (!desktop) return integration::Error{integration::Error::Kind::Io, std::move(desktop.error())};
  auto switched = integration::menus(on, *desktop);
  if (switched) return std::nullopt;
  return std::move(switched.error());
}

bool menus_in_place(const core_ops::Env& env, const DesktopPlace& place) {
  const auto desktop = desktop_of(env, place);
  // No desktop counts as no menus; the reason is dropped here.
  return desktop && integration::menus_installed(*desktop);
}

std::string menus_failure_text(const integration::Error& error, const registry::Registry& registry) {
  const text::Tr tr(registry);
  const std::string reason = error.kind == integration::Error::Kind::NotOurs
                                 ? tr.r("ui.dialog.not_ours", {{"path", error.detail}})
                                 : error.display();
  return tr.r("ui.dialog.menus_failed", {{"reason", reason}});
}

std::optional<integration::Error> MenuChoice::apply(const core_ops::Env& env, const DesktopPlace& place,
                                                    const integration::Cancelled& cancelled) {
  // The lock comes before the read of wanted_. With the read first, a thread could carry an old
  // true past a later want(false) and apply it last.
  const std::lock_guard lock(applying_);
  return switch_menus(wanted_.load(), env, place, cancelled);
}

void print_line(std::string text) {
  // A "\r\n" pair becomes two spaces; the only line break left is the one added at the end.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  text += '\n';
  std::fputs(text.c_str(), stderr);
}

}  // namespace app::backend
