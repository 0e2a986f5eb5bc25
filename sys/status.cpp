#include "sys/status.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace sys {
namespace {

Timestamp from_statx(const struct statx_timestamp& t) { return {t.tv_sec, t.tv_nsec}; }

IoResult<Status> statx_of(int dirfd, const char* name, int flags) {
  struct statx sx;
  std::memset(&sx, 0, sizeof sx);
  const unsigned wanted = STATX_BASIC_STATS | STATX_BTIME;
  if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, wanted, &sx) != 0)
    return fail(last_error());
  Status status;
  status.mode = sx.stx_mode;
  status.size = sx.stx_size;
  status.dev = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  status.ino = sx.stx_ino;
  if (sx.stx_mask & STATX_MTIME) status.mtime = from_statx(sx.stx_mtime);
  if (sx.stx_mask & STATX_ATIME) status.atime = from_statx(sx.stx_atime);
  if (sx.stx_mask & STATX_BTIME) status.btime = from_statx(sx.stx_btime);
  return status;
}

}  // namespace

bool Status::is_dir() const { return S_ISDIR(mode); }
bool Status::is_regular() const { return S_ISREG(mode); }
bool Status::is_symlink() const { return S_ISLNK(mode); }

IoResult<Status> status_at(int dirfd, const std::string& name) {
  return statx_of(dirfd, name.c_str(), 0);
}

IoResult<Status> status_of(const std::filesystem::path& path) {
  return statx_of(AT_FDCWD, path.c_str(), 0);
}

IoResult<Status> status_of_fd(int fd) { return statx_of(fd, "", AT_EMPTY_PATH); }

}  // namespace sys
