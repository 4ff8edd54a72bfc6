// The match's polls, written between the interpreter's reads: when they fall due, what they
// carry, and what a busy or broken connection does to them.
#include "client2/match_poller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client2/response_interpreter.hpp"
#include "filled_uuid.hpp"
#include "session_hub.hpp"

using namespace std::chrono_literals;

namespace {

using Clock = MatchPoller::Clock;

// Messages handed to the reader as the test pushes them; reads honour their deadlines.
// Writes are recorded; the next ones may be made to find the connection busy or broken.
class TimedConn : public net::WsClient {
 public:
  net::Error write_text(std::string_view payload) override {
    std::lock_guard g(mu_);
    written_.emplace_back(payload);
    changed_.notify_all();
    return net::Error{failure_};
  }
  std::optional<net::Error> write_text_if_free(std::string_view payload) override {
    {
      std::lock_guard g(mu_);
      if (busy_ > 0) {
        --busy_;
        return std::nullopt;
      }
    }
    return write_text(payload);
  }
  net::Error read(std::string& message) override {
    bool timed_out = false;
    return read_until(message, Clock::time_point::max(), timed_out);
  }
  net::Error read_until(std::string& message, Clock::time_point deadline,
                        bool& timed_out) override {
    std::unique_lock l(mu_);
    timed_out = !changed_.wait_until(l, deadline, [&] { return !incoming_.empty(); });
    if (timed_out) return {};
    message = std::move(incoming_.front());
    incoming_.pop_front();
    return message.empty() ? net::Error{"websocket: close 1000 (normal)"} : net::Error{};
  }
  void close() override {}

  void push(std::string message) {
    std::lock_guard g(mu_);
    incoming_.push_back(std::move(message));
    changed_.notify_all();
  }
  void find_busy(int times) {
    std::lock_guard g(mu_);
    busy_ = times;
  }
  void fail_writes(std::string text) {
    std::lock_guard g(mu_);
    failure_ = std::move(text);
  }
  std::vector<std::string> written() {
    std::lock_guard g(mu_);
    return written_;
  }
  bool wait_written(std::size_t n) {
    std::unique_lock l(mu_);
    return changed_.wait_for(l, sessiontest::kGuard, [&] { return written_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> incoming_;
  std::vector<std::string> written_;
  int busy_ = 0;
  std::string failure_;
};

std::string poll_json(const vesk::Uuid& id, const vesk::Uuid& match) {
  vesk::SessionCommand c;
  c.ID = id;
  c.MatchID = match;
  c.Command = "poll";
  return vesk::to_json(c);
}

class Poller : public testing::Test {
 protected:
  Clock::time_point at(double seconds) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  sessiontest::LogCapture log;
  TimedConn conn;
  SessionValues values;
  const vesk::Uuid id = make_uuid(0x77);
  const vesk::Uuid match = make_uuid(0x22);
  const Clock::time_point start = Clock::now();
  MatchPoller poller{conn, id, values, 2s, start};
};

TEST_F(Poller, WithoutAMatchNothingFallsDueAndNothingIsWritten) {
  EXPECT_EQ(poller.deadline(at(1)), std::nullopt);
  EXPECT_EQ(poller.poll(at(2.5)), std::nullopt);
  EXPECT_EQ(poller.deadline(at(7)), std::nullopt);
  EXPECT_TRUE(conn.written().empty());
}

// As a ticker started with the session: on its phase, one poll however many ticks were
// missed, and a match found between ticks waits for the next one.
TEST_F(Poller, FallsDueOnThePhaseOfTheStartWithOnePollForMissedTicks) {
  EXPECT_EQ(poller.deadline(at(0.5)), std::nullopt);
  values.matchID.store(match);  // found at 5.3 s, after the ticks at 2 and 4
  EXPECT_EQ(poller.deadline(at(5.3)), at(6));
  EXPECT_EQ(poller.poll(at(5.9)), std::nullopt);  // not due: nothing
  EXPECT_TRUE(conn.written().empty());
  EXPECT_EQ(poller.poll(at(6)), std::nullopt);
  EXPECT_EQ(poller.deadline(at(6)), at(8));
  // Held elsewhere past the ticks at 8 and 10: one poll at once, then back on the phase.
  EXPECT_EQ(poller.deadline(at(11.5)), at(8));
  EXPECT_EQ(poller.poll(at(11.5)), std::nullopt);
  EXPECT_EQ(poller.deadline(at(11.5)), at(12));
  EXPECT_EQ(conn.written(), (std::vector<std::string>{poll_json(id, match), poll_json(id, match)}));
}

TEST_F(Poller, ALostAndFoundAgainMatchPollsFromTheNextTick) {
  values.matchID.store(match);
  EXPECT_EQ(poller.deadline(at(1)), at(2));
  values.matchID.store(vesk::Uuid{});  // "left"
  EXPECT_EQ(poller.deadline(at(1.5)), std::nullopt);
  const vesk::Uuid second = make_uuid(0x33);
  values.matchID.store(second);
  EXPECT_EQ(poller.deadline(at(9.1)), at(10));
  EXPECT_EQ(poller.poll(at(10)), std::nullopt);
  EXPECT_EQ(conn.written(), std::vector<std::string>{poll_json(id, second)});
}

// The reader's thread never waits behind another write: it tries again a moment later.
TEST_F(Poller, APollThatFindsAWriteUnderWayIsTriedAgainShortlyAfter) {
  values.matchID.store(match);
  ASSERT_EQ(poller.deadline(at(1)), at(2));
  conn.find_busy(1);
  EXPECT_EQ(poller.poll(at(2)), std::nullopt);
  EXPECT_TRUE(conn.written().empty());
  const auto retry = poller.deadline(at(2));
  ASSERT_TRUE(retry);
  EXPECT_GT(*retry, at(2));
  EXPECT_LE(*retry, at(2.01));
  EXPECT_EQ(poller.poll(*retry), std::nullopt);
  EXPECT_EQ(conn.written().size(), 1u);
  EXPECT_EQ(poller.deadline(*retry), at(4));
}

TEST_F(Poller, AFailedWriteGivesItsLogLine) {
  values.matchID.store(match);
  poller.deadline(at(1));
  conn.fail_writes("broken pipe");
  EXPECT_EQ(poller.poll(at(2)), "Error writing to websocket: broken pipe");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error writing to websocket: broken pipe"});
}

TEST_F(Poller, NothingIsWrittenOnceTheGateIsShut) {
  values.matchID.store(match);
  poller.deadline(at(1));
  values.polls.close();
  EXPECT_EQ(poller.poll(at(2)), std::nullopt);
  EXPECT_EQ(poller.poll(at(4)), std::nullopt);
  EXPECT_TRUE(conn.written().empty());
}

const std::string kFound =
    R"({"player_id":"33333333-3333-3333-3333-333333333333","match_id":"22222222-2222-2222-2222-222222222222","result":"found"})";

// The interpreter's own loop: polls go out between reads once the match is known, messages
// keep being read and shown, and a failed poll ends the interpreter with its line.
TEST(PollingInterpreter, PollsBetweenReadsUntilAPollFails) {
  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  TimedConn conn;
  const vesk::Uuid id = make_uuid(0x77);
  std::thread interpreter([&] {
    MatchPoller poller(conn, id, hub.values, 5ms, Clock::now());
    receiveHandler(conn, hub.container, hub.values, &poller);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(conn.written().empty()) << "polled before a match was known";
  conn.push(kFound);
  ASSERT_TRUE(hub.wait_shown("vesk_lib found"));
  ASSERT_TRUE(conn.wait_written(2));
  conn.push(R"({"result":"Scourge turn"})");
  EXPECT_TRUE(hub.wait_shown("Scourge may take their turn"));
  const std::size_t before = conn.written().size();
  ASSERT_TRUE(conn.wait_written(before + 1)) << "polls stopped after a message";
  conn.fail_writes("broken pipe");
  hub.values.done.wait();
  interpreter.join();
  EXPECT_EQ(hub.values.done_reason.load(), "Error writing to websocket: broken pipe");
  for (const std::string& w : conn.written())
    EXPECT_EQ(w, poll_json(id, make_uuid(0x22)));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error writing to websocket: broken pipe"});
}

}  // namespace
