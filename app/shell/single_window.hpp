#pragma once
// The window's side of one window per user: later starts of the program reach the running window
// through its socket (`open_with::install`); here the window is raised for a start without
// paths, the socket is served while the event loop runs, and an ending session's termination
// signal quits the window the ordinary way, so its socket and state are left in order.

#include "app/integration/single_instance.hpp"

#include <functional>

class QApplication;

namespace app::ui {

// Brings the window's visible top-level widgets to the front (out of the minimised state), on
// the window's thread.
void raise_windows();

// `raise_windows` posted to the window's thread: callable from any thread while `application`
// lives.
[[nodiscard]] std::function<void()> raise_later(QApplication& application);

// Serves the instance's socket (when it has one) into the process's request channel until the
// event loop is about to end, when the socket goes; SIGTERM and SIGINT end the event loop.
void serve_while_running(open_with::Instance& instance, QApplication& application);

}  // namespace app::ui
