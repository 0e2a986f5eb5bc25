/*
 * Tries a rename first and falls back to a copy only when the two names lie on different file
 * systems. The copy is made complete and durable before the old name goes, so an interruption in
 * between leaves the source in place.
 */
#include "sys/move.hpp"

#include "sys/sync.hpp"
#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace sys {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr mode_t kCopyMode = 0600;  // until the copy is complete and takes the source's bits

IoResult<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than asked: if 40000 of 65536 go out, the loop comes back for
    // the other 25536.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

IoResult<void> copy_then_remove(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd source(retry_on_eintr([&] { return ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
  // With O_NOFOLLOW a symbolic link at `from` fails with ELOOP; it is reported like other files
  // that are not regular.
  if (!source) return fail(errno == ELOOP ? error_of(EXDEV) : last_error());
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return fail(last_error());
  if (!S_ISREG(info.st_mode)) return fail(error_of(EXDEV));
  // O_EXCL makes an existing target fail here, so the unlink further down is reached only once
  // this call has created the file.
  UniqueFd target(retry_on_eintr(
      [&] { return ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode); }));
  if (!target) return fail(last_error());
  auto copied = copy_contents(source.get(), target.get());
  // The mask drops the file type bits: 0100644 becomes 0644.
  if (copied && ::fchmod(target.get(), info.st_mode & 07777) != 0) copied = fail(last_error());
  if (copied) copied = sync_file(target.get());
  // The new name needs its directory synced too; a bare name such as "a.txt" has an empty parent,
  // hence ".".
  if (copied) copied = sync_dir(to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path());
  if (!copied) {
    ::unlink(to.c_str());
    return copied;
  }
  if (::unlink(from.c_str()) != 0) return fail(last_error());
  return {};
}

}  // namespace

IoResult<void> copy_contents(int from, int to) {
  std::array<char, kCopyChunk> buffer{};
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) return {};
    auto written = write_all(to, buffer.data(), static_cast<std::size_t>(n));
    if (!written) return written;
  }
}

IoResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return fail(last_error());
  return {};
}

IoResult<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto renamed = rename_noreplace(from, to);
  if (renamed || renamed.error() != std::errc::cross_device_link) return renamed;
  return copy_then_remove(from, to);
}

}  // namespace sys
