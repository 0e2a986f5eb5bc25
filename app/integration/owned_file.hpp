#pragma once
// Files the application places in the user's share folder carry a marker line. Only a file that
// carries it is ever replaced or removed: a same-named file of the user's or of a package is
// left as it is.

#include <filesystem>
#include <string>
#include <string_view>

#include "sys/io.hpp"

namespace app::integration {

// The marker; each kind of file holds it in a comment of its own syntax.
inline constexpr std::string_view kMarker = "kestrix-app integration file: the application rewrites and removes it";

enum class Presence : std::uint8_t {
  Absent,   // nothing of that name
  Ours,     // a regular file that carries the marker
  Foreign,  // anything else: another file, a link, a folder
};

// Whether `text` holds the marker as a line of its own, after a comment sign.
[[nodiscard]] bool carries_marker(std::string_view text);

[[nodiscard]] sys::IoResult<Presence> presence(const std::filesystem::path& path);

// Replaces the file at once (missing folders are made) and gives it `mode`; the caller has
// made sure nothing foreign stands there.
[[nodiscard]] sys::IoResult<void> write_owned(const std::filesystem::path& path, std::string_view text,
                                              std::filesystem::perms mode);

// Removes the file when it is ours; true when it was removed.
[[nodiscard]] sys::IoResult<bool> remove_owned(const std::filesystem::path& path);

}  // namespace app::integration
