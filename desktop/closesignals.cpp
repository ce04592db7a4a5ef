/*
 * Uses a self-pipe: the signal handler writes one byte to a non-blocking pipe, and a
 * QSocketNotifier on the read end runs `onSignal` from the event loop. The pipe is made only on
 * the first call. Each call adds another notifier and reinstalls the handlers.
 */
#include "desktop/closesignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
  // Only write() runs here, which is async-signal-safe. errno is restored so the interrupted code
  // sees its own value.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool InstallCloseSignals(QObject *owner, std::function<void()> onSignal) {
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [onSignal = std::move(onSignal)] {
    char bytes[16];
    // Draining every byte merges a burst of signals into one `onSignal` call. The non-blocking end
    // makes the loop stop once the pipe is empty.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    onSignal();
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  return true;
}
