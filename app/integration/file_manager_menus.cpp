/*
 * Builds the texts of the service menu and the two scripts, and switches them on and off on disk.
 * `menus` drives it: switching on registers the application, writes each file through `place` and
 * then clears scripts of ours under other names, while switching off removes first and registers
 * last. `scripts` works out names and texts afresh from the registry's current language, so
 * `menus` and `menus_installed` agree only while that language stays the same. Ownership is read
 * from the files through `presence`, and no state is kept between calls.
 */
#include "app/integration/file_manager_menus.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/integration/owned_file.hpp"

namespace app::integration {

namespace {

// Adds up to 0755: 0700 for the owner, 0050 for the group and 0005 for others.
constexpr auto kRunnable = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                           std::filesystem::perms::others_exec;

Error io_failure(const std::filesystem::path& path, const std::error_code& error) {
  return Error{Error::Kind::Io, registry::display_path(path) + ": " + error.message()};
}

// A shell word in single quotes: each "'" closes the quotes, stands escaped and reopens them.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

struct Script {
  std::string name;
  std::string text;
};

// The two scripts in the interface language; a text that names no file falls back to the
// program argument without its dashes.
std::vector<Script> scripts(const Desktop& desktop) {
  const auto& menu = desktop.registry.defaults().menu;
  const std::pair<std::string_view, const std::string&> commands[] = {{"app.menu_compress", menu.compress_arg},
                                                                       {"app.menu_extract", menu.extract_arg}};
  std::vector<Script> out;
  for (const auto& [key, argument] : commands) {
    std::string bare = argument;
    // Strips the leading dashes only: "--compress" becomes "compress", and a dash further on
    // stays.
    bare.erase(0, std::min(bare.find_first_not_of('-'), bare.size()));
    std::string name = script_name(desktop.registry.messages().text(key)).value_or(bare);
    out.push_back({std::move(name), nautilus_script(desktop.executable, argument)});
  }
  return out;
}

// Removes every script of ours in the folder whose name is not in `keep`.
sys::Result<void, Error> remove_own_scripts(const std::filesystem::path& folder, const std::vector<Script>& keep) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // A folder that does not exist holds no scripts, so switching off before anything was installed
  // succeeds.
  if (error == std::errc::no_such_file_or_directory) return {};
  if (error) return tl::unexpected(io_failure(folder, error));
  // The paths are collected before any is removed, because whether a running directory iterator
  // notices removals is unspecified.
  std::vector<std::filesystem::path> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) found.push_back(it->path());
  // A failed `increment` turns the iterator into the end iterator, so the loop simply stops; only
  // this check tells a broken listing from a complete one.
  if (error) return tl::unexpected(io_failure(folder, error));
  for (const auto& path : found) {
    const auto kept = std::any_of(keep.begin(), keep.end(),
                                  [&](const Script& script) { return path.filename() == script.name; });
    if (kept) continue;
    if (auto removed = remove_owned(path); !removed) return tl::unexpected(io_failure(path, removed.error()));
  }
  return {};
}

// Writes one file of ours unless something foreign stands there; a foreign file becomes the
// reported failure unless an earlier one already is.
sys::Result<void, Error> place(const std::filesystem::path& path, std::string_view text, std::optional<Error>& refused) {
  auto found = presence(path);
  if (!found) return tl::unexpected(io_failure(path, found.error()));
  // Refusal is passed through `refused` and not as a failure, so the caller goes on to the
  // remaining files. An earlier refusal is kept, which makes the first one the reported one.
  if (*found == Presence::Foreign) {
    if (!refused) refused = Error{Error::Kind::NotOurs, registry::display_path(path)};
    return {};
  }
  if (auto written = write_owned(path, text, kRunnable); !written) return tl::unexpected(io_failure(path, written.error()));
  return {};
}

}  // namespace

std::filesystem::path service_menu_path(const Desktop& desktop) {
  return desktop.share / desktop.registry.defaults().menu.linux_service_menu;
}

std::filesystem::path scripts_folder(const Desktop& desktop) {
  return desktop.share / desktop.registry.defaults().menu.linux_scripts;
}

std::optional<std::string> script_name(std::string_view text) {
  std::string name(text);
  // Slashes are replaced before the check, so "/.x" becomes "-.x" and is accepted, while ".x" is
  // not. A NUL is refused because system calls would end the file name there.
  std::replace(name.begin(), name.end(), '/', '-');
  if (name.empty() || name.front() == '.' || name.find('\0') != std::string::npos) return std::nullopt;
  return name;
}

sys::Result<std::string, Error> service_menu(const registry::Registry& registry, const Translations& translations,
                                             const std::filesystem::path& executable) {
  auto actions = action_groups(registry, translations, executable);
  if (!actions) return actions;
  // The marker sits in a comment line, which desktop files ignore. The ids in `Actions=` must
  // match the names of the "[Desktop Action …]" groups appended at the end, or the file manager
  // would not offer them.
  return "# " + std::string(kMarker) +
         "\n[Desktop Entry]\nType=Service\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "MimeType=all/allfiles;inode/directory;\nActions=compress;extract;\n" +
         *actions;
}

std::string nautilus_script(const std::filesystem::path& executable, std::string_view argument) {
  // "#!" has to be the first two bytes, so the marker goes on the second line. `exec` replaces the
  // shell with the application, and the quoted "$@" keeps a path with spaces as one argument.
  return "#!/bin/sh\n# " + std::string(kMarker) + "\nexec " + single_quoted(executable.native()) + " " +
         single_quoted(argument) + " \"$@\"\n";
}

sys::Result<void, Error> menus(bool on, const Desktop& desktop) {
  const std::filesystem::path menu_path = service_menu_path(desktop);
  if (!on) {
    if (auto removed = remove_owned(menu_path); !removed) return tl::unexpected(io_failure(menu_path, removed.error()));
    if (auto cleaned = remove_own_scripts(scripts_folder(desktop), {}); !cleaned) return cleaned;
    return register_app(desktop);
  }
  if (auto registered = register_app(desktop); !registered) return registered;
  auto menu = service_menu(desktop.registry, Translations(desktop.registry), desktop.executable);
  if (!menu) return tl::unexpected(menu.error());
  std::optional<Error> refused;
  if (auto placed = place(menu_path, *menu, refused); !placed) return placed;
  // The same list serves the writing and the cleaning, so a script just written is never taken for
  // a leftover.
  const std::vector<Script> wanted = scripts(desktop);
  for (const Script& script : wanted) {
    if (auto placed = place(scripts_folder(desktop) / script.name, script.text, refused); !placed) return placed;
  }
  // Old names go only after the new scripts are written: if a write fails, the scripts of the
  // earlier language are still there. A refusal does not stop the cleaning; it is reported last.
  if (auto cleaned = remove_own_scripts(scripts_folder(desktop), wanted); !cleaned) return cleaned;
  if (refused) return tl::unexpected(*refused);
  return {};
}

bool menus_installed(const Desktop& desktop) {
  const auto ours = [](const std::filesystem::path& path) {
    const auto found = presence(path);
    return found && *found == Presence::Ours;
  };
  if (!ours(service_menu_path(desktop))) return false;
  const std::vector<Script> wanted = scripts(desktop);
  // Each file only has to be ours; its text is not compared with what `menus` would write now.
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](const Script& script) { return ours(scripts_folder(desktop) / script.name); });
}

}  // namespace app::integration
