/*
 * Serves positional reads by checking the requested range against the source's length first, then
 * fetching the bytes with pread, a memory copy or another source. Window and Concat hold no bytes:
 * they translate the position and pass the read on, so such sources can be nested. Because the
 * range check also rules out 64-bit overflow, the additions after it need no checks of their own.
 * A read that fails partway may leave part of the output already written.
 */
#include "core-format/io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sys/checked.hpp"
#include "sys/io.hpp"
#include "sys/prefault.hpp"

namespace core_format {

namespace {

// The end may equal len, so an empty range at the very end passes; a sum that overflows counts as
// outside.
bool within(std::uint64_t position, std::uint64_t count, std::uint64_t len) {
  const auto end = sys::checked::add(position, count);
  return end && *end <= len;
}

}  // namespace

IoResult<FileAt> FileAt::create(sys::UniqueFd file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return sys::fail(IoError::os(sys::last_error()));
  return FileAt(std::move(file), static_cast<std::uint64_t>(info.st_size));
}

IoResult<void> FileAt::read_at(std::uint64_t position, std::span<std::uint8_t> out) const {
  if (!within(position, out.size(), len_)) return sys::fail(IoError::out_of_range());
  std::size_t done = 0;
  while (done < out.size()) {
    const auto at = static_cast<off_t>(position + done);
    // pread may return fewer bytes than asked, hence the loop. It leaves the descriptor's own
    // offset alone, so concurrent readers do not disturb each other.
    const ssize_t n = sys::retry_on_eintr([&] { return ::pread(file_.get(), out.data() + done, out.size() - done, at); });
    if (n < 0) return sys::fail(IoError::os(sys::last_error()));
    // The range lay within the recorded length, so zero here means the file has become shorter
    // since; without this return the loop would never end.
    if (n == 0) return sys::fail(IoError::unexpected_eof("файл закінчився раніше"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

MemoryAt::MemoryAt(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

MemoryAt::MemoryAt(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {
  // len() and read_at dereference the pointer unconditionally, so null becomes an empty buffer.
  if (!bytes_) bytes_ = std::make_shared<const std::vector<std::uint8_t>>();
}

IoResult<void> MemoryAt::read_at(std::uint64_t position, std::span<std::uint8_t> out) const {
  if (!within(position, out.size(), bytes_->size())) return sys::fail(IoError::out_of_range());
  std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(position), out.size(), out.begin());
  return {};
}

std::unique_ptr<Window> Window::create(std::unique_ptr<const ReadAt> inner, std::uint64_t offset,
                                       std::uint64_t len) {
  if (!inner || !within(offset, len, inner->len())) return nullptr;
  return std::unique_ptr<Window>(new Window(std::move(inner), offset, len));
}

IoResult<void> Window::read_at(std::uint64_t position, std::span<std::uint8_t> out) const {
  if (!within(position, out.size(), len_)) return sys::fail(IoError::out_of_range());
  // The sum cannot wrap, since create checked offset_ + len_ and position is at most len_.
  return inner_->read_at(offset_ + position, out);
}

bool Concat::push(SharedReadAt source, std::uint64_t offset, std::uint64_t len) {
  if (!source || !within(offset, len, source->len())) return false;
  const auto total = sys::checked::add(total_, len);
  if (!total) return false;
  // Stored parts are therefore never empty, which lets read_at gain at least one byte from each
  // part it visits.
  if (len == 0) return true;
  parts_.push_back(Part{std::move(source), total_, len, offset});
  total_ = *total;
  return true;
}

IoResult<void> Concat::read_at(std::uint64_t position, std::span<std::uint8_t> out) const {
  if (!within(position, out.size(), total_)) return sys::fail(IoError::out_of_range());
  // Parts lie in order without gaps, so a binary search finds the first one ending after position.
  auto part = std::partition_point(parts_.begin(), parts_.end(),
                                   [position](const Part& p) { return p.start + p.len <= position; });
  std::size_t done = 0;
  while (done < out.size()) {
    if (part == parts_.end()) return sys::fail(IoError::out_of_range());
    const std::uint64_t p = position + done;
    // With parts covering 0 to 9 and 10 to 14, four bytes from 8 take two from the first part,
    // then two from the second at its own offset.
    const std::uint64_t take = std::min<std::uint64_t>(part->start + part->len - p, out.size() - done);
    auto read = part->source->read_at(p - part->start + part->offset,
                                      out.subspan(done, static_cast<std::size_t>(take)));
    if (!read) return read;
    done += static_cast<std::size_t>(take);
    ++part;
  }
  return {};
}

IoResult<std::vector<std::uint8_t>> read_vec(const ReadAt& source, std::uint64_t position,
                                             std::uint64_t len, std::uint64_t max) {
  if (len > max) return sys::fail(IoError::too_long());
  if (!within(position, len, source.len())) return sys::fail(IoError::out_of_range());
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(len));
  // Reserving first fixes the buffer's address, so the resize below fills the same memory that
  // prefault was given.
  sys::prefault(out.data(), out.capacity());
  out.resize(static_cast<std::size_t>(len));
  if (auto read = source.read_at(position, out); !read) return sys::fail(read.error());
  return out;
}

}  // namespace core_format
