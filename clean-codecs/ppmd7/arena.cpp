#include "clean-codecs/ppmd7/arena.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace clean_codecs::ppmd7 {
namespace {

// A model touches its memory all over, one context or state at a time, so with small pages
// nearly every step of a large model misses the TLB as well as the cache. Large models get
// memory aligned for huge pages and ask the kernel for them; where it gives none, nothing
// changes but the alignment.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::uint64_t kHugePageFrom = 2 * kHugePage;

// Zero-filled anonymous memory of `bytes` (a multiple of kHugePage) starting on a huge-page
// boundary; null when the mapping fails.
std::uint8_t* map_aligned(std::size_t bytes) {
  const std::size_t span = bytes + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (const std::size_t head = aligned - start; head != 0) ::munmap(raw, head);
  if (const std::size_t tail = span - (aligned - start) - bytes; tail != 0)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  auto* block = reinterpret_cast<std::uint8_t*>(aligned);
  (void)::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

}  // namespace

std::optional<Arena> Arena::create(std::uint32_t model_size) {
  const std::uint64_t bytes = std::uint64_t{model_size} + kArenaExtra;
  if (bytes > 0xFFFFFFFFu) return std::nullopt;
  if (bytes >= kHugePageFrom) {
    const std::size_t mapped = static_cast<std::size_t>((bytes + kHugePage - 1) & ~std::uint64_t{kHugePage - 1});
    if (std::uint8_t* block = map_aligned(mapped); block != nullptr)
      return Arena(block, mapped, static_cast<std::uint32_t>(bytes));
  }
  void* block = std::calloc(static_cast<std::size_t>(bytes), 1);
  if (block == nullptr) return std::nullopt;
  return Arena(static_cast<std::uint8_t*>(block), 0, static_cast<std::uint32_t>(bytes));
}

void Arena::Free::operator()(std::uint8_t* p) const {
  if (mapped != 0)
    ::munmap(p, mapped);
  else
    std::free(p);
}

}  // namespace clean_codecs::ppmd7
