/*
 * Blocks SIGPIPE and later restores the saved mask, taking a pending signal first because
 * unblocking would deliver it.
 */
#include "sys/pipe_signal.hpp"

#include <pthread.h>

#include <ctime>

namespace sys {

PipeSignalHold::PipeSignalHold() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
}

PipeSignalHold::~PipeSignalHold() {
  if (!held_) return;
  if (!sigismember(&previous_, SIGPIPE)) {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      // A zero timeout makes sigtimedwait return at once instead of waiting.
      const timespec none{};
      (void)::sigtimedwait(&pipe_, nullptr, &none);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace sys
