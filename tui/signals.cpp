/*
 * Carries each caught signal from its handler through a pipe to one detached thread, which looks
 * up the action for that number in a table kept under a mutex.
 */
#include "signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

namespace tui {

namespace {

std::mutex g_mutex;
std::array<std::function<void()>, NSIG> g_actions;
int g_pipe[2] = {-1, -1};

void on_signal(int signo) {
  // The interrupted code may be about to read errno, which write() can change.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  // A full pipe means deliveries are already waiting; this one merges with them.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void watch() {
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      // Copied out so that the action runs without g_mutex held and may itself call
      // watch_signal().
      std::function<void()> action;
      {
        std::lock_guard lock(g_mutex);
        action = g_actions[buf[i]];
      }
      if (action) action();
    }
  }
}

bool start_watcher() {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  std::thread(watch).detach();
  return true;
}

}  // namespace

void watch_signal(int signo, std::function<void()> action) {
  if (signo <= 0 || signo >= NSIG) return;
  static const bool started = start_watcher();
  if (!started) return;
  {
    // Stored before the handler is installed, so the first delivery already finds its action.
    std::lock_guard lock(g_mutex);
    g_actions[static_cast<std::size_t>(signo)] = std::move(action);
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(signo, &sa, nullptr);
}

}  // namespace tui
