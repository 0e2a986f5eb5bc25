#include "core-ops/create/source.hpp"

#include "sys/root.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace core_ops::create {

sys::Result<Reach, std::error_code> reach(const std::vector<Item>& items, std::size_t index) {
  const Item& item = items[index];
  if (item.path.native().size() < PATH_MAX) return Reach{std::nullopt, item.path};
  // The source the item was found under, and the way down from it.
  std::size_t top = index;
  while (items[top].parent) top = *items[top].parent;
  const std::string& base = items[top].path.native();
  const std::string& full = item.path.native();
  if (top == index || full.size() <= base.size() + 1 || full.compare(0, base.size(), base) != 0) {
    return sys::fail(sys::error_of(ENAMETOOLONG));
  }
  const std::string rel = full.substr(base.size() + 1);
  const auto slash = rel.rfind('/');
  const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
  auto root = sys::Root::open(items[top].path, sys::Root::Resolver::Walk);
  if (!root) return sys::fail(root.error());
  sys::UniqueFd folder;
  if (slash == std::string::npos) {
    folder = sys::UniqueFd(::fcntl(root->fd(), F_DUPFD_CLOEXEC, 0));
    if (!folder) return sys::fail(sys::last_error());
  } else {
    auto opened = root->open_existing(rel.substr(0, slash));
    if (!opened) return sys::fail(opened.error());
    folder = std::move(*opened);
  }
  std::filesystem::path path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + leaf;
  return Reach{std::move(folder), std::move(path)};
}

sys::Result<sys::UniqueFd, SourceError> open_source(const std::filesystem::path& path,
                                                   const std::optional<FileId>& expected, sys::Status* status) {
  sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) {
    const int error = errno;
    // A link where the file was: it was swapped after the scan.
    if (error == ELOOP) return sys::fail(SourceError{std::error_code(error, std::generic_category()),
                                                     std::string(kSourceChanged)});
    return sys::fail(SourceError{std::error_code(error, std::generic_category()), {}});
  }
  auto read = sys::status_of_fd(file.get());
  if (!read) return sys::fail(SourceError{read.error(), {}});
  // The scan keeps the device as stat gives it; the status keeps its two numbers apart.
  const auto major = static_cast<unsigned>(read->dev >> 32);
  const auto minor = static_cast<unsigned>(read->dev & 0xffffffffU);
  const FileId found{static_cast<std::uint64_t>(makedev(major, minor)), read->ino};
  if (!read->is_regular() || (expected && found != *expected)) {
    return sys::fail(SourceError{std::make_error_code(std::errc::no_such_file_or_directory),
                                 std::string(kSourceChanged)});
  }
  // Reading a regular file never blocks; the flag only kept the open from waiting on a pipe.
  // The file was opened with no other status flag, so clearing them all is one call, not two.
  (void)::fcntl(file.get(), F_SETFL, 0);
  if (status != nullptr) *status = *read;
  return file;
}

namespace {

core_format::IoResult<std::size_t> read_some(int file, std::span<std::uint8_t> out) {
  ssize_t n = 0;
  do {
    n = ::read(file, out.data(), out.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return sys::fail(core_format::IoError::os(std::error_code(errno, std::generic_category())));
  return static_cast<std::size_t>(n);
}

}  // namespace

void read_head(int file, std::size_t max, SourceHead& head, std::optional<std::uint64_t> end) {
  // A spare buffer's old bytes are not kept: one too small is replaced, not copied over.
  head.bytes.clear();
  head.bytes.resize(max);  // not zeroed: only what read() fills is kept
  std::size_t filled = 0;
  while (filled < max) {
    const std::size_t asked = max - filled;
    auto got = read_some(file, std::span(head.bytes).subspan(filled));
    if (!got) {
      head.error = std::move(got).error();
      break;
    }
    if (*got == 0) {
      head.ended = true;
      break;
    }
    filled += *got;
    // A regular file gives less than asked only at its end: where its status put the end, the
    // read that would return nothing is saved (one system call per small file).
    if (*got < asked && end && filled == *end) {
      head.ended = true;
      break;
    }
  }
  head.bytes.resize(filled);
}

std::optional<HeadBytes> SourceReader::take_whole(std::size_t max) {
  // A cancelled run reads on, so that `read` gives the cancellation.
  if (!head_.ended || head_.error || head_at_ != 0 || head_.bytes.size() > max || ctx_.cancel().is_cancelled()) {
    return std::nullopt;
  }
  head_at_ = head_.bytes.size();
  const std::uint64_t done = ctx_.add_done(head_.bytes.size());
  ctx_.sink().event(Event(event::Progress{done, ctx_.total()}));
  return std::move(head_.bytes);
}

core_format::IoResult<std::size_t> SourceReader::read(std::span<std::uint8_t> out) {
  if (ctx_.cancel().is_cancelled()) return sys::fail(core_format::IoError::other("cancel"));
  std::size_t count = 0;
  if (head_at_ < head_.bytes.size()) {
    count = std::min(out.size(), head_.bytes.size() - head_at_);
    std::copy_n(head_.bytes.begin() + static_cast<std::ptrdiff_t>(head_at_), count, out.begin());
    head_at_ += count;
  } else if (head_.error) {
    auto error = std::move(*head_.error);
    head_.error.reset();
    return sys::fail(std::move(error));
  } else if (!head_.ended) {
    auto got = read_some(file_.get(), out);
    if (!got) return sys::fail(std::move(got).error());
    count = *got;
  }
  const std::uint64_t done = ctx_.add_done(count);
  ctx_.sink().event(Event(event::Progress{done, ctx_.total()}));
  return count;
}

}  // namespace core_ops::create
