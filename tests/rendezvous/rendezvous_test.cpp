#include "rendezvous/rendezvous.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rendezvous/tasks.hpp"

using namespace std::chrono_literals;

namespace {

namespace asio = boost::asio;
using rendezvous::Chan;
using rendezvous::Clock;
using rendezvous::Select;
using rendezvous::Signal;
using rendezvous::Ticker;

// One loop, as in the program: coroutines are spawned on it and it runs until nothing is
// ready any more (poll), so a test sees exactly who is still waiting.
struct Loop {
  asio::io_context ioc;
  template <class F>
  void spawn(F f) {
    asio::co_spawn(ioc, std::move(f), asio::detached);
  }
  void settle() {
    ioc.restart();
    ioc.poll();
  }
};

TEST(Rendezvous, SenderStaysHeldUntilReceiverTakesTheValue) {
  Loop loop;
  Chan<std::string> c;
  bool sent = false;
  loop.spawn([&]() -> asio::awaitable<void> {
    co_await c.send("hello");
    sent = true;
  });
  loop.settle();
  // Nothing is buffered: the sender is still held.
  EXPECT_FALSE(sent);
  EXPECT_EQ(c.waiting_senders(), 1u);
  std::string got;
  loop.spawn([&]() -> asio::awaitable<void> { got = co_await c.recv(); });
  loop.settle();
  EXPECT_EQ(got, "hello");
  EXPECT_TRUE(sent);
  EXPECT_EQ(c.waiting_senders(), 0u);
  EXPECT_EQ(c.waiting_receivers(), 0u);
}

TEST(Rendezvous, ReceiverStaysHeldUntilSenderOffers) {
  Loop loop;
  Chan<int> c;
  int got = -1;
  loop.spawn([&]() -> asio::awaitable<void> { got = co_await c.recv(); });
  loop.settle();
  EXPECT_EQ(got, -1);
  EXPECT_EQ(c.waiting_receivers(), 1u);
  loop.spawn([&]() -> asio::awaitable<void> { co_await c.send(7); });
  loop.settle();
  EXPECT_EQ(got, 7);
}

TEST(Rendezvous, OfferReachesOnlyAWaitingReceiver) {
  Loop loop;
  Chan<int> c;
  EXPECT_FALSE(c.offer(1));  // nobody waits: lost, not kept
  int got = -1;
  loop.spawn([&]() -> asio::awaitable<void> { got = co_await c.recv(); });
  loop.settle();
  EXPECT_EQ(got, -1);
  EXPECT_TRUE(c.offer(2));
  EXPECT_EQ(c.waiting_receivers(), 0u);  // taken before offer returned
  loop.settle();
  EXPECT_EQ(got, 2);
}

TEST(Rendezvous, AWaitOnSeveralQueuesTakesExactlyOneValue) {
  Loop loop;
  Chan<int> a, b;
  std::vector<int> sent;
  for (int i = 0; i < 2; ++i) {
    loop.spawn([&, i]() -> asio::awaitable<void> {
      co_await (i == 0 ? a : b).send(10 + i);
      sent.push_back(10 + i);
    });
  }
  loop.settle();
  int from_a = 0, from_b = 0;
  int taken = -2;
  loop.spawn([&]() -> asio::awaitable<void> {
    Select s;
    s.recv(a, from_a);
    s.recv(b, from_b);
    taken = co_await s.wait();
  });
  loop.settle();
  ASSERT_TRUE(taken == 0 || taken == 1);
  // One sender completed, the other still waits with its value.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], 10 + taken);
  EXPECT_EQ(a.waiting_senders() + b.waiting_senders(), 1u);
  // The other sender still holds its value for the next receiver.
  int rest = 0;
  Chan<int>& other = taken == 0 ? b : a;
  loop.spawn([&]() -> asio::awaitable<void> { rest = co_await other.recv(); });
  loop.settle();
  EXPECT_EQ(rest, 10 + (1 - taken));
  EXPECT_EQ(sent.size(), 2u);
}

TEST(Rendezvous, AWaitingSelectIsCompletedByOneCounterpartOnly) {
  Loop loop;
  Chan<int> a, b;
  int va = 0, vb = 0;
  int taken = -2;
  loop.spawn([&]() -> asio::awaitable<void> {
    Select s;
    s.recv(a, va);
    s.recv(b, vb);
    taken = co_await s.wait();
  });
  loop.settle();
  // Both offers come in the same turn, before the waiter resumes: the second finds the
  // waiter withdrawn from every queue and its value is not swallowed.
  EXPECT_TRUE(a.offer(1));
  EXPECT_FALSE(b.offer(2));
  loop.settle();
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(va, 1);
  EXPECT_EQ(vb, 0);
  EXPECT_EQ(b.waiting_receivers(), 0u);
}

TEST(Rendezvous, ASendCaseIsAbandonedWhenASignalWins) {
  Loop loop;
  Chan<std::string> c;
  Signal stop;
  std::string value = "kept";
  int taken = -2;
  loop.spawn([&]() -> asio::awaitable<void> {
    Select s;
    s.send(c, value);
    s.signal(stop);
    taken = co_await s.wait();
  });
  loop.settle();
  stop.raise();
  loop.settle();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(c.waiting_senders(), 0u);
  EXPECT_FALSE(c.offer("x"));
}

TEST(Rendezvous, ReadyCasesAreChosenWithoutPriority) {
  Chan<int> a, b;
  Signal s1, s2;
  s1.raise();
  s2.raise();
  std::set<int> seen;
  for (int i = 0; i < 200 && seen.size() < 2; ++i) {
    Select s;
    s.signal(s1);
    s.signal(s2);
    seen.insert(s.poll());
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1}));
}

// However many cases a Select has, every ready one can be taken: the last of forty too.
TEST(Rendezvous, EveryReadyCaseOfALargeSelectCanBeTaken) {
  constexpr int kCases = 40;
  Signal raised;
  raised.raise();
  Select s;
  for (int i = 0; i < kCases; ++i) s.signal(raised);
  std::set<int> seen;
  for (int i = 0; i < 20000 && static_cast<int>(seen.size()) < kCases; ++i) seen.insert(s.poll());
  EXPECT_EQ(static_cast<int>(seen.size()), kCases);
  EXPECT_EQ(*seen.rbegin(), kCases - 1);
}

TEST(Rendezvous, ASignalCompletesEveryPresentAndFutureWait) {
  Loop loop;
  Signal done;
  int woken = 0;
  for (int i = 0; i < 3; ++i)
    loop.spawn([&]() -> asio::awaitable<void> {
      co_await done.wait();
      ++woken;
    });
  loop.settle();
  EXPECT_EQ(woken, 0);
  done.raise();
  done.raise();  // harmless
  loop.settle();
  EXPECT_EQ(woken, 3);
  bool late = false;
  loop.spawn([&]() -> asio::awaitable<void> { late = co_await done.wait_for(1h); });
  loop.settle();
  EXPECT_TRUE(late);
  EXPECT_TRUE(done.raised());
}

TEST(Rendezvous, AWaitForASignalEndsAtItsTimeout) {
  Loop loop;
  Signal never;
  bool raised = true;
  const auto start = Clock::now();
  loop.spawn([&]() -> asio::awaitable<void> { raised = co_await never.wait_for(30ms); });
  loop.ioc.run();
  EXPECT_FALSE(raised);
  EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(Rendezvous, ATimedOutWaitLeavesNoRegistrationBehind) {
  Loop loop;
  Chan<int> c;
  int v = 0, taken = -2;
  loop.spawn([&]() -> asio::awaitable<void> {
    Select s;
    s.recv(c, v);
    taken = co_await s.wait_for(5ms);
  });
  loop.ioc.run();
  EXPECT_EQ(taken, Select::timed_out);
  EXPECT_EQ(c.waiting_receivers(), 0u);
  EXPECT_FALSE(c.offer(1));
}

TEST(Rendezvous, ATickerKeepsAtMostOneUndeliveredTick) {
  const auto start = Clock::now() - 10s;  // ten periods have passed untaken
  Ticker t(1s, start);
  Select s;
  s.tick(t);
  EXPECT_EQ(s.poll(), 0);
  EXPECT_EQ(s.poll(), Select::timed_out);  // the other nine were dropped
}

// The ticks of a ticker started at 0 with a period of 10 are at ..., -10, 0, 10, 20, ...
TEST(Rendezvous, ATickersLastTickWithinASpanKeepsItsPhase) {
  const Clock::time_point zero{};
  const auto at = [&](int ms) { return zero + std::chrono::milliseconds(ms); };
  struct Span {
    int after, until;
    std::optional<int> last;
  } const spans[] = {
      {0, 10, 10},   {0, 9, std::nullopt}, {1, 29, 20},  {10, 20, 20}, {10, 19, std::nullopt},
      {-25, -5, -10}, {-5, 3, 0},           {5, 5, std::nullopt},       {7, 3, std::nullopt},
      {31, 1000, 1000},
  };
  Ticker t(10ms, zero - 10ms);  // first due at 0
  for (const Span& s : spans) {
    const auto got = t.last_tick_within(at(s.after), at(s.until));
    ASSERT_EQ(got.has_value(), s.last.has_value()) << s.after << ".." << s.until;
    if (got) {
      EXPECT_EQ(*got, at(*s.last)) << s.after << ".." << s.until;
    }
  }
  // Taking ticks moves the next one, not the phase.
  t.skip(at(35));
  EXPECT_EQ(t.last_tick_within(at(0), at(38)), at(30));
  EXPECT_EQ(t.last_tick_within(at(-21), at(-11)), std::optional(at(-20)));
}

TEST(Rendezvous, ATickerWakesAWaitAndKeepsItsPhase) {
  Loop loop;
  const auto start = Clock::now();
  Ticker t(20ms, start);
  Chan<int> c;
  int v = 0;
  std::vector<Clock::duration> ticks;
  loop.spawn([&]() -> asio::awaitable<void> {
    Select s;
    s.recv(c, v);
    s.tick(t);
    for (int i = 0; i < 3; ++i) {
      if (co_await s.wait() == 1) ticks.push_back(Clock::now() - start);
    }
  });
  loop.ioc.run();
  ASSERT_EQ(ticks.size(), 3u);
  for (std::size_t i = 0; i < ticks.size(); ++i)
    EXPECT_GE(ticks[i], 20ms * static_cast<int>(i + 1));
  EXPECT_EQ(c.waiting_receivers(), 0u);
}

// A case switched off is as if it were not there: its counterpart is not taken, and holds.
// Switched back on during the wait, a ready case completes the wait in that call, with the
// hand-over done, and the waiter resumes later.
TEST(Rendezvous, ASwitchedOffCaseIsNotTakenUntilSwitchedBackOn) {
  Loop loop;
  Chan<int> c;
  Signal other;
  int v = 0, taken = -2;
  Select s;
  const int on_c = s.recv(c, v);
  s.signal(other);
  s.enable(on_c, false);
  loop.spawn([&]() -> asio::awaitable<void> { taken = co_await s.wait(); });
  bool sent = false;
  loop.spawn([&]() -> asio::awaitable<void> {
    co_await c.send(7);
    sent = true;
  });
  loop.settle();
  EXPECT_EQ(taken, -2);
  EXPECT_FALSE(sent);
  EXPECT_EQ(c.waiting_receivers(), 0u);
  s.enable(on_c, true);
  EXPECT_EQ(v, 7);  // taken in the call that switched the case on
  EXPECT_EQ(taken, -2);
  loop.settle();
  EXPECT_EQ(taken, on_c);
  EXPECT_TRUE(sent);
}

TEST(Rendezvous, ACaseSwitchedOffDuringAWaitLosesItsRegistration) {
  Loop loop;
  Chan<int> c;
  Signal stop;
  int v = 0, taken = -2;
  Select s;
  const int on_c = s.recv(c, v);
  const int on_stop = s.signal(stop);
  loop.spawn([&]() -> asio::awaitable<void> { taken = co_await s.wait(); });
  loop.settle();
  EXPECT_EQ(c.waiting_receivers(), 1u);
  s.enable(on_c, false);
  EXPECT_EQ(c.waiting_receivers(), 0u);
  EXPECT_FALSE(c.offer(1));
  stop.raise();
  loop.settle();
  EXPECT_EQ(taken, on_stop);
  EXPECT_EQ(v, 0);
}

// A ticker switched on during a wait arms the wait's timer: the tick still wakes it.
// Two cases on one queue are two registrations: switching one off leaves the other.
TEST(Rendezvous, ACaseSwitchedOffLeavesAnotherCaseOnTheSameQueueRegistered) {
  Loop loop;
  Chan<int> c;
  int first = 0, second = 0, taken = -2;
  Select s;
  const int on_first = s.recv(c, first);
  const int on_second = s.recv(c, second);
  loop.spawn([&]() -> asio::awaitable<void> { taken = co_await s.wait(); });
  loop.settle();
  EXPECT_EQ(c.waiting_receivers(), 2u);
  s.enable(on_first, false);
  EXPECT_EQ(c.waiting_receivers(), 1u);
  EXPECT_TRUE(c.offer(7));
  loop.settle();
  EXPECT_EQ(taken, on_second);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 7);
  EXPECT_EQ(c.waiting_receivers(), 0u);
}

TEST(Rendezvous, ATickerSwitchedOnDuringAWaitWakesIt) {
  Loop loop;
  Ticker t(20ms);
  Signal never;
  int taken = -2;
  Select s;
  const int on_tick = s.tick(t);
  s.signal(never);
  s.enable(on_tick, false);
  loop.spawn([&]() -> asio::awaitable<void> { taken = co_await s.wait(); });
  loop.settle();
  s.enable(on_tick, true);
  const auto start = Clock::now();
  loop.ioc.restart();
  loop.ioc.run_for(2s);
  EXPECT_EQ(taken, on_tick);
  EXPECT_LT(Clock::now() - start, 1s);
}

// Cancellation, composition and lifetime: every wait is an Asio operation that can be
// cancelled and is destroyed with its loop.

// Counts how many are alive: a frame that holds one and is destroyed says so.
struct Alive {
  explicit Alive(int& count) : n(count) { ++n; }
  ~Alive() { --n; }
  Alive(const Alive&) = delete;
  Alive& operator=(const Alive&) = delete;
  int& n;
};

// Each wait raced against a timer: the timer wins, the wait is withdrawn, nothing is taken.
TEST(RendezvousCancel, AWaitRacedAgainstATimerEndsAtTheTimer) {
  using namespace asio::experimental::awaitable_operators;
  struct Race {
    const char* name;
    std::function<asio::awaitable<void>(Chan<int>&, Signal&)> wait;
  };
  const Race races[] = {
      {"recv", [](Chan<int>& c, Signal&) -> asio::awaitable<void> { co_await c.recv(); }},
      {"send", [](Chan<int>& c, Signal&) -> asio::awaitable<void> { co_await c.send(1); }},
      {"signal", [](Chan<int>&, Signal& s) -> asio::awaitable<void> { co_await s.wait(); }},
      {"select", [](Chan<int>& c, Signal& s) -> asio::awaitable<void> {
         int v = 0;
         Select sel;
         sel.recv(c, v);
         sel.signal(s);
         co_await sel.wait_for(1h);
       }},
  };
  for (const Race& race : races) {
    Loop loop;
    Chan<int> c;
    Signal never;
    std::optional<std::size_t> winner;
    const auto start = Clock::now();
    loop.spawn([&]() -> asio::awaitable<void> {
      asio::steady_timer timer(loop.ioc, 50ms);
      const auto r = co_await (race.wait(c, never) || timer.async_wait(asio::use_awaitable));
      winner = r.index();
    });
    loop.ioc.run_for(2s);
    ASSERT_EQ(winner, 1u) << race.name;
    EXPECT_LT(Clock::now() - start, 500ms) << race.name;
    EXPECT_EQ(c.waiting_senders() + c.waiting_receivers(), 0u) << race.name;
    EXPECT_FALSE(c.offer(2)) << race.name;
  }
}

// A task spawned with a cancellation slot ends, cancelled, when the slot is emitted on (a
// coroutine lets only terminal cancellation through by default); the queue it waited on keeps
// no registration and its frame is gone.
TEST(RendezvousCancel, ATaskWithACancellationSlotEndsWhenCancelled) {
  {
    const auto type = asio::cancellation_type::terminal;
    Loop loop;
    Chan<int> c;
    int alive = 0;
    std::exception_ptr ended;
    bool completed = false;
    asio::cancellation_signal cancel;
    asio::co_spawn(
        loop.ioc,
        [&]() -> asio::awaitable<void> {
          Alive a(alive);
          co_await c.recv();
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
          completed = true;
          ended = e;
        }));
    loop.settle();
    ASSERT_EQ(c.waiting_receivers(), 1u);
    cancel.emit(type);
    loop.settle();
    EXPECT_TRUE(completed);
    EXPECT_TRUE(ended);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(c.waiting_receivers(), 0u);
  }
}

// A plain completion handler waits the same way, and is cancelled the same way.
TEST(RendezvousCancel, AHandlerWaitIsCompletedOrCancelled) {
  Loop loop;
  Chan<int> c;
  int v = 0;
  Select s;
  const int on_c = s.recv(c, v);
  std::vector<std::pair<bool, int>> got;  // (cancelled, index)
  s.async_wait(loop.ioc.get_executor(), [&](boost::system::error_code ec, int k) {
    got.emplace_back(bool(ec), k);
  });
  loop.spawn(c.send(7));
  loop.settle();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(false, on_c));
  EXPECT_EQ(v, 7);
  // A pending wait has taken nothing: every kind of cancellation applies.
  for (const auto type : {asio::cancellation_type::terminal, asio::cancellation_type::partial,
                          asio::cancellation_type::total}) {
    got.clear();
    asio::cancellation_signal cancel;
    s.async_wait(loop.ioc.get_executor(),
                 asio::bind_cancellation_slot(cancel.slot(), [&](boost::system::error_code ec, int k) {
                   got.emplace_back(ec == asio::error::operation_aborted, k);
                 }));
    loop.settle();
    EXPECT_TRUE(s.waiting());
    cancel.emit(type);
    loop.settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(true, Select::timed_out));
    EXPECT_FALSE(s.waiting());
    EXPECT_EQ(c.waiting_receivers(), 0u);
  }
}

// Waits that never complete are destroyed with their io_context, whether their queues are
// still there then or went first: nothing is left behind for the leak check.
TEST(RendezvousLifetime, PendingWaitsAreDestroyedWithTheirLoop) {
  int alive = 0;
  {
    Chan<int> outlives;
    Signal also;
    {
      auto loop = std::make_unique<Loop>();
      auto goes_first = std::make_unique<Chan<int>>();
      auto also_first = std::make_unique<Chan<int>>();
      loop->spawn([&]() -> asio::awaitable<void> {
        Alive a(alive);
        co_await outlives.recv();
      });
      loop->spawn([&]() -> asio::awaitable<void> {
        Alive a(alive);
        Select s;
        int v = 0;
        s.recv(*goes_first, v);
        s.signal(also);
        co_await s.wait();
      });
      loop->spawn([&, &c = *also_first]() -> asio::awaitable<void> {
        Alive a(alive);
        co_await c.send(3);
      });
      loop->settle();
      ASSERT_EQ(alive, 3);
      goes_first.reset();
      also_first.reset();
      loop.reset();
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(outlives.waiting_receivers(), 0u);
    also.raise();  // finds no waiter
  }
}

// A group's tasks end, cancelled, when it stops, and stop() completes once they have.
TEST(RendezvousTasks, StopEndsEveryTaskAndWaitsForThem) {
  Loop loop;
  Chan<int> c;
  Signal never;
  int alive = 0;
  bool stopped = false;
  // The coroutines' captures must outlive them.
  const auto on_queue = [&]() -> asio::awaitable<void> {
    Alive a(alive);
    co_await c.recv();
  };
  const auto on_timer = [&]() -> asio::awaitable<void> {
    Alive a(alive);
    asio::steady_timer t(loop.ioc, 1h);
    co_await t.async_wait(asio::use_awaitable);
  };
  rendezvous::Tasks tasks(loop.ioc.get_executor());
  tasks.spawn(on_queue());
  tasks.spawn(on_timer());
  tasks.spawn([]() -> asio::awaitable<void> { co_return; }());  // ends on its own
  loop.settle();
  EXPECT_EQ(alive, 2);
  EXPECT_EQ(tasks.running(), 2u);
  loop.spawn([&]() -> asio::awaitable<void> {
    co_await tasks.stop();
    stopped = alive == 0;
  });
  loop.ioc.restart();
  loop.ioc.run_for(1s);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_EQ(c.waiting_receivers(), 0u);
}

// A loop destroyed while a group's owner and its tasks all wait: the frames go in whatever
// order the loop's shutdown takes them, and a group outliving the frames of its tasks must not
// cancel what they were waiting on (their timers went with them). Both orders are tried; the
// sanitizer builds see a use of freed memory if a task's place is left behind.
TEST(RendezvousTasks, ALoopDestroyedWithTheOwnerAndItsTasksWaitingFreesThemInEitherOrder) {
  for (const bool owner_first : {true, false}) {
    SCOPED_TRACE(owner_first ? "owner's wait queued first" : "tasks' waits queued first");
    int alive = 0;
    {
      asio::io_context ioc;
      const auto on_timer = [&]() -> asio::awaitable<void> {
        Alive a(alive);
        asio::steady_timer t(ioc, 1h);
        co_await t.async_wait(asio::use_awaitable);
      };
      const auto owner = [&]() -> asio::awaitable<void> {
        Alive a(alive);
        rendezvous::Tasks tasks(ioc.get_executor());
        asio::steady_timer t(ioc, 1h);
        if (owner_first) {
          asio::post(ioc, [&] {
            tasks.spawn(on_timer());
            tasks.spawn(on_timer());
          });
        } else {
          tasks.spawn(on_timer());
          tasks.spawn(on_timer());
        }
        co_await t.async_wait(asio::use_awaitable);
      };
      asio::co_spawn(ioc, owner(), asio::detached);
      ioc.poll();
      ASSERT_EQ(alive, 3);
    }
    EXPECT_EQ(alive, 0);
  }
}

// A fault in a task is not taken for its cancellation: it comes out of the loop's run().
TEST(RendezvousTasks, AFaultInATaskIsRethrown) {
  Loop loop;
  rendezvous::Tasks tasks(loop.ioc.get_executor());
  tasks.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("fault");
    co_return;
  }());
  EXPECT_THROW(loop.ioc.run(), std::runtime_error);
}

// A latch keeps one event until a wait takes it; sets meanwhile merge into it.
TEST(RendezvousLatch, KeepsOneEventUntilAWaitTakesIt) {
  Loop loop;
  rendezvous::Latch l;
  Signal never;
  l.set();
  l.set();
  std::vector<int> taken;
  Select s;
  const int on_latch = s.latch(l);
  const int on_never = s.signal(never);
  loop.spawn([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) taken.push_back(co_await s.wait());
  });
  loop.settle();
  // The two sets were one; the second wait waits for the next.
  EXPECT_EQ(taken, std::vector<int>{on_latch});
  EXPECT_FALSE(l.is_set());
  EXPECT_EQ(l.waiting(), 1u);
  l.set();  // taken by the waiting wait at once, not kept
  EXPECT_FALSE(l.is_set());
  loop.settle();
  EXPECT_EQ(taken, (std::vector<int>{on_latch, on_latch}));
  EXPECT_NE(on_latch, on_never);
}

}  // namespace
