// Rendezvous queues between the coroutines of one event loop. A queue stores nothing: a send
// completes only once a receiver has taken the value, and a receive only once a sender offered
// one. Users time their tasks by that (a task that hands over a message is held until the other
// side is ready), so a buffering queue would be wrong, not just different.
//
// Contract: every member runs on the one thread that runs the loop's io_context. There are no
// locks; a hand-over is complete (the value moved, every other registration of the waiter
// withdrawn) before the call that made it returns, and the waiter resumes in a later turn of
// the loop, never inside its counterpart's call.
//
// Every wait is an Asio operation of its own: it takes per-operation cancellation (terminal,
// partial or total; a pending wait has taken nothing, so any cancel leaves no trace), so
// `||`, co_spawn with a cancellation slot and timers compose with it; a cancelled wait ends
// as Asio's own do, with operation_aborted (in a coroutine, thrown by the co_await). A wait
// still pending when its io_context shuts down is destroyed with it, coroutine frame and all.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace rendezvous {

using Clock = std::chrono::steady_clock;

class Select;
template <class T>
class Chan;

namespace internal {

// One registration of a Select on a queue or a signal. slot is where a receiver wants the
// value, or where a sender keeps it.
struct Entry {
  Select* select;
  int index;
  void* slot;
};

// The untyped half of a queue: who waits on it, in arrival order. A queue that goes while
// waits are registered on it takes their cases out of them (Select::target_gone).
struct Core {
  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();
  std::vector<Entry> receivers;
  std::vector<Entry> senders;
  void (*move)(void* from, void* to) = nullptr;
};

// The pending waits of one execution context. Nothing else holds a suspended waiter (its
// handler lives in the Select, which lives in the waiter's own frame), so without this a
// wait that never completes would keep its coroutine alive past its io_context, unreachable.
class Registry : public boost::asio::execution_context::service {
 public:
  using key_type = Registry;
  static inline boost::asio::execution_context::id id;
  explicit Registry(boost::asio::execution_context& context) : service(context) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  void add(Select* s);
  void remove(Select* s);

 private:
  // Every pending wait is withdrawn first, while every queue is still there, then their
  // handlers are destroyed, and with them the frames that hold the Selects.
  void shutdown() override;
  Select* first_ = nullptr;
};

}  // namespace internal

class Signal;
class Latch;
class Ticker;

// A wait on several events at once: receives, sends, signals, a ticker, and optionally a
// deadline. Each wait completes exactly one case, chosen at random among those ready, and
// returns its index (what the adding call returned), or timed_out. The cases stay in place,
// so one Select can be waited on again and again; one wait at a time. Any number of cases.
class Select {
 public:
  static constexpr int timed_out = -1;

  Select() = default;
  ~Select();
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // into receives the value when this case is taken.
  template <class T>
  int recv(Chan<T>& chan, T& into);
  // value is moved out only when this case is taken; it must outlive every wait.
  template <class T>
  int send(Chan<T>& chan, T& value);
  int signal(Signal& s);
  int latch(Latch& l);
  int tick(Ticker& t);

  // Until one case completes. Cancelled, it throws operation_aborted, as Asio's own do. A
  // case ready at the call is taken at the call: await the wait at once.
  boost::asio::awaitable<int> wait();
  // Until one case completes or the deadline passes (then timed_out).
  boost::asio::awaitable<int> wait_until(Clock::time_point deadline);
  boost::asio::awaitable<int> wait_for(Clock::duration timeout);
  // Completes a case only if one is ready now; otherwise timed_out. Never suspends.
  int poll();
  // The same wait for a plain completion handler, void(error_code, int): called in a later
  // turn of the loop on ex, with operation_aborted (and timed_out) when cancelled through
  // its cancellation slot. For an owner that is not a coroutine.
  template <class H>
  void async_wait(boost::asio::any_io_executor ex, H&& handler);
  // Whether a wait is under way.
  bool waiting() const { return pending_.has_value(); }

  // A case switched off is never taken and holds no registration, as if it were not there;
  // switched back on during a wait, it completes the wait at once if it is ready then.
  // Cases start switched on.
  void enable(int index, bool on) {
    if (cases_[static_cast<std::size_t>(index)].on != on) switch_case(index, on);
  }

  // For the queues: a counterpart completes case `index`, whose hand-over it has done.
  void fire(int index);
  // For the queues and signals: the target of case `index` is being destroyed; the case is
  // switched off, so nothing touches it again.
  void target_gone(int index);

 private:
  friend class internal::Registry;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, int)>;
  enum class Kind { recv, send, signal, latch, tick };
  struct Case {
    Kind kind;
    void* target;  // Core, Signal, Latch or Ticker
    void* slot;
    std::vector<internal::Entry>* waiters;  // where a wait registers it; none for a ticker
    bool on = true;
  };
  // What a suspended wait needs once a counterpart or the timer completes it.
  struct Pending {
    Pending(Handler h, boost::asio::any_io_executor ex, boost::asio::cancellation_slot s)
        : handler(std::move(h)), executor(std::move(ex)), slot(s) {}
    Handler handler;
    boost::asio::any_io_executor executor;
    boost::asio::cancellation_slot slot;
  };

  // The type-erased handler's room comes from the thread's recycled blocks, as an Asio
  // operation's does, rather than from the heap at every wait.
  template <class H>
  static Handler erase(H&& handler) {
    return Handler(boost::asio::bind_allocator(boost::asio::recycling_allocator<void>(),
                                               std::forward<H>(handler)));
  }
  int add(Kind kind, void* target, void* slot, std::vector<internal::Entry>* waiters);
  void switch_case(int index, bool on);
  boost::asio::awaitable<int> wait_impl(std::optional<Clock::time_point> deadline);
  void start(Handler handler, boost::asio::any_io_executor ex,
             std::optional<Clock::time_point> deadline);
  void cancel(unsigned generation);
  Handler abandon();
  bool ready(const Case& c, Clock::time_point now) const;
  int complete_one_ready(Clock::time_point now);
  void complete(int index, Clock::time_point now);
  void enlist();
  void enlist(int index);
  void withdraw();
  void withdraw(int index);
  std::optional<Clock::time_point> next_wake() const;
  void complete_wait(int index, bool now);
  void arm_timer(Clock::time_point when);
  void ensure_timer(Clock::time_point when);
  void rest_timers();
  void on_timer();

  std::vector<Case> cases_;
  std::optional<Pending> pending_;
  std::optional<Clock::time_point> deadline_;  // of the wait under way
  // Two timers, so that the tick after next is armed before the next one fires: when a timer
  // fires, Asio sets the loop's timerfd to the earliest timer left, which is then already the
  // following tick, and arming the tick after that changes nothing (one system call a tick
  // instead of two). armed_ is each one's expiry while it waits, timer_generation_ its arming.
  std::optional<boost::asio::steady_timer> timer_[2];
  std::optional<Clock::time_point> armed_[2];
  unsigned timer_generation_[2] = {0, 0};
  unsigned generation_ = 0;  // counts completed waits
  internal::Registry* registry_ = nullptr;  // of the last wait's context
  // In the registry's list while a wait is pending.
  Select* prev_ = nullptr;
  Select* next_ = nullptr;
  // Outlives the Select in the timer's handler, which must not touch a Select that is gone.
  std::shared_ptr<Select*> self_ = std::make_shared<Select*>(this);
};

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

  // Completes once a receiver has taken v.
  boost::asio::awaitable<void> send(T v) {
    Select s;
    s.send(*this, v);
    co_await s.wait();
  }
  // Completes once a sender has offered a value.
  boost::asio::awaitable<T> recv() {
    T v{};
    Select s;
    s.recv(*this, v);
    co_await s.wait();
    co_return v;
  }
  // Hands v over only if a receiver is waiting at this moment; otherwise v is lost and the
  // result is false. Never suspends.
  bool offer(T v) {
    Select s;
    s.send(*this, v);
    return s.poll() != Select::timed_out;
  }

  // How many waits are registered to send or receive here; for tests and diagnostics.
  std::size_t waiting_senders() const { return core_.senders.size(); }
  std::size_t waiting_receivers() const { return core_.receivers.size(); }

 private:
  friend class Select;
  internal::Core core_;
};

// A one-shot event. Raising it completes every present and future wait on it; waiting on it
// or testing it never consumes it.
class Signal {
 public:
  Signal() = default;
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void raise();
  bool raised() const { return raised_; }
  boost::asio::awaitable<void> wait();
  // True if raised before the timeout ran out.
  boost::asio::awaitable<bool> wait_for(Clock::duration timeout);

 private:
  friend class Select;
  bool raised_ = false;
  std::vector<internal::Entry> waiters_;
};

// An event kept until a wait takes it. set() hands it to the first wait registered, or keeps
// it for the next wait; sets that come while it is kept merge into it. For a sender that must
// never wait and whose event must not be lost: a signal handler's, a completion's.
class Latch {
 public:
  Latch() = default;
  ~Latch();
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void set();
  bool is_set() const { return set_; }
  // How many waits are registered here; for tests and diagnostics.
  std::size_t waiting() const { return waiters_.size(); }

 private:
  friend class Select;
  bool set_ = false;
  std::vector<internal::Entry> waiters_;
};

// A periodic timer with room for one undelivered tick: ticks that fall due while an earlier
// one is still untaken are dropped, so a busy taker never meets a burst. Ticks keep the phase
// of the start. Only a Select waits on it.
class Ticker {
 public:
  explicit Ticker(Clock::duration period, Clock::time_point start = Clock::now());
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Drops the tick due by now, if any, as a taker that found nothing to do would; the phase
  // is kept. For a taker that left the ticker out of its waits for a while.
  void skip(Clock::time_point now) {
    if (due(now)) take(now);
  }

  // The last instant of its phase after `after` and not after `until`, if there is one: for
  // a task with a timer of its own that may look early, and so can look when the loop wakes
  // for a tick anyway rather than wake it once more.
  std::optional<Clock::time_point> last_tick_within(Clock::time_point after,
                                                    Clock::time_point until) const;

 private:
  friend class Select;
  bool due(Clock::time_point now) const { return now >= next_; }
  void take(Clock::time_point now);

  Clock::duration period_;
  Clock::time_point next_;
};

template <class H>
void Select::async_wait(boost::asio::any_io_executor ex, H&& handler) {
  std::decay_t<H> h(std::forward<H>(handler));
  if (const int k = poll(); k != timed_out) {
    boost::asio::post(ex, [h = std::move(h), k]() mutable {
      std::move(h)(boost::system::error_code(), k);
    });
    return;
  }
  start(erase(std::move(h)), std::move(ex), std::nullopt);
}

template <class T>
int Select::recv(Chan<T>& chan, T& into) {
  return add(Kind::recv, &chan.core_, &into, &chan.core_.receivers);
}

template <class T>
int Select::send(Chan<T>& chan, T& value) {
  return add(Kind::send, &chan.core_, &value, &chan.core_.senders);
}

}  // namespace rendezvous
