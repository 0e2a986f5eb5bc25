#pragma once

// The writer's one output buffer: coders write straight into its free space, and whenever it
// fills up (and once more at the end of a stream) its bytes go to the archive output.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "foreign/sevenzip/error.hpp"
#include "sys/result.hpp"

namespace foreign::sevenzip {

inline constexpr std::size_t kPackBufferSize = 61440;

class PackBuffer {
 public:
  using Drain = std::function<sys::Result<void, WriteError>(std::span<const std::uint8_t>)>;

  PackBuffer(std::size_t capacity, Drain drain);

  // Free space of at least one byte; a full buffer is drained first.
  [[nodiscard]] sys::Result<std::span<std::uint8_t>, WriteError> room();
  // Marks `count` bytes at the start of the last room() as written.
  void produced(std::size_t count);
  // Copies the bytes in, draining as the buffer fills.
  [[nodiscard]] sys::Result<void, WriteError> append(std::span<const std::uint8_t> bytes);
  // Drains the bytes in use, if any.
  [[nodiscard]] sys::Result<void, WriteError> flush();

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
  Drain drain_;
};

}  // namespace foreign::sevenzip
