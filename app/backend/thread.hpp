#pragma once
// Every thread the backend starts is detached and holds only shared state, so it may outlive the
// backend. A thread that cannot be started leaves the window without an answer it waits for:
// the process stops with a fixed message instead of going on half-working.

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace app::backend {

template <class Body>
void spawn_detached(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace app::backend
