/*
 * Implements reads and writes at absolute offsets over a file descriptor, a fixed-length memory
 * area and a growable memory file. The descriptor version loops until the whole request is done,
 * since the system may transfer less than asked. The memory versions test the end of the range
 * before copying, so a refused request touches nothing. Only the growable file takes a lock,
 * because a write may move its storage.
 */
#include "core-recovery/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "sys/checked.hpp"

namespace core_recovery {
namespace {

constexpr const char* kPoisoned = "буфер отруєно";

// pread/pwrite take a signed off_t; offsets beyond it cannot exist in a file.
bool fits_off_t(std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

}  // namespace

// An empty buffer succeeds without a system call. After a failure the buffer may already hold the
// pieces read before it.
IoResult FileAt::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = offset + done;
    if (!fits_off_t(at)) return sys::fail(IoError::from_errno(EOVERFLOW));
    const ssize_t got = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
    if (got < 0) {
      // A signal interrupted the call before anything was transferred, so the same position is
      // tried again.
      if (errno == EINTR) continue;
      return sys::fail(IoError::from_errno(errno));
    }
    // Zero means the end of the file; looping on would never make progress.
    if (got == 0) return sys::fail(IoError::unexpected_eof("failed to fill whole buffer"));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Not atomic: when a later piece fails, the earlier ones stay written.
IoResult FileAt::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint64_t at = offset + done;
    if (!fits_off_t(at)) return sys::fail(IoError::from_errno(EFBIG));
    const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at));
    if (put < 0) {
      if (errno == EINTR) continue;
      return sys::fail(IoError::from_errno(errno));
    }
    if (put == 0) return sys::fail(IoError::write_zero("failed to write whole buffer"));
    done += static_cast<std::size_t>(put);
  }
  return {};
}

IoResult AreaBuffer::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  // The checked sum matters near the top of the range, where offset + size could wrap to a small
  // number and pass the bound.
  const auto end = sys::checked::add<std::uint64_t>(offset, buffer.size());
  const auto all = buffer_.bytes();
  if (!end || *end > all.size()) return sys::fail(IoError::unexpected_eof());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!buffer.empty()) std::memcpy(buffer.data(), all.data() + offset, buffer.size());
  return {};
}

IoResult AreaBuffer::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  const auto end = sys::checked::add<std::uint64_t>(offset, bytes.size());
  const auto all = buffer_.bytes();
  if (!end || *end > all.size()) return sys::fail(IoError::other("запис за межею області"));
  if (!bytes.empty()) std::memcpy(all.data() + offset, bytes.data(), bytes.size());
  return {};
}

IoResult MemFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::shared_lock guard(lock_);
  if (poisoned_) return sys::fail(IoError::other(kPoisoned));
  const auto end = sys::checked::add<std::uint64_t>(offset, buffer.size());
  if (!end || *end > bytes_.size()) return sys::fail(IoError::unexpected_eof());
  if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
  return {};
}

IoResult MemFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  std::unique_lock guard(lock_);
  if (poisoned_) return sys::fail(IoError::other(kPoisoned));
  const auto end = sys::checked::add<std::uint64_t>(offset, bytes.size());
  if (!end) return sys::fail(IoError::other("зсув завеликий"));
  try {
    // Any gap between the old end and offset is filled with zeros. An empty write also gets here,
    // so it can lengthen the file.
    if (*end > bytes_.size()) bytes_.resize(*end, 0);
  } catch (...) {
    // Later reads and writes are refused from here on, though contents and size still answer. The
    // exception itself goes on to the caller instead of becoming an IoResult.
    poisoned_ = true;
    throw;
  }
  if (!bytes.empty()) std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  return {};
}

std::vector<std::uint8_t> MemFile::contents() const {
  std::shared_lock guard(lock_);
  return bytes_;
}

std::uint64_t MemFile::size() const {
  std::shared_lock guard(lock_);
  return bytes_.size();
}

}  // namespace core_recovery
