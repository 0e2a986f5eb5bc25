#include "app/shell/single_window.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace app::ui {

namespace {

// The signal handler can reach nothing but this: the write end of the pipe the event loop watches.
int termination_pipe_write = -1;  // NOLINT: a signal handler's only way out

void on_termination(int) {
  const char byte = 1;
  (void)!::write(termination_pipe_write, &byte, 1);
}

// SIGTERM (an ending session, a service manager) and SIGINT quit the event loop instead of
// ending the process where it stands.
void quit_on_termination(QApplication& application) {
  int ends[2];
  if (termination_pipe_write >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  termination_pipe_write = ends[1];
  auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, &application);
  QObject::connect(notifier, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)::sigaction(SIGTERM, &action, nullptr);
  (void)::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

void raise_windows() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
  }
}

std::function<void()> raise_later(QApplication& application) {
  return [target = &application] { QMetaObject::invokeMethod(target, [] { raise_windows(); }, Qt::QueuedConnection); };
}

void serve_while_running(open_with::Instance& instance, QApplication& application) {
  quit_on_termination(application);
  if (!instance.server) return;
  instance.server->serve(open_with::process_channel(), raise_later(application));
  open_with::Server* server = instance.server.get();
  QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [server] { server->stop(); });
}

}  // namespace app::ui
