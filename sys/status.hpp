#pragma once

// The status of one place, read without following a symbolic link at its end.

#include "sys/io.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sys {

// A point in time as the kernel keeps it: seconds since 1970 (negative before) and nanoseconds.
struct Timestamp {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct Status {
  std::uint32_t mode = 0;  // type and permission bits, as st_mode
  std::uint64_t size = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<Timestamp> mtime;
  std::optional<Timestamp> atime;
  std::optional<Timestamp> btime;  // not every file system keeps a birth time

  [[nodiscard]] bool is_dir() const;
  [[nodiscard]] bool is_regular() const;
  [[nodiscard]] bool is_symlink() const;
  [[nodiscard]] bool same_file(const Status& other) const {
    return dev == other.dev && ino == other.ino;
  }
};

// `name` relative to the folder `dirfd` (AT_FDCWD for the working folder).
[[nodiscard]] IoResult<Status> status_at(int dirfd, const std::string& name);
[[nodiscard]] IoResult<Status> status_of(const std::filesystem::path& path);
// The status of an open descriptor.
[[nodiscard]] IoResult<Status> status_of_fd(int fd);
// Whether the folder `dirfd` tells names apart byte for byte, so that a name differing from every
// name in it in any byte is free. False wherever that is not known for sure: a folder that folds
// case, and file systems that may fold case or normalise names (FAT, NTFS, network and FUSE file
// systems, XFS made case-insensitive).
[[nodiscard]] bool names_exact(int dirfd);

}  // namespace sys
