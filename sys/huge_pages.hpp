#pragma once

// Large buffers that are filled soon after they are made: each fresh 4 KiB page costs a fault
// when first touched, and on a virtual machine a fault costs tens of microseconds, so a buffer
// of tens of megabytes takes longer to fault in than to fill. Asking for huge pages makes that
// one fault per 2 MiB. Only a hint: where the kernel refuses it, nothing changes but the cost.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace sys {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// The whole huge pages inside [data, data + bytes); memory around them is left as it is, so
// this suits a block that came from any allocator.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kMask = kHugePageSize - 1;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kMask) & ~kMask;
  const std::uintptr_t end = (start + bytes) & ~kMask;
  if (bytes < 2 * kHugePageSize || end <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace sys
