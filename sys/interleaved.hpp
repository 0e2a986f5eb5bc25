#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace sys {

// Calls `each(i)` for every i below `count`, on up to `threads` threads (the caller's included)
// that take interleaved turns: thread k takes k, k + threads, k + 2·threads, … Interleaving keeps
// every thread's share alike when the cost of an item grows with its place in a list (a folder's
// names in the order the folder gave them, say). Where the platform refuses a thread, the caller
// takes that share too. Returns once every call has returned.
template <typename Each>
void for_each_interleaved(std::size_t count, std::size_t threads, const Each& each) {
  const std::size_t shares = threads == 0 ? 1 : threads;
  const auto take_share = [&](std::size_t first) {
    for (std::size_t i = first; i < count; i += shares) each(i);
  };
  std::vector<std::jthread> helpers;
  std::size_t share = 1;
  for (; share < shares && share < count; ++share) {
    try {
      helpers.emplace_back(take_share, share);
    } catch (const std::system_error&) {
      break;
    }
  }
  take_share(0);
  for (; share < shares; ++share) take_share(share);
  helpers.clear();  // joins
}

}  // namespace sys
