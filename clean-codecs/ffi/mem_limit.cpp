#include "clean-codecs/ffi/mem_limit.hpp"

#include <atomic>

#include "sys/checked.hpp"

namespace clean_codecs::ffi {
namespace {

// See the header: the C entry points leave no other place for this value.
std::atomic<std::uint64_t> process_mem_limit{kNoMemLimit};

}  // namespace

std::uint64_t set_mem_limit(std::uint64_t bytes) {
  process_mem_limit.store(bytes, std::memory_order_relaxed);
  return bytes;
}

std::uint64_t mem_limit() { return process_mem_limit.load(std::memory_order_relaxed); }

bool within_mem_limit(std::uint64_t bytes) { return within_mem_limit(bytes, mem_limit()); }

std::optional<std::uint64_t> codec_mem_cap(std::uint64_t mem_max, std::uint8_t percent) {
  return sys::checked::mul<std::uint64_t>(mem_max / 100, percent);
}

}  // namespace clean_codecs::ffi
