#include "sys/unique_fd.hpp"

#include <unistd.h>

namespace sys {

void UniqueFd::reset(int fd) {
  // Retrying close after EINTR could close a descriptor another thread has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace sys
