/*
 * Moves bytes between callers and descriptors, memory or other streams, with optional buffering on
 * either side. Reads may come back short, so read_full loops until its span is full or the input
 * ends, while the write functions loop until everything is out. The buffered reader refills only
 * once its block is used up, and the buffered writer sends held bytes ahead of newer ones, so
 * order is kept in both directions.
 */
#include "sys/stream.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace sys {

IoResult<std::size_t> read_full(ByteReader& reader, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = reader.read(out.subspan(filled));
    if (!got) {
      if (got.error() == std::errc::interrupted) continue;
      // The caller gets only the error, not how many bytes `out` already holds.
      return got;
    }
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

IoResult<std::size_t> FdReader::read(std::span<std::uint8_t> out) {
  const ssize_t got = retry_on_eintr([&] { return ::read(fd_.get(), out.data(), out.size()); });
  if (got < 0) return fail(last_error());
  return static_cast<std::size_t>(got);
}

IoResult<void> write_all_to(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (put < 0) return fail(last_error());
    if (put == 0) return fail(error_of(EIO));  // no progress: retrying would spin forever
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

IoResult<void> write_both_to(int fd, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  while (!first.empty() || !second.empty()) {
    std::array<iovec, 2> pieces{};
    int count = 0;
    for (const auto range : {first, second}) {
      if (range.empty()) continue;
      // iovec has no const pointer, but writev only reads through it.
      pieces[static_cast<std::size_t>(count++)] = {const_cast<std::uint8_t*>(range.data()), range.size()};
    }
    const ssize_t put = retry_on_eintr([&] { return ::writev(fd, pieces.data(), count); });
    if (put < 0) return fail(last_error());
    auto left = static_cast<std::size_t>(put);
    // A partial write can end in either range: with 3 and 10 bytes pending and 5 written,
    // from_first is 3, so `first` becomes empty and `second` loses 2.
    const std::size_t from_first = std::min(left, first.size());
    first = first.subspan(from_first);
    second = second.subspan(left - from_first);
  }
  return {};
}

BufferedReader::BufferedReader(std::unique_ptr<ByteReader> inner, std::size_t capacity)
    : inner_(std::move(inner)), buffer_(std::max<std::size_t>(capacity, 1)) {}

IoResult<std::size_t> BufferedReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (begin_ == end_) {
    if (out.size() >= buffer_.size()) return inner_->read(out);
    auto got = inner_->read(buffer_);
    // begin_ and end_ are still equal here, so a repeated call asks the inner reader again;
    // read_full relies on this after an interruption.
    if (!got) return got;
    begin_ = 0;
    end_ = *got;
  }
  const std::size_t count = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, count);
  begin_ += count;
  return count;
}

BufferedWriter::BufferedWriter(std::unique_ptr<ByteWriter> inner, std::size_t capacity)
    : inner_(std::move(inner)), capacity_(std::max<std::size_t>(capacity, 1)) {
  buffer_.reserve(capacity_);
}

BufferedWriter::~BufferedWriter() { (void)flush(); }

IoResult<void> BufferedWriter::send_held() {
  if (buffer_.empty()) return {};
  auto sent = inner_->write_all(buffer_);
  // Held bytes are dropped even when sending failed: the stream is broken either way, and a
  // second attempt would repeat a prefix the other side may already have.
  buffer_.clear();
  return sent;
}

IoResult<void> BufferedWriter::write_all(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= capacity_) {
    if (buffer_.empty()) return inner_->write_all(bytes);
    auto sent = inner_->write_both(buffer_, bytes);
    buffer_.clear();  // dropped on failure too, as in send_held
    return sent;
  }
  // Compares with the free room: at capacity 2500 with 2000 held, a 1000-byte write exceeds the
  // 500 left, so the 2000 go out first. A write that exactly fills the room is held.
  if (bytes.size() > capacity_ - buffer_.size()) {
    if (auto sent = send_held(); !sent) return sent;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> BufferedWriter::flush() {
  if (auto sent = send_held(); !sent) return sent;
  return inner_->flush();
}

IoResult<std::size_t> MemoryReader::read(std::span<std::uint8_t> out) {
  const std::size_t count = std::min(out.size(), bytes_.size() - position_);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (count > 0) std::memcpy(out.data(), bytes_.data() + position_, count);
  position_ += count;
  return count;
}

IoResult<void> MemoryWriter::write_all(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

}  // namespace sys
