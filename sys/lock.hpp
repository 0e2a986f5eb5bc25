#pragma once

// Advisory whole-file locks (flock). A lock lives as long as the open file description it was
// taken on, so it also ends when a process dies: nothing can be left locked by a crash.

#include "sys/io.hpp"

namespace sys {

// Blocks until the exclusive lock on `fd` is held; interrupted waits are repeated.
[[nodiscard]] IoResult<void> lock_exclusive(int fd);
// Takes the exclusive lock on `fd` without waiting: false when another holder has it.
[[nodiscard]] IoResult<bool> try_lock_exclusive(int fd);

}  // namespace sys
