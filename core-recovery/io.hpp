#pragma once

// Positional I/O and progress as the recovery code sees them. The same code serves an area
// inside one volume file, a whole volume set, a parity volume or an area built in memory, so
// it only ever reads and writes at absolute offsets through these interfaces.

#include <cstdint>
#include <shared_mutex>
#include <span>
#include <vector>

#include "core-recovery/io_error.hpp"
#include "core-recovery/util.hpp"
#include "sys/result.hpp"

namespace core_recovery {

using IoResult = sys::Result<void, IoError>;

// Fills the whole buffer with the bytes at [offset, offset + size) or fails; a short read is
// never a success.
class ReadAt {
 public:
  virtual ~ReadAt() = default;
  virtual IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
};

// Writes all bytes at [offset, offset + size) or fails. Const, because one writer is shared by
// worker threads; implementations that keep state guard it themselves.
class WriteAt {
 public:
  virtual ~WriteAt() = default;
  virtual IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const = 0;
};

// One object handed on both as the reader of protected bytes and as the writer of the area.
class ReadWriteAt : public ReadAt, public WriteAt {};

enum class ProgressPhase : std::uint8_t {
  HashData = 0,
  Encode = 1,
  HashParity = 2,
  Scan = 3,
  Rebuild = 4,
};

// Shared between worker threads: both calls must be safe to make concurrently.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void advance(ProgressPhase phase, std::uint64_t bytes) const = 0;
  [[nodiscard]] virtual bool cancelled() const = 0;
};

// An open file descriptor read and written by position (no shared file offset, so any number
// of threads may use one). The descriptor is borrowed, not owned.
class FileAt final : public ReadWriteAt {
 public:
  explicit FileAt(int fd) : fd_(fd) {}
  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
  IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const override;

 private:
  int fd_;
};

// An area of a length known before it is built, held in memory: taken from the system
// already zero-filled (no fill, no copy as it grows), each worker faulting in the pages it
// writes. Writes to disjoint ranges may run at once; nothing is written past its length.
class AreaBuffer final : public ReadWriteAt {
 public:
  explicit AreaBuffer(std::size_t len) : buffer_(len) {}

  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
  IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const override;
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return buffer_.bytes(); }

 private:
  util::LargeBuffer buffer_;
};

// A growable in-memory file: any number of concurrent readers or one writer.
class MemFile final : public ReadWriteAt {
 public:
  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
  IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const override;

  // A copy of the whole content.
  [[nodiscard]] std::vector<std::uint8_t> contents() const;
  [[nodiscard]] std::uint64_t size() const;

 private:
  mutable std::shared_mutex lock_;
  mutable std::vector<std::uint8_t> bytes_;
  // Set when a write failed half-way (allocation), after which the content cannot be trusted.
  mutable bool poisoned_ = false;
};

}  // namespace core_recovery
