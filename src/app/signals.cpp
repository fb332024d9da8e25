/*
 * Carries SIGTERM and SIGINT out of signal context as single bytes through a pipe. The pipe and
 * its detached reader thread are set up before the handlers, so a signal caught by them finds a
 * write end in place.
 */
#include "app/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace app {
namespace {

int g_signal_pipe = -1;  // write end, used only by the handler

void OnSignal(int signo) {
  // write may change errno, which the interrupted code could be about to read.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  if (g_signal_pipe >= 0) (void)!write(g_signal_pipe, &b, 1);
  errno = saved;
}

}  // namespace

void InstallStopSignals(std::function<void(int)> on_signal) {
  static std::once_flag once;
  std::call_once(once, [&] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    g_signal_pipe = fds[1];
    std::thread([fd = fds[0], cb = std::move(on_signal)] {
      unsigned char b;
      for (;;) {
        ssize_t n = read(fd, &b, 1);
        if (n == 1) {
          cb(b);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          return;
        }
      }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
  });
}

}  // namespace app
