#pragma once

// Small files read and replaced as a whole. A replacement goes to a private temporary file
// beside the file, reaches the disk, and is renamed over the old one, so a crash leaves either
// the old or the new file, never a mix and never an empty one.

#include "sys/io.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

// Every byte of the file; a folder or any other unreadable place gives the system's error.
[[nodiscard]] IoResult<std::string> read_whole_file(const std::filesystem::path& path);

// The temporary name: the extension replaced by "tmp" (appended to a name without one, and to
// a name whose extension is already "tmp").
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& path);

// The rename step, replaceable so that tests can make it fail.
using RenameFn = int (*)(const char* from, const char* to);

// Missing folders are created 0700; a stale temporary is removed and a fresh one created
// exclusively (never through a symbolic link) with mode 0600, written, flushed, renamed over
// `path`, and the folder flushed. The error is the first failing call's. After a failure the
// temporary may remain, and `path` keeps its former content.
[[nodiscard]] IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                          RenameFn rename_fn = nullptr);

}  // namespace sys
