#include "sys/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "sys/io.hpp"
#include "sys/sync.hpp"
#include "sys/unique_fd.hpp"

namespace sys {
namespace {

using Step = IoResult<void>;

Step create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return {};
  if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_error());
  return {};
}

Step write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return fail(last_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

IoResult<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return fail(last_error());
  std::string text;
  char buffer[16384];
  while (true) {
    const auto got = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got < 0) return fail(last_error());
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  auto out = path;
  // A file that already carries the extension would be its own temporary, and removing a stale
  // temporary would then remove the very file being replaced.
  if (out.extension() == ".tmp") return out += ".tmp";
  return out.replace_extension("tmp");
}

IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                            RenameFn rename_fn) {
  const auto folder = path.parent_path();
  if (auto made = create_folders(folder); !made) return made;
  const auto temporary = temporary_path(path);
  // A temporary left by an interrupted run is ours to discard; creating the new one exclusively
  // then guarantees that nobody else's file or link is written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return fail(last_error());
  UniqueFd fd(retry_on_eintr([&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!fd) return fail(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (auto synced = sync_file(fd.get()); !synced) return synced;
  if (::close(fd.release()) != 0) return fail(last_error());
  if ((rename_fn ? rename_fn : &std::rename)(temporary.c_str(), path.c_str()) != 0)
    return fail(last_error());
  return sync_dir(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace sys
