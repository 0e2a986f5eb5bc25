/*
 * Answers the probe's questions from the real system: stat, head and list make POSIX calls, while
 * the password, id and format questions go to the core together with the stored registry. The
 * three POSIX methods look at the path afresh on each call, so two answers about one path can
 * differ if it changes in between. Failure is an empty optional, except in list, which returns the
 * system's error text.
 */
#include "app/probe/system.hpp"

#include "core-ops/foreign.hpp"
#include "core-ops/open.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace app::probe {
namespace {

std::string error_text(int error) { return sys::error_of(error).message(); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace

std::optional<Stat> System::stat(const std::filesystem::path& path) const {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  const bool regular = S_ISREG(status.st_mode);
  // st_size is dropped for anything but a regular file: a folder that the system gives 4096 bytes
  // reports 0.
  return Stat{regular, S_ISDIR(status.st_mode), regular ? static_cast<std::uint64_t>(status.st_size) : 0};
}

bool System::needs_password(const std::filesystem::path& path) const {
  return core_ops::open::needs_password(path, registry_);
}

std::optional<ArchiveId> System::archive_id(const std::filesystem::path& path) const {
  return core_ops::open::archive_id(path, registry_);
}

std::optional<std::string> System::foreign_format(const std::filesystem::path& path) const {
  return core_ops::foreign::format_of(path, registry_);
}

std::optional<std::vector<std::uint8_t>> System::head(const std::filesystem::path& path, std::size_t n) const {
  // Without blocking: a FIFO or a device put where a file was expected is refused, not waited on.
  const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat status {};
  // Asked of the open descriptor, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> bytes(n);
  std::size_t got = 0;
  // One read may return less than asked. For a 20-byte file and n = 32 the first read can give 20,
  // the next asks for 12 and gets 0, and the buffer shrinks to 20.
  while (got < n) {
    const ssize_t read = sys::retry_on_eintr([&] { return ::read(fd.get(), bytes.data() + got, n - got); });
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  return bytes;
}

Listing System::list(const std::filesystem::path& folder) const {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return sys::fail(error_text(errno));
  OpenDir dir(::fdopendir(fd));
  if (!dir) {
    // Kept before close, which may overwrite errno. The descriptor is closed by hand because
    // fdopendir takes it over only on success.
    const int error = errno;
    ::close(fd);
    return sys::fail(error_text(error));
  }
  // Borrowed from the stream; closedir closes it, so it must not be closed here.
  const int dir_fd = ::dirfd(dir.get());
  std::vector<picker::Item> rows;
  // An entry that cannot be read ends the enumeration quietly: what was read is shown.
  while (const dirent* entry = ::readdir(dir.get())) {
    if (auto row = picker::item_of({dir_fd, folder, entry->d_name})) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace app::probe
