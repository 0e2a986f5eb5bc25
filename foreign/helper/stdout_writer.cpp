#include "foreign/helper/stdout_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include "sys/checked.hpp"
#include "sys/io.hpp"

namespace foreign::helper {

StdoutWriter::StdoutWriter(int fd) : fd_(fd) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  if (page <= 0 || capacity <= 0) return;
  page_ = static_cast<std::size_t>(page);
  // A piece fills at most this many pages, and one that does not fit before the ring's end starts
  // again at its beginning, skipping fewer pages than that. So before a page comes round again,
  // at least as many pages as the pipe has slots were lent after it.
  const std::size_t piece_pages = sys::checked::ceil_div(kPieceBytes, page_);
  ring_pages_ = static_cast<std::size_t>(capacity) / page_ + 2 * piece_pages;
}

StdoutWriter::Ring::~Ring() {
  if (pages != nullptr) ::munmap(pages, bytes);
}

sys::IoResult<void> StdoutWriter::write_all(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kLendFrom && lending()) return lend(bytes);
  return sys::write_all_to(fd_, bytes);
}

sys::IoResult<void> StdoutWriter::write_both(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  if (second.size() < kLendFrom || !lending()) return sys::write_both_to(fd_, first, second);
  if (auto sent = sys::write_all_to(fd_, first); !sent) return sent;
  return lend(second);
}

sys::IoResult<void> StdoutWriter::lend(std::span<const std::uint8_t> bytes) {
  if (ring_.pages == nullptr) {
    const std::size_t size = ring_pages_ * page_;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      stop_lending();
      return sys::write_all_to(fd_, bytes);
    }
    ring_.pages = static_cast<std::uint8_t*>(mapped);
    ring_.bytes = size;
  }
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), kPieceBytes));
    if (!lending()) return sys::write_all_to(fd_, bytes);
    if (auto sent = lend_piece(piece); !sent) return sent;
    bytes = bytes.subspan(piece.size());
  }
  return {};
}

sys::IoResult<void> StdoutWriter::lend_piece(std::span<const std::uint8_t> piece) {
  const std::size_t pages = sys::checked::ceil_div(piece.size(), page_);
  if (next_page_ + pages > ring_pages_) next_page_ = 0;
  std::uint8_t* const to = ring_.pages + next_page_ * page_;
  next_page_ += pages;
  std::memcpy(to, piece.data(), piece.size());

  iovec left{to, piece.size()};
  while (left.iov_len > 0) {
    const ssize_t lent = sys::retry_on_eintr([&] { return ::vmsplice(fd_, &left, 1, 0); });
    if (lent < 0) {
      // A system without the call, or a sandbox that refuses it: write, now and from here on.
      if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == EBADF) {
        stop_lending();
        return sys::write_all_to(fd_, std::span(static_cast<const std::uint8_t*>(left.iov_base), left.iov_len));
      }
      return sys::fail(sys::last_error());
    }
    left.iov_base = static_cast<std::uint8_t*>(left.iov_base) + lent;
    left.iov_len -= static_cast<std::size_t>(lent);
  }
  return {};
}

void StdoutWriter::stop_lending() { ring_pages_ = 0; }

}  // namespace foreign::helper
