/*
 * Chooses between the per-user system folders and one folder beside the program, and builds the
 * paths for either. Layout::detect asks the machine for the executable and hands it to detect_at,
 * which tries the places from marker_places in order; these depend on bundle_of, which tells
 * whether the program sits inside an application bundle. Layout::base later answers from the
 * stored portable folder or lets resolve walk the environment-based list. The file system is
 * touched just to test for the marker file, and no folder is created here.
 */
#include "registry/dirs.hpp"

#include <system_error>

namespace registry::dirs {
namespace {

// The non-empty "/"-separated pieces of a text.
std::vector<std::string_view> pieces(std::string_view text) {
  // The pieces are views into `text`, so they must not outlive its characters.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    // A missing slash counts as one at the end, which carries start past size() and ends the loop;
    // "/.local//state/" gives ".local" and "state".
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool is_marker_file(const std::filesystem::path& path) {
  // The error_code overload does not throw for a missing or unreadable path; such a path counts as
  // no marker.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);  // follows symbolic links
}

}  // namespace

std::string marker_name(std::string_view marker_ext, std::string_view cli_name) {
  return std::string(cli_name) + "." + std::string(marker_ext);
}

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& dir,
                                               const defaults::Portable& settings) {
  const std::vector<std::string_view> inside = pieces(settings.bundle_exe_dir);
  std::filesystem::path folder = dir;
  // Compares from the innermost folder outwards: for "Contents/MacOS", /Apps/X.app/Contents/MacOS
  // must end in MacOS, then Contents, which leaves /Apps/X.app.
  for (auto piece = inside.rbegin(); piece != inside.rend(); ++piece) {
    if (!folder.has_filename() || !folder.has_parent_path() || folder.parent_path() == folder)
      return std::nullopt;
    if (folder.filename().native() != *piece) return std::nullopt;
    folder = folder.parent_path();
  }
  // "X.app" has the extension ".app"; a bare ".app" has none.
  if (folder.extension().native() != "." + settings.bundle_ext) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> bundle(const std::filesystem::path& exe,
                                            const defaults::Portable& settings) {
  if (!exe.has_parent_path()) return std::nullopt;
  return bundle_of(exe.parent_path(), settings);
}

std::vector<std::pair<std::filesystem::path, std::filesystem::path>> marker_places(
    const std::filesystem::path& exe, const defaults::Portable& settings) {
  if (!exe.has_parent_path()) return {};
  const std::filesystem::path dir = exe.parent_path();
  if (const auto found = bundle_of(dir, settings); found && found->has_parent_path()) {
    const std::filesystem::path outer = found->parent_path();
    // Both places name the outer folder as root, so the data lands beside the bundle even when the
    // marker lies inside it.
    return {{outer, outer}, {dir, outer}};
  }
  return {{dir, dir}};
}

Layout Layout::detect(const Machine& machine, const defaults::Portable& settings,
                      std::string_view cli_name) {
  const auto exe = machine.executable();
  if (!exe) return Layout{};
  return detect_at(*exe, settings, cli_name);
}

Layout Layout::detect_at(const std::filesystem::path& exe, const defaults::Portable& settings,
                         std::string_view cli_name) {
  const std::string name = marker_name(settings.marker_ext, cli_name);
  for (const auto& [folder, root] : marker_places(exe, settings)) {
    if (is_marker_file(folder / name)) return Layout{Portable{root, root / settings.data_dir}};
  }
  return Layout{};
}

std::optional<std::filesystem::path> resolve(std::span<const defaults::DirBase> bases,
                                             const EnvLookup& env) {
  for (const defaults::DirBase& base : bases) {
    const std::optional<std::string> value = env(base.env);
    if (!value || value->empty() || value->front() != '/') continue;
    std::filesystem::path path = *value;
    // Appended piece by piece because /= with a text that starts with "/" would replace the whole
    // path.
    for (const std::string_view piece : pieces(base.sub)) path /= piece;
    return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> Layout::base(DirKind kind, const defaults::SystemTable& system,
                                                  std::string_view product,
                                                  const EnvLookup& env) const {
  if (portable) return portable->state_dir;
  const std::span<const defaults::DirBase> bases = kind == DirKind::Log    ? system.log_base
                                                   : kind == DirKind::Data ? system.data_base
                                                                           : system.config_base;
  auto found = resolve(bases, env);
  if (!found) return std::nullopt;
  return *found / product;
}

}  // namespace registry::dirs
