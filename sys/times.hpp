#pragma once

// Setting the access and modification times of a place. A time left out stays as it is.
// Linux offers no call that sets a file's birth time, so there is none here.

#include "sys/io.hpp"
#include "sys/status.hpp"

#include <optional>
#include <string>

namespace sys {

struct TimesToSet {
  std::optional<Timestamp> atime;
  std::optional<Timestamp> mtime;
  [[nodiscard]] bool empty() const { return !atime && !mtime; }
};

// Through an open descriptor.
[[nodiscard]] IoResult<void> set_times(int fd, const TimesToSet& times);
// `name` in the folder `dirfd`; a symbolic link there gets the times itself, never its target.
[[nodiscard]] IoResult<void> set_times_at(int dirfd, const std::string& name,
                                          const TimesToSet& times);

}  // namespace sys
