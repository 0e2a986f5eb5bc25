/*
 * Decides under one lock whether a progress report goes out, measured against the last one that
 * passed.
 */
#include "app/backend/throttle.hpp"

#include <utility>

namespace app::backend {

Throttle::Throttle(std::chrono::milliseconds tick, bool pass_at_end, SteadyClock clock)
    : tick_(tick), pass_at_end_(pass_at_end), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

bool Throttle::pass(std::uint64_t done, std::uint64_t total) {
  const std::lock_guard lock(mutex_);
  const auto now = clock_();
  const bool due = !last_ || now - *last_ >= tick_ || (pass_at_end_ && done >= total);
  // Refused reports leave the instant alone; otherwise frequent ones would postpone the next pass
  // forever.
  if (due) last_ = now;
  return due;
}

}  // namespace app::backend
