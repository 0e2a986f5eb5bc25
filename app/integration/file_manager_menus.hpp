#pragma once
// The file managers' menu commands "compress" and "extract here": a KDE service menu (Dolphin)
// and two Nautilus scripts, each starting the application with `[menu].compress_arg` or
// `[menu].extract_arg` and the selected paths.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/integration/desktop_entry.hpp"
#include "app/integration/integration.hpp"

namespace app::integration {

// Below the share folder: `[menu].linux_service_menu` and `[menu].linux_scripts`.
[[nodiscard]] std::filesystem::path service_menu_path(const Desktop& desktop);
[[nodiscard]] std::filesystem::path scripts_folder(const Desktop& desktop);

// A catalogue text as a file name: "/" becomes "-"; none that names no file ("", ".", "..")
// or that would be hidden (a leading ".").
[[nodiscard]] std::optional<std::string> script_name(std::string_view text);

// The service menu: Type=Service for every file and folder, with the entry's two actions.
[[nodiscard]] sys::Result<std::string, Error> service_menu(const registry::Registry& registry,
                                                           const Translations& translations,
                                                           const std::filesystem::path& executable);

// A script that hands its arguments to the application after `argument`:
// exec '<executable>' '<argument>' "$@", the executable in single quotes.
[[nodiscard]] std::string nautilus_script(const std::filesystem::path& executable, std::string_view argument);

// On: registers the application (so "Open with" lists it), then writes the service menu and
// the two scripts, named by "app.menu_compress" and "app.menu_extract" in the interface
// language, all 0755, and removes scripts of ours under other names (an earlier language).
// Off: removes the service menu and every script of ours, then registers the application, as
// "Open with" needs the entry with or without the menus. A same-named file that is not ours is
// neither replaced nor removed; the others are still written, and the first such file is
// reported (NotOurs). Registration's failures end a switch on before anything is written.
[[nodiscard]] sys::Result<void, Error> menus(bool on, const Desktop& desktop);

// Whether the menu commands are in place: the service menu and both scripts of the interface
// language, each ours. What cannot be read counts as missing.
[[nodiscard]] bool menus_installed(const Desktop& desktop);

}  // namespace app::integration
