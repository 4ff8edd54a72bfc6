#include "rendezvous/rendezvous.hpp"

#include <algorithm>
#include <cstdint>
#include <random>

namespace rendezvous {
namespace detail {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::size_t count_waiting(const std::deque<Entry>& q) {
  std::lock_guard<std::mutex> g(lock());
  return static_cast<std::size_t>(
      std::count_if(q.begin(), q.end(), [](const Entry& e) { return e.waiter->fired < 0; }));
}

namespace {

// The first registration whose waiter is still waiting; fired ones are stale (their owner
// withdraws them once it runs again) and must not be handed a second value.
std::deque<Entry>::iterator first_waiting(std::deque<Entry>& q) {
  return std::find_if(q.begin(), q.end(), [](const Entry& e) { return e.waiter->fired < 0; });
}

// Notices for armed waits that this thread completed, due once it lets go of the lock.
struct Notice {
  void (*notify)(void*);
  void* arg;
};
thread_local std::vector<Notice> t_notices;

void fire(const Entry& e) {
  e.waiter->fired = e.index;
  if (e.waiter->notify != nullptr)
    t_notices.push_back({e.waiter->notify, e.waiter->notify_arg});
  else
    e.waiter->cv.notify_one();
}

// Declared before the lock is taken, so that it runs once the lock is released: an armed
// wait's owner is told on the thread that completed it and may act there at once (take the
// value itself, say), calling back into the queues.
struct NoticesAfterUnlock {
  ~NoticesAfterUnlock() {
    if (t_notices.empty()) return;
    std::vector<Notice> due;
    due.swap(t_notices);
    for (const Notice& n : due) n.notify(n.arg);
    // Keeps the room for the next time, unless a notice queued more meanwhile.
    if (t_notices.empty()) {
      due.clear();
      t_notices.swap(due);
    }
  }
};

void remove_waiter(std::deque<Entry>& q, const Waiter* w) {
  std::erase_if(q, [w](const Entry& e) { return e.waiter == w; });
}

// Called under the lock only.
std::size_t pick(std::size_t n) {
  static std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

}  // namespace
}  // namespace detail

using namespace detail;

Ticker::Ticker(std::chrono::nanoseconds period)
    : period_(std::chrono::duration_cast<Clock::duration>(period)),
      next_(Clock::now() + period_) {}

void Ticker::take(Clock::time_point now) {
  // Every tick that fell due meanwhile is dropped; the next keeps the start's phase.
  const auto late = now - next_;
  next_ += period_ * (late / period_ + 1);
}

void Signal::raise() {
  NoticesAfterUnlock notices;
  std::lock_guard<std::mutex> g(lock());
  if (raised_) return;
  raised_ = true;
  for (const Entry& e : waiters_)
    if (e.waiter->fired < 0) fire(e);
}

bool Signal::raised() const {
  std::lock_guard<std::mutex> g(lock());
  return raised_;
}

bool Signal::wait_for(std::chrono::nanoseconds timeout) {
  Select s;
  s.signal(*this);
  return s.wait_for(timeout) != Select::timed_out;
}

void Signal::wait() {
  Select s;
  s.signal(*this);
  s.wait();
}

int Select::add(Kind kind, void* target, void* slot) {
  cases_.push_back(Case{kind, target, slot});
  return static_cast<int>(cases_.size()) - 1;
}

int Select::signal(Signal& s) { return add(Kind::signal, &s, nullptr); }
int Select::tick(Ticker& t) { return add(Kind::tick, &t, nullptr); }

int Select::wait() { return wait_until(nullptr, true); }

int Select::wait_for(std::chrono::nanoseconds timeout) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  return wait_until(&deadline, true);
}

int Select::poll() { return wait_until(nullptr, false); }

int Select::arm(void (*notify)(void*), void* arg) {
  NoticesAfterUnlock notices;
  std::lock_guard<std::mutex> g(lock());
  if (is_armed_) return timed_out;
  // Checked and registered under one hold of the lock, as a blocking wait is: a counterpart
  // either is ready now or finds the registration.
  const int now = complete_one_ready(Clock::now());
  if (now != timed_out) return now;
  armed_.fired = -1;
  armed_.notify = notify;
  armed_.notify_arg = arg;
  enlist(armed_);
  is_armed_ = true;
  return timed_out;
}

int Select::disarm() {
  std::lock_guard<std::mutex> g(lock());
  if (!is_armed_) return timed_out;
  withdraw(armed_);
  is_armed_ = false;
  return armed_.fired;
}

bool Select::ready(const Case& c, Clock::time_point now) const {
  switch (c.kind) {
    case Kind::recv: {
      auto& q = static_cast<Core*>(c.target)->senders;
      return first_waiting(q) != q.end();
    }
    case Kind::send: {
      auto& q = static_cast<Core*>(c.target)->receivers;
      return first_waiting(q) != q.end();
    }
    case Kind::signal:
      return static_cast<Signal*>(c.target)->raised_;
    case Kind::tick:
      return static_cast<Ticker*>(c.target)->due(now);
  }
  return false;
}

// The case is ready; finish its hand-over and release the other side.
void Select::complete(const Case& c, Clock::time_point now) {
  switch (c.kind) {
    case Kind::recv: {
      auto* core = static_cast<Core*>(c.target);
      auto it = first_waiting(core->senders);
      core->move(it->slot, c.slot);
      const Entry sender = *it;
      core->senders.erase(it);
      fire(sender);
      return;
    }
    case Kind::send: {
      auto* core = static_cast<Core*>(c.target);
      auto it = first_waiting(core->receivers);
      core->move(c.slot, it->slot);
      const Entry receiver = *it;
      core->receivers.erase(it);
      fire(receiver);
      return;
    }
    case Kind::signal:
      return;
    case Kind::tick:
      static_cast<Ticker*>(c.target)->take(now);
      return;
  }
}

// Under the lock: completes one of the cases ready now, chosen at random, or none.
int Select::complete_one_ready(Clock::time_point now) {
  int ready_now[kMaxReadyCases];
  int count = 0;
  for (std::size_t i = 0; i < cases_.size() && count < kMaxReadyCases; ++i)
    if (ready(cases_[i], now)) ready_now[count++] = static_cast<int>(i);
  if (count == 0) return timed_out;
  const int k = ready_now[pick(static_cast<std::size_t>(count))];
  complete(cases_[static_cast<std::size_t>(k)], now);
  return k;
}

void Select::enlist(Waiter& w) {
  for (std::size_t i = 0; i < cases_.size(); ++i) {
    const Case& c = cases_[i];
    const Entry e{&w, static_cast<int>(i), c.slot};
    if (c.kind == Kind::recv) static_cast<Core*>(c.target)->receivers.push_back(e);
    if (c.kind == Kind::send) static_cast<Core*>(c.target)->senders.push_back(e);
    if (c.kind == Kind::signal) static_cast<Signal*>(c.target)->waiters_.push_back(e);
  }
}

void Select::withdraw(Waiter& w) {
  for (const Case& c : cases_) {
    if (c.kind == Kind::recv) remove_waiter(static_cast<Core*>(c.target)->receivers, &w);
    if (c.kind == Kind::send) remove_waiter(static_cast<Core*>(c.target)->senders, &w);
    if (c.kind == Kind::signal) {
      auto& v = static_cast<Signal*>(c.target)->waiters_;
      std::erase_if(v, [&w](const Entry& e) { return e.waiter == &w; });
    }
  }
}

int Select::wait_until(const Clock::time_point* deadline, bool block) {
  NoticesAfterUnlock notices;
  std::unique_lock<std::mutex> lk(lock());
  auto now = Clock::now();
  if (const int k = complete_one_ready(now); k != timed_out || !block) return k;

  // Nothing ready: register everywhere and let the first counterpart complete us. A
  // counterpart moves the value before firing, so a fired waiter has nothing left to do.
  Waiter w;
  enlist(w);
  int result = timed_out;
  for (;;) {
    if (w.fired >= 0) {
      result = w.fired;
      break;
    }
    Clock::time_point wake{};
    const int tick_case = next_wake(deadline, wake);
    if (tick_case == no_wake) {
      w.cv.wait(lk);
      continue;
    }
    w.cv.wait_until(lk, wake);
    now = Clock::now();
    if (w.fired >= 0 || now < wake) continue;
    if (tick_case == timed_out) break;
    if (ready(cases_[tick_case], now)) {
      complete(cases_[tick_case], now);
      result = tick_case;
      break;
    }
  }
  withdraw(w);
  return result;
}

// The earliest of the deadline and the tickers' due times, and which case it belongs to
// (timed_out for the deadline); no_wake when there is nothing to wake for.
int Select::next_wake(const Clock::time_point* deadline, Clock::time_point& wake) const {
  int which = no_wake;
  if (deadline) {
    wake = *deadline;
    which = timed_out;
  }
  for (std::size_t i = 0; i < cases_.size(); ++i) {
    if (cases_[i].kind != Kind::tick) continue;
    const auto due = static_cast<const Ticker*>(cases_[i].target)->next_;
    if (which == no_wake || due < wake) {
      wake = due;
      which = static_cast<int>(i);
    }
  }
  return which;
}

}  // namespace rendezvous
