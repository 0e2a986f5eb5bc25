/*
 * Both functions call flock again after a signal; they differ in whether a lock held elsewhere
 * means waiting or false.
 */
#include "sys/lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace sys {

IoResult<void> lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(last_error());
  }
  return {};
}

IoResult<bool> try_lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail(last_error());
  }
  return true;
}

}  // namespace sys
