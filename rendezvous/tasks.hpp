// Coroutines owned by one owner: each is spawned with a cancellation slot of the group's, so
// the owner can end them all, cancelled, and wait until they have; none is left detached.
#pragma once

#include <cstddef>
#include <list>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "rendezvous/rendezvous.hpp"

namespace rendezvous {

class Tasks {
 public:
  explicit Tasks(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}
  // Cancels the tasks still running, which end in later turns of the loop (or with it). An
  // owner that must know them ended awaits stop() first.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts task on the group's executor. A task that ends by an exception other than its
  // cancellation (operation_aborted) rethrows it from the loop's run(), as an unowned
  // co_spawn with a rethrowing handler would: a fault is never swallowed.
  void spawn(boost::asio::awaitable<void> task);

  // Cancels every task still running (terminal cancellation) and completes once all have
  // ended.
  boost::asio::awaitable<void> stop();

  std::size_t running() const { return state_->tasks.size(); }

 private:
  struct State {
    std::list<boost::asio::cancellation_signal> tasks;
    Signal none_left;  // raised once a stop finds no task running
    bool stopping = false;
  };

  boost::asio::any_io_executor ex_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace rendezvous
