/*
 * Blocks the job's threads on one condition variable until what they wait for is stored or the job
 * is cancelled. The setters write under the mutex and then notify; the three waits share
 * wait_until, which looks at the state again after each wake.
 */
#include "app/backend/control.hpp"

#include <algorithm>
#include <utility>

namespace app::backend {

namespace {
// A tick of 0 would make every wait a busy loop.
constexpr std::chrono::milliseconds kShortestWait{1};
}  // namespace

Control::Control(std::chrono::milliseconds tick) : tick_(tick) {}

void Control::set_paused(bool paused) {
  {
    const std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void Control::answer_collision(core_ops::CollisionAnswer answer) {
  {
    const std::lock_guard lock(mutex_);
    collision_ = answer;
  }
  wake_.notify_all();
}

void Control::answer_confirmation(bool yes) {
  {
    const std::lock_guard lock(mutex_);
    confirmation_ = yes;
  }
  wake_.notify_all();
}

void Control::cancel() {
  token_.cancel();
  // Taking the lock orders the flag before a waiter's next look, so no wake is lost.
  { const std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

template <class Ready>
void Control::wait_until(std::unique_lock<std::mutex>& lock, Ready ready) {
  // The condition is tested before the first sleep, so an answer stored early returns at once.
  const auto step = std::max(tick_, kShortestWait);
  while (!ready() && !token_.is_cancelled()) wake_.wait_for(lock, step);
}

void Control::hold_while_paused() {
  std::unique_lock lock(mutex_);
  wait_until(lock, [this] { return !paused_; });
}

core_ops::CollisionAnswer Control::await_collision() {
  std::unique_lock lock(mutex_);
  wait_until(lock, [this] { return collision_.has_value(); });
  // The answer is looked at before the cancel case, so one already stored still counts in a
  // cancelled job. The exchange empties the slot, so the next question waits for an answer of its
  // own.
  if (collision_) return *std::exchange(collision_, std::nullopt);
  return {true, core_ops::CollisionChoice::Skip};
}

bool Control::await_confirmation() {
  std::unique_lock lock(mutex_);
  wait_until(lock, [this] { return confirmation_.has_value(); });
  if (confirmation_) return *std::exchange(confirmation_, std::nullopt);
  return false;
}

}  // namespace app::backend
