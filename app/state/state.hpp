#pragma once
// What the window remembers between runs, in the TOML file app.toml of the configuration
// folder: first-run completion, language and view, recent archives, dismissed hints, update
// choices and an update staged for the next start. Two processes write it (the window and the
// headless update install); each replaces the whole file through its own temporary, so a reader
// always finds one writer's complete text.

#include "registry/lang.hpp"
#include "registry/record.hpp"
#include "registry/registry.hpp"
#include "sys/io.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A set of texts, written as a TOML array of strings in byte order; duplicates collapse.
struct TextSet : std::set<std::string> {
  using std::set<std::string>::set;
  static registry::record::Result<TextSet> deserialize(const toml::node& value);
};

// An update staged for installation, reported on the next start.
struct PendingUpdate {
  std::string version;   // the version being installed
  std::string previous;  // the version running when it was staged
  std::int64_t at = 0;   // when it was staged, nanoseconds since 1970

  friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
};

struct AppState {
  bool onboarded = false;
  std::string language;
  std::string view;
  std::vector<std::string> recent;  // archive paths, newest first, no two equal as paths
  TextSet dismissed;                // identifiers of dismissed suggestions and hints
  std::optional<bool> update_auto;  // none: the [update] setting decides
  std::int64_t update_checked = 0;  // nanoseconds since 1970; 0: never
  std::string update_skip;
  std::optional<bool> menus;  // none: the [menu] setting decides
  std::string last_seen_version;
  std::optional<PendingUpdate> update_pending;

  // The state file's path, none when the layout has no configuration folder.
  [[nodiscard]] static std::optional<std::filesystem::path> path(const registry::Registry& registry);

  // The record of a first start: the system language, the default view, nothing else.
  [[nodiscard]] static AppState defaults(const registry::Registry& registry, const registry::EnvLookup& env);

  // The file's record; the defaults when there is no path, no readable file, or a text that
  // `parse` cannot use. Never fails.
  [[nodiscard]] static AppState load(const std::optional<std::filesystem::path>& path,
                                     const registry::Registry& registry, const registry::EnvLookup& env);

  // A text's record. A syntax error, a value of the wrong type or a duplicate key makes the
  // whole text unusable (the defaults are returned); unknown keys are passed over; a language
  // or view the settings do not offer is replaced, and `recent` is cut to [app].recent_max.
  [[nodiscard]] static AppState parse(std::string_view text, const registry::Registry& registry,
                                      const registry::EnvLookup& env);

  // The TOML text in the file's key order; none when a text or recent path is not UTF-8.
  [[nodiscard]] std::optional<std::string> to_toml() const;

  // Writes the file (creating its folder); a text that cannot be written is
  // std::errc::illegal_byte_sequence and leaves the file as it was.
  [[nodiscard]] sys::IoResult<void> save(const std::filesystem::path& path) const;

  // Puts an opened archive at the front of `recent`, dropping every entry equal to it as a path
  // and cutting the list to [app].recent_max. A path that is not UTF-8 is left out, since the
  // file could not hold it. Does not save.
  void remember(std::string_view archive, const registry::Registry& registry);

  // The values in force: the user's choice, else the setting.
  [[nodiscard]] bool effective_update_auto(const registry::Registry& registry) const;
  [[nodiscard]] bool effective_menus(const registry::Registry& registry) const;

  friend bool operator==(const AppState&, const AppState&) = default;
};

}  // namespace app
