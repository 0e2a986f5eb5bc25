#include "sys/prefault.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace sys {

void prefault(void* data, std::size_t bytes) {
  if (data == nullptr || bytes < kPrefaultWorthACall) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  if (end <= first) return;
  // Only a hint: an older kernel refuses it (EINVAL) and the pages fault in as they are filled.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

PrefaultAhead::PrefaultAhead(void* data, std::size_t bytes)
    : start_(reinterpret_cast<std::uintptr_t>(data)), end_(start_ + (data == nullptr ? 0 : bytes)), done_(start_) {
  reached(0);
}

void PrefaultAhead::advance(std::size_t filled) {
  const std::uintptr_t wanted = std::min(end_, start_ + filled + kSlice);
  while (done_ < wanted) {
    // Slices end on multiples of their size, so that no page is left between two of them.
    const std::uintptr_t next = std::min(end_, (done_ / kSlice + 1) * kSlice);
    prefault(reinterpret_cast<void*>(done_), next - done_);
    done_ = next;
  }
}

}  // namespace sys
