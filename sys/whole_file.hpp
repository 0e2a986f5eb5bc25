#pragma once

// Small files read and replaced as a whole. A replacement goes to a private temporary file
// beside the file, reaches the disk, and is renamed over the old one, so a crash leaves either
// the old or the new file, never a mix and never an empty one. Several writers may replace the
// same file at once (the window and a headless update both save the application state): each
// writes its own temporary, so a reader always finds one writer's whole text.

#include "sys/io.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sys {

// The most a settings, state or plan file may hold: far beyond any real one, and a mistaken
// path (a device, a huge file) ends at once instead of filling the memory.
inline constexpr std::uint64_t kWholeFileMax = 16U << 20U;

// What `read_whole_file` says of a place that is not a regular file (a device, a FIFO, a
// socket): such a place may never end or never answer.
[[nodiscard]] std::error_code not_regular_file();

// Reads `fd` to its end, handing each piece to `take`; more than `max` bytes in all gives EFBIG
// at once. The buffer the pieces pass through is wiped before the return, so secrets may go
// this way.
[[nodiscard]] IoResult<void> read_limited(int fd, std::uint64_t max,
                                          const std::function<void(std::string_view)>& take);

// Every byte of the file. Only a regular file is read (a link to one is followed): a folder
// gives EISDIR, any other kind `not_regular_file()`; one of more than `max` bytes gives EFBIG
// without being read; any other unreadable place gives the system's error.
[[nodiscard]] IoResult<std::string> read_whole_file(const std::filesystem::path& path,
                                                    std::uint64_t max = kWholeFileMax);

// The temporary one writer uses for `path`: beside it, hidden, named after the file, the
// writer's process id and a random nonce, ending in ".tmp"
// ("/cfg/.app.toml.4711.00000000deadbeef.tmp"). A long file name is cut so that the temporary
// name stays within the system's limit of 255 bytes.
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& path, std::int64_t pid,
                                                   std::uint64_t nonce);

// The rename step, replaceable so that tests can make it fail.
using RenameFn = int (*)(const char* from, const char* to);

// Missing folders are created 0700; a temporary of this writer's own (`temporary_path` with
// this process and a fresh random nonce) is created exclusively (never through a symbolic link)
// with mode 0600, written, flushed, renamed over `path`, and the folder flushed. Temporaries of
// other writers are never touched. The error is the first failing call's; after a failure the
// temporary is removed and `path` keeps its former content.
[[nodiscard]] IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                          RenameFn rename_fn = nullptr);

}  // namespace sys
