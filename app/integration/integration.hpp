#pragma once
// The application's place on a Linux desktop: what registration, the default application and
// the file-manager menus share. Each of them gets everything it touches from a `Desktop` (the
// settings, the user's share folder, the running executable, the tools' environment), so the
// backend decides where and when, and tests run them in folders of their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/integration/tools.hpp"
#include "registry/lang.hpp"
#include "registry/registry.hpp"

namespace app::integration {

// The base name of the desktop entry, the types file and the service menu.
inline constexpr std::string_view kDesktopId = "kestrix-app";

struct Desktop {
  const registry::Registry& registry;
  std::filesystem::path share;       // the user's share folder ([platform.linux].share_base)
  std::filesystem::path executable;  // what the entry, the actions and the menus start
  Environment env;                   // the system tools run in it
  Cancelled cancelled = {};          // a tool still running when it answers true is killed
};

// The user's share folder: the first usable base of `[platform.linux].share_base`
// ("$XDG_DATA_HOME", then "$HOME/.local/share"); none when no base is usable.
[[nodiscard]] std::optional<std::filesystem::path> share_folder(const registry::Registry& registry,
                                                                const registry::EnvLookup& env);

// How long one run of a system tool may take: `[open_with].macos_wait_secs`, which waits for
// the system's answer per type on macOS, serves every tool run here.
[[nodiscard]] std::chrono::milliseconds tool_wait(const registry::Registry& registry);

struct Error {
  enum class Kind : std::uint8_t {
    UnsafeExecutable,  // the executable's path cannot be written into an entry safely
    NotOurs,           // a file of that name exists without our marker; it was left alone
    Io,                // reading, writing or removing a file failed
    Tool,              // a system tool failed
  };
  Kind kind = Kind::Io;
  std::string detail;  // the reason, the path or the tool's failure, as `display` shows it

  // The diagnostic: "шлях програми не можна записати в запис робочого столу: містить «%»",
  // "файл створено не програмою, його не змінено: /x", "/x: <system text>", or the tool's text.
  [[nodiscard]] std::string display() const;
};

}  // namespace app::integration
