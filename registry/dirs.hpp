#pragma once

// Where the program keeps its files: the system's per-user folders, or one folder beside the
// program when a marker file lies there (the portable layout).

#include "registry/defaults/platform.hpp"
#include "registry/defaults/portable.hpp"
#include "registry/lang.hpp"
#include "registry/machine.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace registry {

enum class DirKind : std::uint8_t { Log = 0, Data = 1, Config = 2 };

namespace dirs {

// The portable layout's folders; the system layout carries none.
struct Portable {
  std::filesystem::path root_dir;   // holds the program (or its bundle)
  std::filesystem::path state_dir;  // root_dir joined with the data folder name

  friend bool operator==(const Portable&, const Portable&) = default;
};

struct Layout {
  std::optional<Portable> portable;  // none: the system layout

  [[nodiscard]] bool is_portable() const { return portable.has_value(); }

  // The base folder of `kind`: the state folder when portable, else the first usable base of
  // the running system's folder list of that kind joined with the product name.
  [[nodiscard]] std::optional<std::filesystem::path> base(DirKind kind, const defaults::SystemTable& system,
                                                          std::string_view product,
                                                          const EnvLookup& env) const;

  // The layout for the running executable; the system layout when its path is unknown.
  static Layout detect(const Machine& machine, const defaults::Portable& settings,
                       std::string_view cli_name);
  static Layout detect_at(const std::filesystem::path& exe, const defaults::Portable& settings,
                          std::string_view cli_name);

  friend bool operator==(const Layout&, const Layout&) = default;
};

// The marker's file name: the command-line program's name, a dot and the marker extension.
[[nodiscard]] std::string marker_name(std::string_view marker_ext, std::string_view cli_name);

// The bundle that holds a folder, when the folder is the bundle's executable folder.
[[nodiscard]] std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& dir,
                                                             const defaults::Portable& settings);

// The bundle that holds the executable, or none.
[[nodiscard]] std::optional<std::filesystem::path> bundle(const std::filesystem::path& exe,
                                                          const defaults::Portable& settings);

// Where to look for the marker, in order, each with the root it makes portable.
[[nodiscard]] std::vector<std::pair<std::filesystem::path, std::filesystem::path>> marker_places(
    const std::filesystem::path& exe, const defaults::Portable& settings);

// The first base whose variable holds an absolute path, with its non-empty sub pieces added.
[[nodiscard]] std::optional<std::filesystem::path> resolve(std::span<const defaults::DirBase> bases,
                                                           const EnvLookup& env);

}  // namespace dirs
}  // namespace registry
