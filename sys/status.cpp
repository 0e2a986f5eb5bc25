/*
 * Reads file metadata through statx and decides whether a folder compares names byte for byte. The
 * three status functions differ only in the descriptor, name and flags they hand to one helper,
 * which does not follow a final symbolic link and turns a failed call into the system's error. The
 * name check goes by file system type, and a failed call or an unlisted type gives false.
 */
#include "sys/status.hpp"

#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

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
  // Major fills the high 32 bits and minor the low, so 8:1 becomes 0x800000001. This is not the
  // st_dev encoding: compare it only with values built here.
  status.dev = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  status.ino = sx.stx_ino;
  // The kernel sets a mask bit for each field it filled in; a time without its bit stays empty
  // instead of reading as 1970.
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

bool names_exact(int dirfd) {
  struct statfs info {};
  if (retry_on_eintr([&] { return ::fstatfs(dirfd, &info); }) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case BTRFS_SUPER_MAGIC:  // never folds
      return true;
    case EXT4_SUPER_MAGIC:  // fold only in folders marked so, a mark the flags show
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: {
      // The flags are read through a descriptor opened for reading (a path-only one is refused).
      const UniqueFd folder(retry_on_eintr([&] { return ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
      if (!folder) return false;
      int flags = 0;
      if (retry_on_eintr([&] { return ::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags); }) != 0) return false;
      return (static_cast<unsigned>(flags) & FS_CASEFOLD_FL) == 0;
    }
    default:
      return false;
  }
}

}  // namespace sys
