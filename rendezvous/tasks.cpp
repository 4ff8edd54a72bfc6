#include "rendezvous/tasks.hpp"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace rendezvous {
namespace {

bool cancelled(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return err.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

Tasks::~Tasks() {
  // Each task's end holds the state (its cancellation signal lives there, and the task's
  // slot points into it), so the state outlives the group until the last task has ended.
  std::vector<boost::asio::cancellation_signal*> signals;
  for (auto& t : state_->tasks) signals.push_back(&t);
  for (auto* t : signals) t->emit(boost::asio::cancellation_type::terminal);
}

namespace {

// A task's place in its group, held by the task's completion handler: erased when the task
// ends, and also when the handler is destroyed without being called, as the loop's shutdown
// destroys a task's frame. A signal left behind would hold the cancellation handler of an
// operation whose frame is gone, and a later emit would run it on freed memory.
template <class State, class Iterator>
class Entry {
 public:
  Entry(std::shared_ptr<State> state, Iterator it) : state_(std::move(state)), it_(it) {}
  Entry(Entry&& other) noexcept
      : state_(std::move(other.state_)), it_(other.it_), owned_(std::exchange(other.owned_, false)) {}
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  Entry& operator=(Entry&&) = delete;
  ~Entry() {
    if (owned_) state_->tasks.erase(it_);
  }
  // Erases the place now; the state stays for the caller.
  std::shared_ptr<State> release() {
    owned_ = false;
    state_->tasks.erase(it_);
    return std::move(state_);
  }

 private:
  std::shared_ptr<State> state_;
  Iterator it_;
  bool owned_ = true;
};

}  // namespace

void Tasks::spawn(boost::asio::awaitable<void> task) {
  State& s = *state_;
  s.tasks.emplace_front();
  auto it = s.tasks.begin();
  boost::asio::co_spawn(
      ex_, std::move(task),
      boost::asio::bind_cancellation_slot(
          it->slot(), [entry = Entry<State, decltype(it)>(state_, it)](std::exception_ptr e) mutable {
            const std::shared_ptr<State> state = entry.release();
            if (state->stopping && state->tasks.empty()) state->none_left.raise();
            if (e && !cancelled(e)) std::rethrow_exception(e);
          }));
}

boost::asio::awaitable<void> Tasks::stop() {
  // Kept for the wait: the group may be destroyed by the task that awaits this.
  const auto s = state_;
  s->stopping = true;
  if (s->tasks.empty()) co_return;
  // Emitting may end a task at once: erasing from the list while walking it is not allowed.
  std::vector<boost::asio::cancellation_signal*> signals;
  for (auto& t : s->tasks) signals.push_back(&t);
  for (auto* t : signals) t->emit(boost::asio::cancellation_type::terminal);
  if (!s->tasks.empty()) co_await s->none_left.wait();
}

}  // namespace rendezvous
