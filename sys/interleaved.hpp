#pragma once

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstddef>
#include <span>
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

// Calls `each(item)` for every item of every turn, on up to `threads` threads (the caller's
// included), turn after turn: no item of a turn begins before every item of the turn before has
// returned. The threads are started once for all the turns, which matters when there are many
// turns of a few items each (the folders of a tree, level by level). Where the platform refuses
// a thread, the others take its share. Returns once every call has returned; `each` must not
// throw.
template <typename Each>
void for_each_in_turns(std::span<const std::vector<std::size_t>> turns, std::size_t threads, const Each& each) {
  std::size_t largest = 0;
  for (const auto& turn : turns) largest = std::max(largest, turn.size());
  const std::size_t shares = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(largest, 1));
  std::size_t current = 0;        // changed only while every thread waits at the barrier
  std::atomic<std::size_t> next = 0;  // the next item of the current turn to take
  std::barrier between(static_cast<std::ptrdiff_t>(shares), [&]() noexcept {
    ++current;
    next.store(0, std::memory_order_relaxed);
  });
  const auto take_turns = [&] {
    while (current < turns.size()) {
      const auto& items = turns[current];
      for (std::size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) each(items[i]);
      between.arrive_and_wait();
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t share = 1; share < shares; ++share) {
    try {
      helpers.emplace_back(take_turns);
    } catch (const std::system_error&) {
      // A thread that never came does not hold the others back at the end of a turn.
      between.arrive_and_drop();
    }
  }
  take_turns();
  helpers.clear();  // joins
}

}  // namespace sys
