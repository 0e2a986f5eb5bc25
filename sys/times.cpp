/*
 * Both setters turn the optional times into the two-element array the kernel takes, access time
 * first, and report errno on failure.
 */
#include "sys/times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

namespace sys {
namespace {

struct timespec to_timespec(const std::optional<Timestamp>& time) {
  struct timespec ts {};
  if (!time) {
    // UTIME_OMIT in tv_nsec makes the kernel keep this time and ignore tv_sec; a zeroed timespec
    // would set it to 1970 instead.
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  ts.tv_sec = static_cast<time_t>(time->sec);
  ts.tv_nsec = static_cast<long>(time->nsec);
  return ts;
}

std::array<struct timespec, 2> to_pair(const TimesToSet& times) {
  return {to_timespec(times.atime), to_timespec(times.mtime)};
}

}  // namespace

IoResult<void> set_times(int fd, const TimesToSet& times) {
  const auto pair = to_pair(times);
  if (::futimens(fd, pair.data()) != 0) return fail(last_error());
  return {};
}

IoResult<void> set_times_at(int dirfd, const std::string& name, const TimesToSet& times) {
  const auto pair = to_pair(times);
  if (::utimensat(dirfd, name.c_str(), pair.data(), AT_SYMLINK_NOFOLLOW) != 0)
    return fail(last_error());
  return {};
}

}  // namespace sys
