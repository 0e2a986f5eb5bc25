#include "sys/stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sys {

IoResult<std::size_t> read_full(ByteReader& reader, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = reader.read(out.subspan(filled));
    if (!got) {
      if (got.error() == std::errc::interrupted) continue;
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

IoResult<void> FdWriter::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = retry_on_eintr([&] { return ::write(fd_.get(), bytes.data(), bytes.size()); });
    if (put < 0) return fail(last_error());
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

BufferedReader::BufferedReader(std::unique_ptr<ByteReader> inner)
    : inner_(std::move(inner)), buffer_(kStreamBufferSize) {}

IoResult<std::size_t> BufferedReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (begin_ == end_) {
    if (out.size() >= buffer_.size()) return inner_->read(out);
    auto got = inner_->read(buffer_);
    if (!got) return got;
    begin_ = 0;
    end_ = *got;
  }
  const std::size_t count = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, count);
  begin_ += count;
  return count;
}

BufferedWriter::BufferedWriter(std::unique_ptr<ByteWriter> inner) : inner_(std::move(inner)) {
  buffer_.reserve(kStreamBufferSize);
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
  if (bytes.size() > kStreamBufferSize - buffer_.size()) {
    if (auto sent = send_held(); !sent) return sent;
  }
  if (bytes.size() >= kStreamBufferSize) return inner_->write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> BufferedWriter::flush() {
  if (auto sent = send_held(); !sent) return sent;
  return inner_->flush();
}

IoResult<std::size_t> MemoryReader::read(std::span<std::uint8_t> out) {
  const std::size_t count = std::min(out.size(), bytes_.size() - position_);
  if (count > 0) std::memcpy(out.data(), bytes_.data() + position_, count);
  position_ += count;
  return count;
}

IoResult<void> MemoryWriter::write_all(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

}  // namespace sys
