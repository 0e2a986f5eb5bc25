/*
 * Tells the application's files from foreign ones by looking for the marker line: `remove_owned`
 * asks `presence`, which reads a regular file and asks `carries_marker`, while `write_owned` makes
 * no such check itself.
 */
#include "app/integration/owned_file.hpp"

#include "sys/whole_file.hpp"

namespace app::integration {

bool carries_marker(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // "# marker" in desktop files and scripts, "<!-- marker -->" in XML.
    if (line.starts_with("# ")) line.remove_prefix(2);
    else if (line.starts_with("<!-- ") && line.ends_with(" -->")) line = line.substr(5, line.size() - 9);
    if (line == kMarker) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

sys::IoResult<Presence> presence(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // Tested before the error, since a missing file can set the error code too, and here that is an
  // answer and not a failure.
  if (status.type() == std::filesystem::file_type::not_found) return Presence::Absent;
  if (error) return tl::unexpected(error);
  // `symlink_status` does not follow links, so a link to a marked file counts as foreign.
  if (status.type() != std::filesystem::file_type::regular) return Presence::Foreign;
  auto text = sys::read_whole_file(path);
  if (!text) return tl::unexpected(text.error());
  return carries_marker(*text) ? Presence::Ours : Presence::Foreign;
}

sys::IoResult<void> write_owned(const std::filesystem::path& path, std::string_view text,
                                std::filesystem::perms mode) {
  if (auto written = sys::write_atomic(path, text); !written) return written;
  // If setting the mode fails, the new text is already in place and the caller still gets an
  // error.
  std::error_code error;
  std::filesystem::permissions(path, mode, std::filesystem::perm_options::replace, error);
  if (error) return tl::unexpected(error);
  return {};
}

sys::IoResult<bool> remove_owned(const std::filesystem::path& path) {
  auto found = presence(path);
  if (!found) return tl::unexpected(found.error());
  if (*found != Presence::Ours) return false;
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return tl::unexpected(error);
  return true;
}

}  // namespace app::integration
