/*
 * Gathers output in a fixed block and passes it to the drain callback when the block is full or
 * flush() is called. append() is a loop over room() and produced(), the same pair a caller uses to
 * write in place.
 */
#include "foreign/sevenzip/pack_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace foreign::sevenzip {

// A capacity of zero is raised to one, or room() could return an empty span and append() would
// never advance.
PackBuffer::PackBuffer(std::size_t capacity, Drain drain)
    : bytes_(std::max<std::size_t>(capacity, 1)), drain_(std::move(drain)) {}

sys::Result<std::span<std::uint8_t>, WriteError> PackBuffer::room() {
  if (used_ == bytes_.size()) {
    if (auto drained = flush(); !drained) return sys::fail(drained.error());
  }
  return std::span<std::uint8_t>(bytes_).subspan(used_);
}

void PackBuffer::produced(std::size_t count) { used_ = std::min(used_ + count, bytes_.size()); }

sys::Result<void, WriteError> PackBuffer::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto space = room();
    if (!space) return sys::fail(space.error());
    const std::size_t n = std::min(space->size(), bytes.size());
    std::memcpy(space->data(), bytes.data(), n);
    produced(n);
    bytes = bytes.subspan(n);
  }
  return {};
}

sys::Result<void, WriteError> PackBuffer::flush() {
  if (used_ == 0) return {};
  const std::size_t count = used_;
  // Cleared before the drain runs, so the bytes are not offered again if it fails.
  used_ = 0;
  return drain_(std::span<const std::uint8_t>(bytes_).first(count));
}

}  // namespace foreign::sevenzip
