// SIGINT as an event for the session driver instead of the end of the process.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/signal_set.hpp>

#include "rendezvous/rendezvous.hpp"

// Owns the process's SIGINT once subscribed; lives as long as the loop runs.
class InterruptWatch {
 public:
  explicit InterruptWatch(boost::asio::any_io_executor executor) : signals_(executor) {}
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // From this call on SIGINT no longer ends the process: each one sets target, which keeps
  // it until the driver takes it, whatever the driver is waiting on when it comes (several
  // before it takes one are one). Never withdrawn; a later call only moves it to another
  // latch, which must outlive this watch.
  void subscribe(rendezvous::Latch& target);

 private:
  void wait();

  boost::asio::signal_set signals_;
  rendezvous::Latch* target_ = nullptr;
};
