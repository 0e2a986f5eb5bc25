#pragma once

// Moving one file to a new name that must be free. Within a file system this is one rename
// that never replaces anything; across file systems the file is copied to the new name
// (created new, forced to the device, its permission bits kept) and the old name removed.

#include "sys/io.hpp"

#include <filesystem>

namespace sys {

// EEXIST when anything stands at `to`. A copy that fails part-way is removed again, leaving
// `from` where it was. Only regular files are copied; anything else gives EXDEV unchanged.
[[nodiscard]] IoResult<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies what is left to read of `from` to `to`.
[[nodiscard]] IoResult<void> copy_contents(int from, int to);

// The one rename: renameat2 with RENAME_NOREPLACE.
[[nodiscard]] IoResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace sys
