#pragma once

// Replacing a saved-password file as a whole: the new text goes to a private temporary file
// beside it, reaches the disk, and is renamed over the old one, so a crash leaves either the old
// or the new file, never a mix.

#include <filesystem>
#include <string_view>

#include "core-keys/error.hpp"
#include "sys/result.hpp"

namespace core_keys {

// The temporary name: the extension replaced by "tmp" (appended to a name without one).
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& path);

// The rename step, replaceable so that tests can make it fail.
using RenameFn = int (*)(const char* from, const char* to);

// Missing folders are created 0700; a stale temporary is removed and a fresh one created
// exclusively (never through a symbolic link) with mode 0600, written, flushed, renamed over
// `path`, and the folder flushed. Errors: `File` "{path}: {system text}". After a failure the
// temporary may remain, and `path` keeps its former content.
sys::Result<void, KeysError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                          RenameFn rename_fn = nullptr);

}  // namespace core_keys
