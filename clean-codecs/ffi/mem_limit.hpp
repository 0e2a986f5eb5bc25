#pragma once

// The bound on the memory of one codec model (an LZMA dictionary with its tables, a filter
// chain, a PPMd model) in the helper process.
//
// This is the one piece of process-wide mutable state in the program: the C entry points that
// libarchive calls to create decoders carry no context of ours, so the bound cannot travel with
// them. It is an atomic written once by the helper's start-up, before any decoder exists; each
// decoder reads it once when it is created.

#include <cstdint>
#include <limits>
#include <optional>

namespace clean_codecs::ffi {

// The value before anything is set: every size is within it.
inline constexpr std::uint64_t kNoMemLimit = std::numeric_limits<std::uint64_t>::max();

// Stores the process-wide limit and answers the value stored.
std::uint64_t set_mem_limit(std::uint64_t bytes);

// The process-wide limit as last set (kNoMemLimit when never set).
[[nodiscard]] std::uint64_t mem_limit();

// Whether a codec model of `bytes` fits under `limit`; a model of exactly the limit fits.
[[nodiscard]] constexpr bool within_mem_limit(std::uint64_t bytes, std::uint64_t limit) {
  return bytes <= limit;
}

// The same against the process-wide limit.
[[nodiscard]] bool within_mem_limit(std::uint64_t bytes);

// The memory one codec model may take out of the helper's address space: (mem_max / 100) ×
// percent, dividing first. None when the product does not fit in 64 bits. The client sends this
// as the request's codec memory; the helper takes it as its own cap.
[[nodiscard]] std::optional<std::uint64_t> codec_mem_cap(std::uint64_t mem_max, std::uint8_t percent);

// The limit the helper sets: its own cap, lowered to the request's codec memory when the request
// carries one. A request can never raise it above the cap.
[[nodiscard]] constexpr std::uint64_t helper_mem_limit(std::uint64_t cap,
                                                       std::optional<std::uint64_t> requested) {
  return requested && *requested < cap ? *requested : cap;
}

}  // namespace clean_codecs::ffi
