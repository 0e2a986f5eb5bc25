/*
 * Flushes go through checked_call, which turns a nonzero result into the errno-based error, while
 * the writeback hints drop their result because no caller may rely on them. The two file system
 * queries classify by the statfs magic number and answer false when it is unlisted or can't be
 * read.
 */
#include "sys/sync.hpp"

#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <limits>

namespace sys {
namespace {

template <class Call>
IoResult<void> checked_call(Call&& call) {
  if (retry_on_eintr(call) != 0) return fail(last_error());
  return {};
}

}  // namespace

IoResult<void> sync_file(int fd) {
  return checked_call([fd] { return ::fsync(fd); });
}

IoResult<void> sync_data(int fd) {
  return checked_call([fd] { return ::fdatasync(fd); });
}

IoResult<void> sync_file_system(int fd) {
  return checked_call([fd] { return ::syncfs(fd); });
}

bool file_system_sync_reaches_device(int fd) {
  struct statfs info {};
  if (retry_on_eintr([&] { return ::fstatfs(fd, &info); }) != 0) return false;
  // The magic is compared unsigned because some, such as btrfs's, have the top bit of 32 set and
  // would be negative in a signed 32-bit field.
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

bool file_system_in_memory(int fd) {
  struct statfs info {};
  if (retry_on_eintr([&] { return ::fstatfs(fd, &info); }) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return true;
    default:
      return false;
  }
}

void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

void start_writeback(int fd, std::uint64_t offset, std::uint64_t len) {
  // The kernel reads a length of 0 as "through the end of the file", so an empty piece must return
  // here or it would start writing everything from offset on.
  if (len == 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off64_t>::max()) ||
      len > static_cast<std::uint64_t>(std::numeric_limits<off64_t>::max())) {
    return;
  }
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(len), SYNC_FILE_RANGE_WRITE);
}

IoResult<void> sync_dir(int dirfd) {
  return checked_call([dirfd] { return ::fsync(dirfd); });
}

IoResult<void> sync_dir(const std::filesystem::path& folder) {
  // The descriptor lives just for this call: it is closed on return, after the flush has finished.
  UniqueFd fd(retry_on_eintr(
      [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return fail(last_error());
  return sync_dir(fd.get());
}

}  // namespace sys
