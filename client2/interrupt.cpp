#include "client2/interrupt.hpp"

#include <atomic>
#include <csignal>
#include <mutex>

#include "tui/signals.hpp"

namespace {

std::atomic<rendezvous::Chan<int>*> target{nullptr};

}  // namespace

void subscribe_interrupt(rendezvous::Chan<int>& t) {
  target = &t;
  static std::once_flag once;
  std::call_once(once, [] {
    // Offered, never waited for: a SIGINT nobody is waiting for is lost.
    tui::watch_signal(SIGINT, [] {
      if (rendezvous::Chan<int>* c = target.load()) c->offer(SIGINT);
    });
  });
}
