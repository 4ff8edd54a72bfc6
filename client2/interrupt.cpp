/*
 * Each SIGINT sets the current latch through a wait that starts itself again.
 */
#include "client2/interrupt.hpp"

#include <csignal>

void InterruptWatch::subscribe(rendezvous::Latch& target) {
  const bool first = target_ == nullptr;
  target_ = &target;
  if (!first) return;
  boost::system::error_code ec;
  signals_.add(SIGINT, ec);
  wait();
}

void InterruptWatch::wait() {
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) return;  // the watch is going away with the loop
    // Read when the signal comes, so a moved target applies.
    target_->set();
    wait();
  });
}
