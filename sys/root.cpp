#include "sys/root.hpp"

#include "sys/sync.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace sys {
namespace {

constexpr std::uint64_t kConfined = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
// What the walk refuses component by component, refused by the kernel in one lookup.
constexpr std::uint64_t kConfinedNoLinks = kConfined | RESOLVE_NO_SYMLINKS;
// Well below PATH_MAX, so that every piece handed to the kernel fits.
constexpr std::size_t kKernelPieceMax = 2048;

long openat2_call(int dirfd, const char* path, std::uint64_t flags, std::uint64_t resolve = kConfined) {
  struct open_how how {};
  how.flags = flags;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

// A lexical check every path passes before the kernel sees it, whichever lookup is used.
IoResult<void> check_relative(std::string_view rel) {
  if (rel.empty()) return fail(error_of(EINVAL));
  if (rel.find('\0') != std::string_view::npos) return fail(error_of(EINVAL));
  if (rel.front() == '/') return fail(error_of(EXDEV));
  std::size_t start = 0;
  while (start <= rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    const std::string_view component = rel.substr(start, end - start);
    if (component == "..") return fail(error_of(EXDEV));
    if (component.empty() || component == ".") return fail(error_of(EINVAL));
    start = end + 1;
  }
  return {};
}

IoResult<void> ok_or_error(int rc) {
  if (rc != 0) return fail(last_error());
  return {};
}

bool openable_kind(const Status& status) { return status.is_regular() || status.is_dir(); }

// The end of the next piece of `text` from `start`: all of it when it fits a piece, else the
// last "/" that keeps the piece short enough. One component longer than a piece cannot exist
// on disk; it goes whole, for the kernel to refuse.
std::size_t piece_end(std::string_view text, std::size_t start) {
  if (text.size() - start < kKernelPieceMax) return text.size();
  const std::size_t slash = text.rfind('/', start + kKernelPieceMax);
  return slash == std::string_view::npos || slash <= start ? text.size() : slash;
}

// A folder named by a path of any length, links followed as open(2) follows them: a path the
// kernel refuses whole (PATH_MAX bytes or more) is opened piece by piece, each piece from the
// folder the previous one reached.
IoResult<UniqueFd> open_path_folder(const std::string& path) {
  UniqueFd current;
  int at = AT_FDCWD;
  std::size_t start = 0;
  do {
    const std::size_t end = piece_end(path, start);
    const std::string piece = path.substr(start, end - start);
    UniqueFd next(retry_on_eintr([&] { return ::openat(at, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!next) return fail(last_error());
    current = std::move(next);
    at = current.get();
    start = end + 1;
  } while (start < path.size());
  return current;
}

}  // namespace

IoResult<Root> Root::open(const std::filesystem::path& folder) {
  auto root = open(folder, Resolver::Kernel);
  if (root && !root->kernel_lookup_) root->resolver_ = Resolver::Walk;
  return root;
}

IoResult<Root> Root::open(const std::filesystem::path& folder, Resolver resolver) {
  // O_PATH: a target folder its user may write to but not list still serves as a root.
  auto dir = open_path_folder(folder.native());
  if (!dir) return fail(dir.error());
  // A kernel without openat2 answers ENOSYS, a seccomp filter usually EPERM or ENOSYS:
  // whatever the reason, a refused probe means the walk, one component at a time.
  const UniqueFd probe(static_cast<int>(openat2_call(dir->get(), ".", O_PATH | O_CLOEXEC)));
  return Root(std::move(*dir), resolver, static_cast<bool>(probe));
}

IoResult<UniqueFd> Root::open_folder(std::string_view rel) const {
  if (resolver_ == Resolver::Kernel) return open_folder_by_kernel(std::string(rel), kConfined);
  if (resolver_ == Resolver::Walk && kernel_lookup_) return open_folder_by_kernel(std::string(rel), kConfinedNoLinks);
  return open_folder_by_walk(rel);
}

IoResult<Root> Root::with_resolver(Resolver resolver) const {
  UniqueFd copy(::fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return fail(last_error());
  return Root(std::move(copy), resolver, kernel_lookup_);
}

IoResult<Root> Root::folder(std::string_view rel) const {
  if (rel.empty()) return with_resolver(resolver_);
  if (auto checked = check_relative(rel); !checked) return fail(checked.error());
  auto opened = open_folder(rel);
  if (!opened) return fail(opened.error());
  return Root(std::move(*opened), resolver_, kernel_lookup_);
}

IoResult<UniqueFd> Root::open_folder_by_kernel(const std::string& rel, std::uint64_t resolve) const {
  // The kernel refuses a path of PATH_MAX bytes or more, yet a deep tree of long names stays
  // well inside the depth limit: such a path is resolved piece by piece, each piece beneath
  // the folder the previous one reached. That is stricter than one lookup (a link may not
  // climb above its piece's start), never looser.
  UniqueFd current;
  int at = dir_.get();
  std::size_t start = 0;
  while (start < rel.size()) {
    const std::size_t end = piece_end(rel, start);
    const std::string piece = rel.substr(start, end - start);
    for (;;) {
      const long fd = openat2_call(at, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, resolve);
      if (fd >= 0) {
        current = UniqueFd(static_cast<int>(fd));
        break;
      }
      // EAGAIN: a rename elsewhere raced the confined lookup; the kernel asks to try again.
      if (errno != EINTR && errno != EAGAIN) return fail(last_error());
    }
    at = current.get();
    start = end + 1;
  }
  return current;
}

IoResult<UniqueFd> Root::open_folder_by_walk(std::string_view rel) const {
  UniqueFd current;
  int at = dir_.get();
  std::size_t start = 0;
  while (start < rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    const std::string component(rel.substr(start, end - start));
    // O_NOFOLLOW with O_PATH opens a link itself, which O_DIRECTORY then refuses (ENOTDIR);
    // the status check turns that into the ELOOP every other link refusal gives.
    UniqueFd next(retry_on_eintr([&] {
      return ::openat(at, component.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    }));
    if (!next) {
      const auto error = last_error();
      auto status = status_at(at, component);
      if (status && status->is_symlink()) return fail(error_of(ELOOP));
      return fail(error);
    }
    current = std::move(next);
    at = current.get();
    start = end + 1;
  }
  return current;
}

IoResult<Root::Parent> Root::parent_of(std::string_view rel) const {
  if (auto checked = check_relative(rel); !checked) return fail(checked.error());
  Parent parent;
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) {
    parent.fd = dir_.get();
    parent.leaf = std::string(rel);
    return parent;
  }
  auto folder = open_folder(rel.substr(0, slash));
  if (!folder) return fail(folder.error());
  parent.owned = std::move(*folder);
  parent.fd = parent.owned.get();
  parent.leaf = std::string(rel.substr(slash + 1));
  return parent;
}

IoResult<Status> Root::stat(std::string_view rel) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  return status_at(parent->fd, parent->leaf);
}

IoResult<UniqueFd> Root::create_file(std::string_view rel, mode_t mode) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  UniqueFd fd(retry_on_eintr([&] {
    return ::openat(parent->fd, parent->leaf.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  }));
  if (!fd) return fail(last_error());
  return fd;
}

IoResult<void> Root::make_dir(std::string_view rel, mode_t mode) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  return ok_or_error(::mkdirat(parent->fd, parent->leaf.c_str(), mode));
}

IoResult<UniqueFd> Root::open_existing(std::string_view rel) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  // Look before opening: opening a FIFO or a device can block or have effects of its own.
  auto before = status_at(parent->fd, parent->leaf);
  if (!before) return fail(before.error());
  if (before->is_symlink()) return fail(error_of(ELOOP));
  if (!openable_kind(*before)) return fail(error_of(EPERM));
  const int kind = before->is_dir() ? O_DIRECTORY : 0;
  UniqueFd fd(retry_on_eintr([&] {
    return ::openat(parent->fd, parent->leaf.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | kind);
  }));
  if (!fd) return fail(last_error());
  // Something else may have been swapped in between the look and the open.
  auto after = status_of_fd(fd.get());
  if (!after) return fail(after.error());
  if (!after->same_file(*before) || !openable_kind(*after)) return fail(error_of(EPERM));
  return fd;
}

IoResult<UniqueFd> Root::open_dir(std::string_view rel) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  UniqueFd fd(retry_on_eintr([&] {
    return ::openat(parent->fd, parent->leaf.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }));
  if (!fd) return fail(last_error());
  return fd;
}

IoResult<void> Root::remove_file(std::string_view rel) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  return ok_or_error(::unlinkat(parent->fd, parent->leaf.c_str(), 0));
}

IoResult<void> Root::remove_dir(std::string_view rel) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  return ok_or_error(::unlinkat(parent->fd, parent->leaf.c_str(), AT_REMOVEDIR));
}

IoResult<void> Root::rename(std::string_view from, const Root& to_root, std::string_view to) const {
  auto source = parent_of(from);
  if (!source) return fail(source.error());
  auto target = to_root.parent_of(to);
  if (!target) return fail(target.error());
  return ok_or_error(::renameat2(source->fd, source->leaf.c_str(), target->fd,
                                 target->leaf.c_str(), RENAME_NOREPLACE));
}

IoResult<void> Root::hard_link(std::string_view existing, std::string_view link) const {
  auto source = parent_of(existing);
  if (!source) return fail(source.error());
  auto target = parent_of(link);
  if (!target) return fail(target.error());
  return ok_or_error(
      ::linkat(source->fd, source->leaf.c_str(), target->fd, target->leaf.c_str(), 0));
}

IoResult<void> Root::symlink(std::string_view target, std::string_view link) const {
  if (target.starts_with('/')) return fail(error_of(EXDEV));
  if (target.empty() || target.find('\0') != std::string_view::npos)
    return fail(error_of(EINVAL));
  auto parent = parent_of(link);
  if (!parent) return fail(parent.error());
  const std::string text(target);
  return ok_or_error(::symlinkat(text.c_str(), parent->fd, parent->leaf.c_str()));
}

IoResult<void> Root::set_times(std::string_view rel, const TimesToSet& times) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  return set_times_at(parent->fd, parent->leaf, times);
}

IoResult<void> Root::set_mode(std::string_view rel, mode_t mode) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  return ok_or_error(::fchmodat(parent->fd, parent->leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW));
}

IoResult<void> Root::sync_parent(std::string_view rel) const {
  auto parent = parent_of(rel);
  if (!parent) return fail(parent.error());
  // Lookups hold O_PATH descriptors, which cannot be synced; open the same folder for reading.
  UniqueFd readable(retry_on_eintr(
      [&] { return ::openat(parent->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!readable) return fail(last_error());
  return sync_dir(readable.get());
}

}  // namespace sys
