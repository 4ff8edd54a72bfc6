#include "client2/interrupt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

// The handler only writes a byte; a watcher thread does the hand-over, which needs a lock.
int wake_fd = -1;
std::atomic<Chan<int>*> target{nullptr};

void on_sigint(int) {
  const int saved = errno;
  const char b = 1;
  // A full pipe means SIGINTs are already waiting to be offered; one more would be lost.
  if (::write(wake_fd, &b, 1) < 0) {
  }
  errno = saved;
}

void watch(int fd) {
  char buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i)
      if (Chan<int>* t = target.load()) t->offer(SIGINT);
  }
}

void install() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  wake_fd = fds[1];
  std::thread(watch, fds[0]).detach();
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

void subscribe_interrupt(Chan<int>& t) {
  target = &t;
  static std::once_flag once;
  std::call_once(once, install);
}
