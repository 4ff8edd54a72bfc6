#include "rendezvous/rendezvous.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using rendezvous::Chan;
using rendezvous::Select;
using rendezvous::Signal;
using rendezvous::Ticker;

// Spins until cond holds; the queues report who is blocked, so no test guesses with sleeps.
template <class F>
void until(F cond) {
  while (!cond()) std::this_thread::sleep_for(1ms);
}

TEST(Rendezvous, SenderStaysBlockedUntilReceiverTakesTheValue) {
  Chan<std::string> c;
  std::atomic<bool> sent{false};
  std::thread t([&] {
    c.send("hello");
    sent = true;
  });
  until([&] { return c.waiting_senders() == 1; });
  // Nothing is buffered: the sender is still held however long we wait here.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(c.recv(), "hello");
  t.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(c.waiting_senders(), 0u);
}

TEST(Rendezvous, ReceiverStaysBlockedUntilSenderOffers) {
  Chan<int> c;
  std::atomic<int> got{-1};
  std::thread t([&] { got = c.recv(); });
  until([&] { return c.waiting_receivers() == 1; });
  EXPECT_EQ(got.load(), -1);
  c.send(7);
  t.join();
  EXPECT_EQ(got.load(), 7);
}

TEST(Rendezvous, OfferWithoutWaitingReceiverIsLost) {
  Chan<int> c;
  EXPECT_FALSE(c.offer(1));
  // The lost value is not kept for a later receiver.
  int v = 0;
  Select s;
  s.recv(c, v);
  EXPECT_EQ(s.poll(), Select::timed_out);
  EXPECT_EQ(s.wait_for(10ms), Select::timed_out);
  EXPECT_EQ(v, 0);
}

TEST(Rendezvous, OfferReachesWaitingReceiver) {
  Chan<int> c;
  std::atomic<int> got{-1};
  std::thread t([&] { got = c.recv(); });
  until([&] { return c.waiting_receivers() == 1; });
  EXPECT_TRUE(c.offer(5));
  t.join();
  EXPECT_EQ(got.load(), 5);
  EXPECT_FALSE(c.offer(6));
}

TEST(Rendezvous, MultiWaitTakesExactlyOneOfSeveralReadySenders) {
  Chan<int> a, b;
  std::atomic<int> finished{0};
  std::thread ta([&] { a.send(1); ++finished; });
  std::thread tb([&] { b.send(2); ++finished; });
  until([&] { return a.waiting_senders() == 1 && b.waiting_senders() == 1; });

  int va = 0, vb = 0;
  Select s;
  const int ca = s.recv(a, va);
  const int cb = s.recv(b, vb);
  const int k = s.wait();
  ASSERT_TRUE(k == ca || k == cb);
  // The other sender is untouched and still blocked.
  Chan<int>& other = k == ca ? b : a;
  until([&] { return finished.load() == 1; });
  EXPECT_EQ(other.waiting_senders(), 1u);
  EXPECT_EQ(k == ca ? va : vb, k == ca ? 1 : 2);
  EXPECT_EQ(k == ca ? vb : va, 0);
  const int rest = other.recv();
  EXPECT_EQ(rest, k == ca ? 2 : 1);
  ta.join();
  tb.join();
}

TEST(Rendezvous, WaitingMultiWaitIsFiredByExactlyOneSender) {
  Chan<int> a, b;
  int va = 0, vb = 0;
  std::atomic<int> chosen{-2};
  Select s;
  const int ca = s.recv(a, va);
  s.recv(b, vb);
  std::thread w([&] { chosen = s.wait(); });
  until([&] { return a.waiting_receivers() == 1 && b.waiting_receivers() == 1; });

  std::atomic<int> finished{0};
  std::thread ta([&] { a.send(1); ++finished; });
  std::thread tb([&] { b.send(2); ++finished; });
  w.join();
  // Each sender has either been taken or is blocked; exactly one was taken.
  until([&] { return finished.load() + a.waiting_senders() + b.waiting_senders() == 2; });
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(a.waiting_receivers() + b.waiting_receivers(), 0u);
  Chan<int>& other = chosen.load() == ca ? b : a;
  EXPECT_EQ(other.waiting_senders(), 1u);
  other.recv();
  ta.join();
  tb.join();
  EXPECT_EQ(va + vb, chosen.load() == ca ? 1 : 2);
}

TEST(Rendezvous, SendCaseHandsItsValueToWaitingReceiver) {
  Chan<std::string> c;
  std::string got;
  std::thread r([&] { got = c.recv(); });
  until([&] { return c.waiting_receivers() == 1; });
  Signal never;
  std::string v = "line";
  Select s;
  const int cs = s.send(c, v);
  s.signal(never);
  EXPECT_EQ(s.wait(), cs);
  r.join();
  EXPECT_EQ(got, "line");
}

TEST(Rendezvous, SendCaseIsAbandonedWhenSignalRaised) {
  Chan<std::string> c;
  Signal stop;
  std::string v = "line";
  std::atomic<int> result{-2};
  Select s;
  s.send(c, v);
  const int cstop = s.signal(stop);
  std::thread t([&] { result = s.wait(); });
  until([&] { return c.waiting_senders() == 1; });
  stop.raise();
  t.join();
  EXPECT_EQ(result.load(), cstop);
  // The abandoned value went nowhere and the sender left the queue.
  EXPECT_EQ(v, "line");
  EXPECT_EQ(c.waiting_senders(), 0u);
}

TEST(Rendezvous, ReadyCasesAreChosenWithoutPriority) {
  Signal first, second;
  first.raise();
  second.raise();
  Select s;
  const int c1 = s.signal(first);
  const int c2 = s.signal(second);
  int n1 = 0, n2 = 0;
  for (int i = 0; i < 200; ++i) {
    const int k = s.poll();
    n1 += k == c1;
    n2 += k == c2;
  }
  EXPECT_EQ(n1 + n2, 200);
  EXPECT_GT(n1, 0);
  EXPECT_GT(n2, 0);
}

TEST(Rendezvous, SignalWakesEveryPresentAndFutureWaiter) {
  Signal s;
  EXPECT_FALSE(s.raised());
  EXPECT_FALSE(s.wait_for(5ms));
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) ts.emplace_back([&] { s.wait(); ++woken; });
  s.raise();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woken.load(), 3);
  // Testing it never consumes it.
  EXPECT_TRUE(s.raised());
  EXPECT_TRUE(s.wait_for(0ms));
  EXPECT_TRUE(s.wait_for(1h));
  s.raise();
  EXPECT_TRUE(s.raised());
}

TEST(Rendezvous, TickerKeepsAtMostOneUndeliveredTick) {
  Ticker t(5ms);
  Select s;
  const int ct = s.tick(t);
  EXPECT_EQ(s.poll(), Select::timed_out);
  // Several periods pass untaken: one tick is waiting, the rest were dropped.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(s.poll(), ct);
  EXPECT_EQ(s.poll(), Select::timed_out);
  // The next one still comes.
  EXPECT_EQ(s.wait(), ct);
}

TEST(Rendezvous, TickerWakesAMultiWaitThatIsBlockedElsewhere) {
  Chan<int> c;
  int v = 0;
  Ticker t(5ms);
  Select s;
  s.recv(c, v);
  const int ct = s.tick(t);
  EXPECT_EQ(s.wait(), ct);
  EXPECT_EQ(s.wait_for(1h), ct);
  EXPECT_EQ(c.waiting_receivers(), 0u);
}

// An armed wait is a receiver like a blocked one: the sender completes as soon as the value
// is in the armed slot, and the loop that armed it is only told, once.
TEST(Rendezvous, ArmedWaitTakesOneValueAndNotifiesInsteadOfBlocking) {
  Chan<int> c;
  int v = 0;
  Select s;
  const int cv = s.recv(c, v);
  std::atomic<int> notified{0};
  auto count = [](void* n) { ++*static_cast<std::atomic<int>*>(n); };
  ASSERT_EQ(s.arm(count, &notified), Select::timed_out);
  EXPECT_EQ(c.waiting_receivers(), 1u);
  std::thread first([&] { c.send(7); });
  first.join();  // returns although nobody blocked on the queue
  EXPECT_EQ(notified.load(), 1);
  // One value per arm: the next sender waits until the loop has taken the first.
  std::atomic<bool> second_sent{false};
  std::thread second([&] {
    c.send(8);
    second_sent = true;
  });
  until([&] { return c.waiting_senders() == 1; });
  EXPECT_FALSE(second_sent.load());
  EXPECT_EQ(s.disarm(), cv);
  EXPECT_EQ(v, 7);
  // Arming again finds the waiting sender and completes at once, without a notice.
  EXPECT_EQ(s.arm(count, &notified), cv);
  second.join();
  EXPECT_EQ(v, 8);
  EXPECT_EQ(notified.load(), 1);
  EXPECT_EQ(s.disarm(), Select::timed_out);
}

TEST(Rendezvous, DisarmedWaitLeavesNoReceiverBehind) {
  Chan<int> c;
  int v = 0;
  Select s;
  s.recv(c, v);
  ASSERT_EQ(s.arm([](void*) {}, nullptr), Select::timed_out);
  EXPECT_EQ(s.disarm(), Select::timed_out);
  EXPECT_EQ(c.waiting_receivers(), 0u);
  EXPECT_FALSE(c.offer(1));
  // The same cases serve a blocking wait afterwards.
  std::thread t([&] { c.send(3); });
  EXPECT_EQ(s.wait(), 0);
  t.join();
  EXPECT_EQ(v, 3);
}

}  // namespace
