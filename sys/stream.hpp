#pragma once

// Byte streams with a cursor: a reader that fills a buffer and a writer that takes all of one,
// over a file descriptor, over another stream through an 8 KiB buffer, or over memory. The
// helper protocol's frames and the core's foreign-archive contents travel through them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sys/io.hpp"
#include "sys/unique_fd.hpp"

namespace sys {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads at most `out.size()` bytes; 0 only at the end of input (or for an empty `out`).
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes all of `bytes` or fails.
  virtual IoResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Writes `first`, then `second`. Writers over a descriptor hand both to the system in one call,
  // so a frame's head and its large value cost one write, not two.
  virtual IoResult<void> write_both(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    if (auto written = write_all(first); !written) return written;
    return write_all(second);
  }
  // Passes on whatever is held back; a stream that holds nothing back answers success.
  virtual IoResult<void> flush() = 0;
};

// Fills `out` as far as the input goes, retrying reads a signal interrupted: the bytes read,
// fewer than `out.size()` only at the end of input.
IoResult<std::size_t> read_full(ByteReader& reader, std::span<std::uint8_t> out);

// Reads and writes go straight to the descriptor, each a system call retried when a signal
// interrupts it.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(UniqueFd fd) : fd_(std::move(fd)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Write all of `bytes` (or both ranges, in order, with vectored writes) to a descriptor the
// caller keeps open, retrying interrupted and partial writes.
IoResult<void> write_all_to(int fd, std::span<const std::uint8_t> bytes);
IoResult<void> write_both_to(int fd, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override { return write_all_to(fd_.get(), bytes); }
  IoResult<void> write_both(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    return write_both_to(fd_.get(), first, second);
  }
  IoResult<void> flush() override { return {}; }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

inline constexpr std::size_t kStreamBufferSize = 8192;

// Reads ahead in blocks of 8 KiB (or `capacity`), so that reading one byte at a time costs no
// system call per byte. A request at least as large as the buffer, made while it is empty,
// bypasses it.
class BufferedReader final : public ByteReader {
 public:
  explicit BufferedReader(std::unique_ptr<ByteReader> inner, std::size_t capacity = kStreamBufferSize);
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
  // Bytes read from the inner reader and not handed out yet: none, and the next read waits on
  // the inner reader.
  [[nodiscard]] std::size_t buffered() const { return end_ - begin_; }

 private:
  std::unique_ptr<ByteReader> inner_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Collects writes up to 8 KiB (or `capacity`); a write that does not fit the free room sends the
// held bytes first, and one at least as large as the buffer then goes straight through. The
// destructor flushes what is left and drops any error: callers that must know call flush() first.
class BufferedWriter final : public ByteWriter {
 public:
  explicit BufferedWriter(std::unique_ptr<ByteWriter> inner, std::size_t capacity = kStreamBufferSize);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  ~BufferedWriter() override;
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override;
  IoResult<void> flush() override;

 private:
  IoResult<void> send_held();
  std::unique_ptr<ByteWriter> inner_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
};

// Reads a byte range that the caller keeps alive.
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
  // Bytes handed out so far.
  [[nodiscard]] std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Appends everything written to a vector of its own.
class MemoryWriter final : public ByteWriter {
 public:
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override;
  IoResult<void> flush() override { return {}; }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace sys
