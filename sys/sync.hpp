#pragma once

// Forcing data to the storage device. Each call is repeated while a signal interrupts it, so a
// caller never mistakes an interrupted flush for a finished one.

#include "sys/io.hpp"

#include <filesystem>

namespace sys {

// A written file: its data and its metadata (size, times) reach the device.
[[nodiscard]] IoResult<void> sync_file(int fd);
// One appended journal line: the data and the size that makes it readable; times may lag.
[[nodiscard]] IoResult<void> sync_data(int fd);
// A folder whose entries changed (a rename, a new name): the change itself becomes durable.
[[nodiscard]] IoResult<void> sync_dir(int dirfd);
[[nodiscard]] IoResult<void> sync_dir(const std::filesystem::path& folder);

}  // namespace sys
