// The desktop entry, the own archive type and their icons of a system install, written by the integration's
// own code for the installed program (cmake/KxInstall.cmake runs it at install time):
//
//   kx-desktop-files <share folder> <installed kestrix-app>
//
// The files go below the share folder as the per-user integration lays them out, without the
// line that marks the per-user copies as the application's to rewrite: the package manager owns
// these. No database is refreshed here; the system's packaging does that.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/integration/desktop_entry.hpp"
#include "app/integration/owned_file.hpp"
#include "sys/whole_file.hpp"

namespace {

namespace fs = std::filesystem;

// The text without its lines that hold the per-user marker.
std::string without_marker(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.find(app::integration::kMarker) == std::string_view::npos) {
      kept += line;
      kept += '\n';
    }
    at = end + 1;
  }
  return kept;
}

int write(const fs::path& path, std::string_view text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", path.parent_path().c_str(), error.message().c_str());
    return 1;
  }
  if (auto written = sys::write_atomic(path, without_marker(text)); !written) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().message().c_str());
    return 1;
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kx-desktop-files <share folder> <installed kestrix-app>\n");
    return 2;
  }
  const fs::path share = argv[1];
  const fs::path executable = argv[2];
  auto registry = registry::Registry::load(std::nullopt);
  if (!registry) {
    std::fprintf(stderr, "%s\n", registry.error().display().c_str());
    return 1;
  }
  const app::integration::Translations translations(*registry);
  auto entry = app::integration::desktop_entry(*registry, translations, executable);
  if (!entry) {
    std::fprintf(stderr, "%s: %s\n", executable.c_str(), entry.error().detail.c_str());
    return 1;
  }
  if (write(app::integration::desktop_entry_path(share), *entry) != 0) return 1;
  if (write(app::integration::mime_package_path(share), app::integration::mime_package(*registry, translations)) != 0)
    return 1;
  for (const auto& icon : app::integration::icon_files(*registry, share)) {
    if (write(icon.path, icon.text) != 0) return 1;
  }
  return 0;
}
