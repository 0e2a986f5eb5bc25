#pragma once

// Writing to a pipe whose reader may already be gone (a child program that died early): the
// write must fail with EPIPE instead of ending this whole process with SIGPIPE.

#include <signal.h>

namespace sys {

// Holds SIGPIPE back on the calling thread for its lifetime; a SIGPIPE raised meanwhile is taken
// away at the end, unless the thread already held the signal back before (an outer hold then
// takes it). Scoped to a thread, so other threads and the process's own handler are untouched.
class PipeSignalHold {
 public:
  PipeSignalHold();
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;
  ~PipeSignalHold();

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool held_ = false;
};

}  // namespace sys
