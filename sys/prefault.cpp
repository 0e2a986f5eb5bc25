#include "sys/prefault.hpp"

#include <sys/mman.h>
#include <unistd.h>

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

}  // namespace sys
