#include "sys/pipe_signal.hpp"

#include "sys/process.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <gtest/gtest.h>

namespace sys {
namespace {

bool pipe_signal_blocked() {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

bool pipe_signal_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// A write to a pipe nobody reads any more; the errno it failed with.
int write_to_closed_pipe() {
  auto ends = make_pipe();
  if (!ends) return -1;
  ends->first.reset();
  const char byte = 'x';
  return ::write(ends->second.get(), &byte, 1) < 0 ? errno : 0;
}

TEST(PipeSignalHold, BrokenPipeFailsTheWriteAndNoSignalIsLeftOver) {
  struct Case {
    const char* name;
    bool blocked_before;  // the caller held SIGPIPE back itself
    bool nested;
  };
  const Case cases[] = {
      {"one hold", false, false},
      {"a hold inside another", false, true},
      {"the caller's own block", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(c.blocked_before ? SIG_BLOCK : SIG_UNBLOCK, &pipe, &before), 0);
    {
      PipeSignalHold hold;
      if (c.nested) {
        {
          PipeSignalHold inner;
          EXPECT_EQ(write_to_closed_pipe(), EPIPE);
        }
        // The inner hold must neither let the signal through nor drop the outer one's.
        EXPECT_TRUE(pipe_signal_blocked());
        EXPECT_TRUE(pipe_signal_pending());
      }
      EXPECT_EQ(write_to_closed_pipe(), EPIPE);
    }
    EXPECT_EQ(pipe_signal_blocked(), c.blocked_before);
    // A signal raised while the caller held it back is the caller's to take.
    EXPECT_EQ(pipe_signal_pending(), c.blocked_before);
    if (pipe_signal_pending()) {
      const timespec none{};
      (void)::sigtimedwait(&pipe, nullptr, &none);
    }
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  }
}

}  // namespace
}  // namespace sys
