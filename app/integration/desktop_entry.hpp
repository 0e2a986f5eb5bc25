#pragma once
// Registration with the desktop: the desktop entry "kestrix-app.desktop" that launchers and
// "Open with" list, with the archive types it opens and its two actions, and the type of the
// own format ("*.kstx" and its signature) for the shared MIME database.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/integration/integration.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace app::integration {

// One argument of an Exec key as a desktop file holds it: in double quotes, with '"', '`', '$'
// and '\' escaped for the quoting, then every backslash doubled for the file's string escapes.
// A "%" (a field code to some readers, a literal to others), a line break or invalid UTF-8
// cannot be written safely: UnsafeExecutable, with the reason.
[[nodiscard]] sys::Result<std::string, Error> exec_argument(std::string_view argument);

// The Exec value: the executable, the arguments, then "%F" (the selected files as paths).
[[nodiscard]] sys::Result<std::string, Error> exec_line(const std::filesystem::path& executable,
                                                        std::span<const std::string> arguments);

// A value escaped for a desktop file: "\\", "\n", "\t", "\r", and "\s" for a leading space.
[[nodiscard]] std::string escape_value(std::string_view text);

// The own format's type first, then every type of `[open_with].types` in order, each once.
[[nodiscard]] std::vector<std::string> media_types(const registry::Registry& registry);

// A message in the untranslated form desktop files fall back to (English) and in every
// language of `[app].languages`, as (language code, text).
struct Localized {
  std::string fallback;
  std::vector<std::pair<std::string, std::string>> languages;
};

// The catalogues of every interface language, read once for all the texts of one file.
class Translations {
 public:
  explicit Translations(const registry::Registry& registry);
  // A language without the key is left out.
  [[nodiscard]] Localized of(std::string_view key) const;

 private:
  registry::Messages fallback_;
  std::vector<std::pair<std::string, registry::Messages>> languages_;
};

// The "[Desktop Action compress]" and "[Desktop Action extract]" groups, shared by the entry and
// the KDE service menu.
[[nodiscard]] sys::Result<std::string, Error> action_groups(const registry::Registry& registry,
                                                            const Translations& translations,
                                                            const std::filesystem::path& executable);

// The whole texts of the two files.
[[nodiscard]] sys::Result<std::string, Error> desktop_entry(const registry::Registry& registry,
                                                            const Translations& translations,
                                                            const std::filesystem::path& executable);
[[nodiscard]] std::string mime_package(const registry::Registry& registry, const Translations& translations);

// Where they go below the share folder.
[[nodiscard]] std::filesystem::path desktop_entry_path(const std::filesystem::path& share);
[[nodiscard]] std::filesystem::path mime_package_path(const std::filesystem::path& share);

// The icon theme names the entry ("kestrix") and the own type ("application-x-kstx") carry.
inline constexpr std::string_view kAppIcon = "kestrix";
[[nodiscard]] std::string type_icon(const registry::Registry& registry);

// The brand mark under both names in the hicolor theme below the share folder, each text with
// the marker line.
struct IconFile {
  std::filesystem::path path;
  std::string text;
};
[[nodiscard]] std::vector<IconFile> icon_files(const registry::Registry& registry, const std::filesystem::path& share);

// Writes both files and the icons (an icon of the same name that is not ours stays and serves),
// then refreshes the MIME database and the desktop database of the share
// folder with update-mime-database and update-desktop-database where they are installed (each
// given `[open_with].macos_wait_secs`). An executable that cannot be quoted, or a same-named
// file that is not ours, fails before anything is written.
[[nodiscard]] sys::Result<void, Error> register_app(const Desktop& desktop);

}  // namespace app::integration
