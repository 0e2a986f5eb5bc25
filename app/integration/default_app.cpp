/*
 * Registers the app, makes it the default for each media type through xdg-mime, then asks xdg-mime
 * which default is in force. The result lists the types that failed with their reasons, so an
 * empty one means success. Settings run one by one and questions on a few threads, both filling
 * one slot per type.
 */
#include "app/integration/default_app.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "app/integration/desktop_entry.hpp"
#include "registry/units.hpp"

namespace app::integration {

namespace {

constexpr std::size_t kAskersMax = 4;

// Runs one xdg-mime command; its trimmed output, or the failure's text.
sys::Result<std::string, std::string> xdg_mime(const Desktop& desktop, std::vector<std::string> args) {
  args.insert(args.begin(), "xdg-mime");
  auto ran = run_tool(args, desktop.env, tool_wait(desktop.registry), desktop.cancelled);
  // A command that could not be run and one that ended badly both become plain text here.
  if (!ran) return tl::unexpected(ran.error().text);
  if (!ran->succeeded()) return tl::unexpected(failure_text("xdg-mime", *ran));
  return std::string(registry::units::trim(ran->out));
}

}  // namespace

std::vector<TypeFailure> set_default_app(const Desktop& desktop) {
  const std::vector<std::string> types = media_types(desktop.registry);
  std::vector<TypeFailure> failed;
  // The defaults name the app's desktop entry, so without a registration no type is tried and each
  // gets the same reason.
  if (auto registered = register_app(desktop); !registered) {
    for (const std::string& type : types) failed.push_back({type, registered.error().display()});
    return failed;
  }
  const std::string entry = std::string(kDesktopId) + ".desktop";
  // One type after the other: each run rewrites the same mimeapps.list.
  std::vector<std::optional<std::string>> failures(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (auto made = xdg_mime(desktop, {"default", entry, types[i]}); !made) failures[i] = made.error();
  }
  // The questions only read, and each takes a while: a few at once.
  std::atomic<std::size_t> next{0};
  const auto ask = [&] {
    // The atomic counter gives each index to one thread, so the slots need no lock. With two
    // types, a thread that draws 2 stops.
    for (std::size_t i = next++; i < types.size(); i = next++) {
      // A type whose setting failed keeps that first reason.
      if (failures[i]) continue;
      auto answer = xdg_mime(desktop, {"query", "default", types[i]});
      if (!answer) failures[i] = answer.error();
      else if (answer->empty()) failures[i] = "типової програми немає";
      else if (*answer != entry) failures[i] = "типова програма — «" + *answer + "»";
    }
  };
  {
    // The jthreads join when this block closes, so the slots are complete before they are read
    // below.
    std::vector<std::jthread> askers;
    for (std::size_t n = 0; n < std::min<std::size_t>(kAskersMax, types.size()); ++n) askers.emplace_back(ask);
  }
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (failures[i]) failed.push_back({types[i], std::move(*failures[i])});
  }
  return failed;
}

}  // namespace app::integration
