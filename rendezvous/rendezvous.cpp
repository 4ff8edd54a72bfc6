#include "rendezvous/rendezvous.hpp"

#include <algorithm>
#include <random>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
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

// A case's one registration, most often the last one made there.
void remove_entry(std::vector<Entry>& entries, const Select* s, int index) {
  for (auto it = entries.end(); it != entries.begin();) {
    --it;
    if (it->select == s && it->index == index) {
      entries.erase(it);
      return;
    }
  }
}

// Up to this many ready cases are collected without allocating; a Select with more cases
// than this collects them in a vector.
constexpr std::size_t kReadyOnStack = 16;

internal::Registry& registry_of(const boost::asio::any_io_executor& ex) {
  return boost::asio::use_service<internal::Registry>(
      boost::asio::query(ex, boost::asio::execution::context));
}

}  // namespace

namespace internal {

Core::~Core() {
  for (const Entry& e : receivers) e.select->target_gone(e.index);
  for (const Entry& e : senders) e.select->target_gone(e.index);
}

void Registry::add(Select* s) {
  s->prev_ = nullptr;
  s->next_ = first_;
  if (first_ != nullptr) first_->prev_ = s;
  first_ = s;
}

void Registry::remove(Select* s) {
  if (s->prev_ != nullptr) s->prev_->next_ = s->next_;
  else if (first_ == s) first_ = s->next_;
  if (s->next_ != nullptr) s->next_->prev_ = s->prev_;
  s->prev_ = s->next_ = nullptr;
}

void Registry::shutdown() {
  std::vector<Select::Handler> handlers;
  while (first_ != nullptr) handlers.push_back(first_->abandon());
  // A coroutine's handler hands its frames to the scheduler to destroy, which shuts down
  // after this service; a plain handler goes here.
  handlers.clear();
}

}  // namespace internal

Ticker::Ticker(Clock::duration period, Clock::time_point start)
    : period_(period), next_(start + period) {}

void Ticker::take(Clock::time_point now) {
  // Every tick that fell due meanwhile is dropped; the next keeps the start's phase.
  const auto late = now - next_;
  next_ += period_ * (late / period_ + 1);
}

std::optional<Clock::time_point> Ticker::last_tick_within(Clock::time_point after,
                                                           Clock::time_point until) const {
  if (until <= after) return std::nullopt;
  // Every tick of the phase is next_ plus a whole number of periods, before or after it.
  auto floor_periods = [this](Clock::duration d) {
    auto n = d / period_;
    if (d % period_ < Clock::duration::zero()) --n;
    return n;
  };
  const Clock::time_point last = next_ + period_ * floor_periods(until - next_);
  if (last <= after) return std::nullopt;
  return last;
}

Signal::~Signal() {
  for (const Entry& e : waiters_) e.select->target_gone(e.index);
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

Latch::~Latch() {
  for (const Entry& e : waiters_) e.select->target_gone(e.index);
}

void Latch::set() {
  if (waiters_.empty()) {
    set_ = true;
    return;
  }
  // Taken at once: firing withdraws every registration of that wait, this one included.
  const Entry e = waiters_.front();
  e.select->fire(e.index);
}

Select::~Select() {
  if (pending_) {
    withdraw();
    registry_->remove(this);
  }
}

int Select::add(Kind kind, void* target, void* slot, std::vector<Entry>* waiters) {
  cases_.push_back(Case{kind, target, slot, waiters});
  return static_cast<int>(cases_.size()) - 1;
}

int Select::signal(Signal& s) { return add(Kind::signal, &s, nullptr, &s.waiters_); }
int Select::latch(Latch& l) { return add(Kind::latch, &l, nullptr, &l.waiters_); }
int Select::tick(Ticker& t) { return add(Kind::tick, &t, nullptr, nullptr); }

boost::asio::awaitable<int> Select::wait() { return wait_impl(std::nullopt); }

boost::asio::awaitable<int> Select::wait_until(Clock::time_point deadline) {
  return wait_impl(deadline);
}

boost::asio::awaitable<int> Select::wait_for(Clock::duration timeout) {
  return wait_impl(Clock::now() + timeout);
}

int Select::poll() { return complete_one_ready(Clock::now()); }

void Select::switch_case(int index, bool on) {
  Case& c = cases_[static_cast<std::size_t>(index)];
  if (!pending_) {
    c.on = on;
    return;
  }
  if (!on) {
    // A ticker's timer may stay armed: it finds nothing due and looks again.
    withdraw(index);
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

void Select::target_gone(int index) { cases_[static_cast<std::size_t>(index)].on = false; }

namespace {

boost::asio::awaitable<int> at_once(int k) { co_return k; }

}  // namespace

// Decided when called, as every caller awaits the wait at once: one that need not suspend
// costs no operation, and one that must costs no coroutine of its own around the operation.
boost::asio::awaitable<int> Select::wait_impl(std::optional<Clock::time_point> deadline) {
  const auto now = Clock::now();
  if (const int k = complete_one_ready(now); k != timed_out) return at_once(k);
  if (deadline && *deadline <= now) return at_once(timed_out);
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code, int)>(
      [this, deadline](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        start(erase(std::move(handler)), std::move(executor), deadline);
      },
      boost::asio::use_awaitable);
}

void Select::start(Handler handler, boost::asio::any_io_executor ex,
                   std::optional<Clock::time_point> deadline) {
  if (registry_ == nullptr) registry_ = &registry_of(ex);
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  pending_.emplace(std::move(handler), std::move(ex), slot);
  registry_->add(this);
  deadline_ = deadline;
  enlist();
  if (const auto wake = next_wake()) arm_timer(*wake);
  if (slot.is_connected()) {
    // The slot may be emitted on after this Select has gone (a waiter that caught the
    // cancellation and went on without another wait): the handler then finds nobody.
    slot.assign([self = std::weak_ptr<Select*>(self_),
                 generation = generation_](boost::asio::cancellation_type type) {
      if (type == boost::asio::cancellation_type::none) return;
      if (const auto alive = self.lock()) (*alive)->cancel(generation);
    });
  }
}

// Nothing was taken by a wait still pending: every kind of cancellation leaves no trace.
void Select::cancel(unsigned generation) {
  if (!pending_ || generation != generation_) return;
  withdraw();
  registry_->remove(this);
  ++generation_;
  rest_timers();
  Pending p = std::move(*pending_);
  pending_.reset();
  // Called from the slot's own handler: the slot is left as it is.
  boost::asio::post(p.executor, [h = std::move(p.handler)]() mutable {
    std::move(h)(boost::asio::error::operation_aborted, timed_out);
  });
}

// For the registry's shutdown: the wait is withdrawn and its handler handed over, never called.
Select::Handler Select::abandon() {
  withdraw();
  registry_->remove(this);
  ++generation_;
  Pending p = std::move(*pending_);
  pending_.reset();
  if (p.slot.is_connected()) p.slot.clear();
  return std::move(p.handler);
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
    case Kind::latch:
      return static_cast<const Latch*>(c.target)->is_set();
    case Kind::tick:
      return static_cast<const Ticker*>(c.target)->due(now);
  }
  return false;
}

int Select::complete_one_ready(Clock::time_point now) {
  int on_stack[kReadyOnStack];
  std::vector<int> on_heap;
  const bool big = cases_.size() > kReadyOnStack;
  if (big) on_heap.resize(cases_.size());
  int* ready_cases = big ? on_heap.data() : on_stack;
  std::size_t n = 0;
  for (int i = 0; i < static_cast<int>(cases_.size()); ++i)
    if (ready(cases_[static_cast<std::size_t>(i)], now)) ready_cases[n++] = i;
  if (n == 0) return timed_out;
  const int index = ready_cases[pick(n)];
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
  } else if (c.kind == Kind::latch) {
    static_cast<Latch*>(c.target)->set_ = false;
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
  registry_->remove(this);
  ++generation_;
  if (!now) rest_timers();
  if (pending_->slot.is_connected()) pending_->slot.clear();
  Handler h = std::move(pending_->handler);
  if (now) {
    pending_.reset();
    // The waiter may destroy this Select as it resumes: nothing here runs after the handler.
    std::move(h)(boost::system::error_code(), index);
    return;
  }
  const boost::asio::any_io_executor ex = std::move(pending_->executor);
  pending_.reset();
  boost::asio::post(ex, [h = std::move(h), index]() mutable {
    std::move(h)(boost::system::error_code(), index);
  });
}

void Select::enlist() {
  for (int i = 0; i < static_cast<int>(cases_.size()); ++i) enlist(i);
}

void Select::enlist(int index) {
  const Case& c = cases_[static_cast<std::size_t>(index)];
  if (c.on && c.waiters != nullptr) c.waiters->push_back(Entry{this, index, c.slot});
}

void Select::withdraw() {
  for (int i = 0; i < static_cast<int>(cases_.size()); ++i) withdraw(i);
}

void Select::withdraw(int index) {
  const Case& c = cases_[static_cast<std::size_t>(index)];
  if (c.on && c.waiters != nullptr) remove_entry(*c.waiters, this, index);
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

// when is the next wake; a ticker's tick due then also gets the one after it armed.
void Select::arm_timer(Clock::time_point when) {
  ensure_timer(when);
  for (const Case& c : cases_) {
    if (c.kind != Kind::tick || !c.on) continue;
    const auto* t = static_cast<const Ticker*>(c.target);
    if (t->next_ == when) {
      ensure_timer(when + t->period_);
      return;
    }
  }
}

void Select::ensure_timer(Clock::time_point when) {
  if (armed_[0] == when || armed_[1] == when) return;
  // A free timer, else the one due later, which this wake comes before.
  int i = !armed_[0] ? 0 : !armed_[1] ? 1 : (*armed_[0] > *armed_[1] ? 0 : 1);
  if (armed_[i] && *armed_[i] < when) return;  // both are due sooner: they look again
  if (!timer_[i]) timer_[i].emplace(pending_->executor);
  armed_[i] = when;
  timer_[i]->expires_at(when);
  timer_[i]->async_wait([self = std::weak_ptr<Select*>(self_), i,
                         generation = ++timer_generation_[i]](const boost::system::error_code& ec) {
    const auto alive = self.lock();
    if (ec || !alive) return;
    Select& s = **alive;
    if (s.timer_generation_[i] != generation) return;  // armed again meanwhile
    s.armed_[i].reset();
    // Armed for an earlier wait, perhaps, as the tick after next is: what is due now decides.
    if (s.pending_) s.on_timer();
  });
}

// A wait that ends otherwise than by its timer takes its timers with it.
void Select::rest_timers() {
  for (int i = 0; i < 2; ++i) {
    if (!armed_[i]) continue;
    armed_[i].reset();
    ++timer_generation_[i];
    timer_[i]->cancel();
  }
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
