// Rendezvous queues between tasks. A queue stores nothing: a send completes only when a
// receiver has taken the value, and a receive only when a sender offered one. Users time
// their tasks by that (a task that hands over a message is held until the other side is
// ready), so a buffering queue would be wrong, not just different.
//
// Correctness over speed: one process-wide mutex guards every queue, signal, ticker and
// waiter. A waiter is a record with its own condition variable; it is registered on every
// queue or signal it waits on and is fired by exactly one of them, which completes the
// hand-over (moves the value) before waking it. At a terminal client's rates the lock is idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace rendezvous {
namespace detail {

using Clock = std::chrono::steady_clock;

// The one lock behind every queue, signal and ticker.
std::mutex& lock();

struct Waiter {
  std::condition_variable cv;
  int fired = -1;  // the index of the case that completed it; -1 while it waits
  // For a wait armed from a poll loop: called instead of waking cv, after the lock.
  void (*notify)(void*) = nullptr;
  void* notify_arg = nullptr;
};

// One registration of a waiter on a queue or a signal. slot is where a receiver wants the
// value, or where a sender keeps it.
struct Entry {
  Waiter* waiter;
  int index;
  void* slot;
};

// The untyped half of a queue.
struct Core {
  std::deque<Entry> receivers;
  std::deque<Entry> senders;
  void (*move)(void* from, void* to) = nullptr;
};

std::size_t count_waiting(const std::deque<Entry>& q);

}  // namespace detail

class Select;

// A typed rendezvous queue. Neither copyable nor movable: waiters point at it.
template <class T>
class Chan {
 public:
  Chan() {
    core_.move = [](void* from, void* to) {
      *static_cast<T*>(to) = std::move(*static_cast<T*>(from));
    };
  }
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until a receiver has taken v.
  void send(T v);
  // Blocks until a sender offers a value.
  T recv();
  // Hands v over only if a receiver is waiting at this moment; otherwise v is lost and the
  // result is false. Never blocks (beyond the lock).
  bool offer(T v);

  // How many tasks are blocked sending or receiving on this queue right now; for tests and
  // diagnostics, since the answer may be stale as soon as it is returned.
  std::size_t waiting_senders() const { return detail::count_waiting(core_.senders); }
  std::size_t waiting_receivers() const { return detail::count_waiting(core_.receivers); }

 private:
  friend class Select;
  detail::Core core_;
};

// A one-shot event. Raising it wakes every present and future waiter; waiting on it or
// testing it never consumes it.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void raise();
  bool raised() const;
  // True if raised before the timeout ran out.
  bool wait_for(std::chrono::nanoseconds timeout);
  void wait();

 private:
  friend class Select;
  bool raised_ = false;
  std::vector<detail::Entry> waiters_;
};

// A periodic timer with room for one undelivered tick: ticks that fall due while an earlier
// one is still untaken are dropped, so a busy taker never meets a burst. Ticks keep the
// phase of the start. Only a Select can wait on it.
class Ticker {
 public:
  explicit Ticker(std::chrono::nanoseconds period);
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  friend class Select;
  bool due(detail::Clock::time_point now) const { return now >= next_; }
  void take(detail::Clock::time_point now);

  detail::Clock::duration period_;
  detail::Clock::time_point next_;
};

// A wait on several events at once: receives, sends, signals, a ticker, and optionally a
// timeout. Each wait completes exactly one case, chosen at random among those ready, and
// returns its index (the value the adding call returned), or timed_out. The cases stay
// in place, so one Select can be waited on again and again.
class Select {
 public:
  static constexpr int timed_out = -1;

  Select() = default;
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // into receives the value when this case is taken.
  template <class T>
  int recv(Chan<T>& chan, T& into) {
    return add(Kind::recv, &chan.core_, &into);
  }
  // value is moved out only when this case is taken; it must outlive every wait.
  template <class T>
  int send(Chan<T>& chan, T& value) {
    return add(Kind::send, &chan.core_, &value);
  }
  int signal(Signal& s);
  int tick(Ticker& t);

  // Blocks until one case completes.
  int wait();
  // Blocks at most timeout; timed_out if no case completed.
  int wait_for(std::chrono::nanoseconds timeout);
  // Completes a case only if one is ready now; otherwise timed_out.
  int poll();

  // A wait whose blocking is done elsewhere, by a thread that sleeps in poll() or the like
  // and cannot sit in wait(). If a case is ready now, arm() completes it and returns its
  // index, as poll() would. Otherwise it registers the cases as a blocked wait does and
  // returns timed_out: the first counterpart then completes one case, exactly as it would
  // complete a blocked wait, and instead of waking a thread calls notify(arg) on its own
  // thread, once it has let go of every lock here, before its send or wait returns. notify
  // may use the queues (disarm and arm again, say); arg must outlive every counterpart's
  // call. disarm() withdraws the registration and returns the case completed meanwhile, or
  // timed_out. At most one arm is outstanding per Select; a blocking wait needs it
  // disarmed first.
  int arm(void (*notify)(void*), void* arg);
  int disarm();

 private:
  enum class Kind { recv, send, signal, tick };
  struct Case {
    Kind kind;
    void* target;  // Core, Signal or Ticker
    void* slot;
  };
  int add(Kind kind, void* target, void* slot);
  int wait_until(const detail::Clock::time_point* deadline, bool block);
  bool ready(const Case& c, detail::Clock::time_point now) const;
  int complete_one_ready(detail::Clock::time_point now);
  // More cases than any wait here has; the ready ones are collected without allocating.
  static constexpr int kMaxReadyCases = 16;
  void complete(const Case& c, detail::Clock::time_point now);
  void enlist(detail::Waiter& w);
  void withdraw(detail::Waiter& w);
  static constexpr int no_wake = -2;
  int next_wake(const detail::Clock::time_point* deadline,
                detail::Clock::time_point& wake) const;

  std::vector<Case> cases_;
  detail::Waiter armed_;
  bool is_armed_ = false;
};

template <class T>
void Chan<T>::send(T v) {
  Select s;
  s.send(*this, v);
  s.wait();
}

template <class T>
T Chan<T>::recv() {
  T v{};
  Select s;
  s.recv(*this, v);
  s.wait();
  return v;
}

template <class T>
bool Chan<T>::offer(T v) {
  Select s;
  s.send(*this, v);
  return s.poll() != Select::timed_out;
}

}  // namespace rendezvous
