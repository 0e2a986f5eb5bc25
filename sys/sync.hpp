#pragma once

// Forcing data to the storage device. Each call is repeated while a signal interrupts it, so a
// caller never mistakes an interrupted flush for a finished one.

#include "sys/io.hpp"

#include <cstdint>
#include <filesystem>

namespace sys {

// A written file: its data and its metadata (size, times) reach the device.
[[nodiscard]] IoResult<void> sync_file(int fd);
// One appended journal line: the data and the size that makes it readable; times may lag.
[[nodiscard]] IoResult<void> sync_data(int fd);
// Every file of the file system holding `fd`, with their metadata: one flush for a batch of
// small files, where flushing each alone would cost a journal commit and a device flush apiece.
// A failure may come from any file of that file system, not only from the caller's.
[[nodiscard]] IoResult<void> sync_file_system(int fd);
// Whether sync_file_system on the file system holding `fd` is known to reach the device for
// every file, as fsync would: true for the local file systems that write their own blocks;
// false for the others (a FUSE or network file system may only pass its pages on).
[[nodiscard]] bool file_system_sync_reaches_device(int fd);
// Whether the file system holding `fd` lives in memory only (tmpfs, ramfs): what it holds is
// gone after a restart of the system, so no flush can make a change to it outlive a crash.
[[nodiscard]] bool file_system_in_memory(int fd);
// Starts writing the file's data to the device without waiting, so that a later flush finds
// little left to do. Only a hint: a file system without it loses nothing.
void start_writeback(int fd);
// The same for the bytes [offset, offset + len) alone: a file written piece by piece hints each
// piece as it lands, so the device works while the rest is still being made.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t len);
// A folder whose entries changed (a rename, a new name): the change itself becomes durable.
[[nodiscard]] IoResult<void> sync_dir(int dirfd);
[[nodiscard]] IoResult<void> sync_dir(const std::filesystem::path& folder);

}  // namespace sys
