#pragma once
// The control of one job, shared by the window's thread (which answers), the worker and the
// job's sink (which wait). One mutex and one condition variable serve the three hand-shakes —
// pause, collision answer, confirmation — and every wait wakes at least once per tick to look at
// the cancel flag, so a token cancelled without a notification is still seen.

#include "core-ops/event.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace app::backend {

class Control {
 public:
  explicit Control(std::chrono::milliseconds tick);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  [[nodiscard]] const core_ops::CancelToken& token() const { return token_; }
  [[nodiscard]] std::chrono::milliseconds tick() const { return tick_; }

  // The window's side. An answer stored while nobody waits stays for the next question.
  void set_paused(bool paused);
  void answer_collision(core_ops::CollisionAnswer answer);
  void answer_confirmation(bool yes);
  void cancel();

  // The job's side. Returns once the job is not paused or is cancelled.
  void hold_while_paused();
  // The stored answer, taken; skip for all once the job is cancelled.
  [[nodiscard]] core_ops::CollisionAnswer await_collision();
  // The stored answer, taken; no once the job is cancelled.
  [[nodiscard]] bool await_confirmation();

 private:
  template <class Ready>
  void wait_until(std::unique_lock<std::mutex>& lock, Ready ready);

  const core_ops::CancelToken token_;
  const std::chrono::milliseconds tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Under mutex_.
  bool paused_ = false;
  std::optional<core_ops::CollisionAnswer> collision_;
  std::optional<bool> confirmation_;
};

}  // namespace app::backend
