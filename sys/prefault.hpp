#pragma once

// Fresh memory costs a fault on the first touch of each page. On a virtual machine a fault
// costs more than ten microseconds, while asking the kernel to fault a whole block in at once
// costs about one per page: a large buffer that is about to be filled is faulted in with one
// call first. The contents are left as they are. Where the kernel cannot do it (before Linux
// 5.14), nothing changes but the cost.

#include <cstddef>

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

}  // namespace sys
