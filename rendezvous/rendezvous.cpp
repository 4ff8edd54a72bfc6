#include "rendezvous/rendezvous.hpp"

#include <algorithm>
#include <random>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace rendezvous {
namespace {

using internal::Core;
using internal::Entry;

// Each loop's thread picks among ready cases with its own generator: tests run several loops
// on several threads.
std::size_t pick(std::size_t n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

void remove_select(std::vector<Entry>& entries, const Select* s) {
  std::erase_if(entries, [s](const Entry& e) { return e.select == s; });
}

// More cases than any wait here has; the ready ones are collected without allocating.
constexpr int kMaxReadyCases = 16;

}  // namespace

Ticker::Ticker(Clock::duration period, Clock::time_point start)
    : period_(period), next_(start + period) {}

void Ticker::take(Clock::time_point now) {
  // Every tick that fell due meanwhile is dropped; the next keeps the start's phase.
  const auto late = now - next_;
  next_ += period_ * (late / period_ + 1);
}

void Signal::raise() {
  if (raised_) return;
  raised_ = true;
  std::vector<Entry> waiters;
  waiters.swap(waiters_);
  for (const Entry& e : waiters) e.select->fire(e.index);
}

boost::asio::awaitable<void> Signal::wait() {
  Select s;
  s.signal(*this);
  co_await s.wait();
}

boost::asio::awaitable<bool> Signal::wait_for(Clock::duration timeout) {
  Select s;
  s.signal(*this);
  co_return co_await s.wait_for(timeout) != Select::timed_out;
}

Select::~Select() {
  if (pending_) withdraw();
}

int Select::add(Kind kind, void* target, void* slot) {
  cases_.push_back(Case{kind, target, slot});
  return static_cast<int>(cases_.size()) - 1;
}

int Select::signal(Signal& s) { return add(Kind::signal, &s, nullptr); }
int Select::tick(Ticker& t) { return add(Kind::tick, &t, nullptr); }

boost::asio::awaitable<int> Select::wait() { return wait_impl(std::nullopt); }

boost::asio::awaitable<int> Select::wait_until(Clock::time_point deadline) {
  return wait_impl(deadline);
}

boost::asio::awaitable<int> Select::wait_for(Clock::duration timeout) {
  return wait_impl(Clock::now() + timeout);
}

int Select::poll() { return complete_one_ready(Clock::now()); }

void Select::enable(int index, bool on) {
  Case& c = cases_[static_cast<std::size_t>(index)];
  if (c.on == on) return;
  if (!pending_) {
    c.on = on;
    return;
  }
  if (!on) {
    // A ticker's timer may stay armed: it finds nothing due and looks again.
    withdraw(c);
    c.on = false;
    return;
  }
  c.on = true;
  const auto now = Clock::now();
  if (ready(c, now)) {
    complete(index, now);
    complete_wait(index, false);
    return;
  }
  enlist(index);
  if (c.kind == Kind::tick) arm_timer(*next_wake());
}

boost::asio::awaitable<int> Select::wait_impl(std::optional<Clock::time_point> deadline) {
  const auto now = Clock::now();
  if (const int k = complete_one_ready(now); k != timed_out) co_return k;
  if (deadline && *deadline <= now) co_return timed_out;
  auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(int)>(
      [this, executor, deadline](auto handler) {
        pending_.emplace(Pending{std::move(handler), executor});
        deadline_ = deadline;
        enlist();
        if (const auto wake = next_wake()) arm_timer(*wake);
      },
      boost::asio::use_awaitable);
}

bool Select::ready(const Case& c, Clock::time_point now) const {
  if (!c.on) return false;
  switch (c.kind) {
    case Kind::recv:
      return !static_cast<const Core*>(c.target)->senders.empty();
    case Kind::send:
      return !static_cast<const Core*>(c.target)->receivers.empty();
    case Kind::signal:
      return static_cast<const Signal*>(c.target)->raised();
    case Kind::tick:
      return static_cast<const Ticker*>(c.target)->due(now);
  }
  return false;
}

int Select::complete_one_ready(Clock::time_point now) {
  int ready_cases[kMaxReadyCases];
  int n = 0;
  for (int i = 0; i < static_cast<int>(cases_.size()) && n < kMaxReadyCases; ++i)
    if (ready(cases_[static_cast<std::size_t>(i)], now)) ready_cases[n++] = i;
  if (n == 0) return timed_out;
  const int index = ready_cases[pick(static_cast<std::size_t>(n))];
  complete(index, now);
  return index;
}

// This side takes a ready case: the counterpart that waits there is handed its value (or
// hands over its own) and completed.
void Select::complete(int index, Clock::time_point now) {
  const Case& c = cases_[static_cast<std::size_t>(index)];
  if (c.kind == Kind::recv || c.kind == Kind::send) {
    auto* core = static_cast<Core*>(c.target);
    auto& waiting = c.kind == Kind::recv ? core->senders : core->receivers;
    const Entry other = waiting.front();  // copied: firing withdraws it
    if (c.kind == Kind::recv)
      core->move(other.slot, c.slot);
    else
      core->move(c.slot, other.slot);
    other.select->fire(other.index);
  } else if (c.kind == Kind::tick) {
    static_cast<Ticker*>(c.target)->take(now);
  }
}

void Select::fire(int index) { complete_wait(index, false); }

// now: from the Select's own timer, which is nobody's call but the loop's, so the waiter may
// resume right here; a counterpart's completion always waits for a later turn.
void Select::complete_wait(int index, bool now) {
  if (!pending_) return;  // a second registration of a wait already completed
  withdraw();
  ++generation_;
  if (timer_ && !now) timer_->cancel();
  Pending p = std::move(*pending_);
  pending_.reset();
  // The waiter may destroy this Select as it resumes: nothing here runs after the handler.
  if (now)
    std::move(p.handler)(index);
  else
    boost::asio::post(p.executor,
                      [h = std::move(p.handler), index]() mutable { std::move(h)(index); });
}

void Select::enlist() {
  for (int i = 0; i < static_cast<int>(cases_.size()); ++i) enlist(i);
}

void Select::enlist(int index) {
  const Case& c = cases_[static_cast<std::size_t>(index)];
  if (!c.on) return;
  const Entry e{this, index, c.slot};
  if (c.kind == Kind::recv) static_cast<Core*>(c.target)->receivers.push_back(e);
  if (c.kind == Kind::send) static_cast<Core*>(c.target)->senders.push_back(e);
  if (c.kind == Kind::signal) static_cast<Signal*>(c.target)->waiters_.push_back(e);
}

void Select::withdraw() {
  for (const Case& c : cases_) withdraw(c);
}

void Select::withdraw(const Case& c) {
  if (!c.on) return;
  if (c.kind == Kind::recv) remove_select(static_cast<Core*>(c.target)->receivers, this);
  if (c.kind == Kind::send) remove_select(static_cast<Core*>(c.target)->senders, this);
  if (c.kind == Kind::signal) remove_select(static_cast<Signal*>(c.target)->waiters_, this);
}

std::optional<Clock::time_point> Select::next_wake() const {
  std::optional<Clock::time_point> wake = deadline_;
  for (const Case& c : cases_) {
    if (c.kind != Kind::tick || !c.on) continue;
    const auto next = static_cast<const Ticker*>(c.target)->next_;
    if (!wake || next < *wake) wake = next;
  }
  return wake;
}

void Select::arm_timer(Clock::time_point when) {
  if (!timer_) timer_.emplace(pending_->executor);
  timer_->expires_at(when);
  timer_->async_wait([self = std::weak_ptr<Select*>(self_),
                      generation = generation_](const boost::system::error_code& ec) {
    const auto alive = self.lock();
    if (ec || !alive) return;
    Select& s = **alive;
    // A wait completed meanwhile (and perhaps another begun) is not this timer's any more.
    if (s.generation_ != generation || !s.pending_) return;
    s.on_timer();
  });
}

void Select::on_timer() {
  const auto now = Clock::now();
  for (int i = 0; i < static_cast<int>(cases_.size()); ++i) {
    const Case& c = cases_[static_cast<std::size_t>(i)];
    if (c.kind == Kind::tick && c.on && static_cast<Ticker*>(c.target)->due(now)) {
      static_cast<Ticker*>(c.target)->take(now);
      complete_wait(i, true);
      return;
    }
  }
  if (deadline_ && *deadline_ <= now) {
    complete_wait(timed_out, true);
    return;
  }
  if (const auto wake = next_wake()) arm_timer(*wake);
}

}  // namespace rendezvous
