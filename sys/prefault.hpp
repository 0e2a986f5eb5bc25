#pragma once

// Fresh memory costs a fault on the first touch of each page. On a virtual machine a fault
// costs more than ten microseconds, while asking the kernel to fault a whole block in at once
// costs about one per page: a large buffer that is about to be filled is faulted in with one
// call first. The contents are left as they are. Where the kernel cannot do it (before Linux
// 5.14), nothing changes but the cost.

#include <cstddef>
#include <cstdint>

namespace sys {

// Blocks smaller than this are left to their own faults: a few pages gain nothing worth a call.
inline constexpr std::size_t kPrefaultWorthACall = std::size_t{64} << 10;

// Faults in the whole pages of [data, data + bytes), writable, without touching their contents.
void prefault(void* data, std::size_t bytes);

// Room for `size` elements in a vector of bytes about to be filled, faulted in when it is new.
template <class Bytes>
void reserve_prefaulted(Bytes& bytes, std::size_t size) {
  if (size <= bytes.capacity()) return;
  bytes.reserve(size);
  prefault(bytes.data(), size * sizeof(*bytes.data()));
}

// A block reserved for a length that outside data claim (an archive's count of entries) may be
// far larger than what is ever filled: it is faulted in a slice at a time, a little ahead of a
// filling that goes from its start on, so that it takes memory only for what is filled.
class PrefaultAhead {
 public:
  PrefaultAhead(void* data, std::size_t bytes);
  // The filling has reached `filled` bytes from the start of the block.
  void reached(std::size_t filled) {
    if (start_ + filled + kSlice / 2 < done_) return;
    advance(filled);
  }

  static constexpr std::size_t kSlice = std::size_t{2} << 20;

 private:
  void advance(std::size_t filled);

  std::uintptr_t start_ = 0;
  std::uintptr_t end_ = 0;
  std::uintptr_t done_ = 0;  // faulted in up to here
};

}  // namespace sys
