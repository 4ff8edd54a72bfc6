// The session loop on a connection of the test's own, so that writes can fail on demand.
#include "client2/backend.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client2/log.hpp"
#include "client2/session_end.hpp"
#include "filled_uuid.hpp"
#include "net/ws_client.hpp"
#include "session_hub.hpp"

using namespace std::chrono_literals;

namespace {

// A connection without a network: it records each payload, and each write returns the text given
// to the constructor as its result. The driver thread writes while the test thread looks on, hence
// the mutex around the list and the atomic closed.
class FakeConn : public net::WsClient {
 public:
  explicit FakeConn(std::string failure) : failure_(std::move(failure)) {}
  net::Error write_text(std::string_view payload) override {
    std::lock_guard<std::mutex> g(mu_);
    // Recorded before the result is returned, so a failed write counts in written() too.
    written_.emplace_back(payload);
    return net::Error{failure_};
  }
  // Never reports the connection as busy; a conditional write behaves like a plain one.
  std::optional<net::Error> write_text_if_free(std::string_view payload) override {
    return write_text(payload);
  }
  net::Error read(std::string&) override { return net::Error{"not used"}; }
  net::Error read_until(std::string&, std::chrono::steady_clock::time_point, bool&) override {
    return net::Error{"not used"};
  }
  void close() override { closed = true; }
  // Returns a copy made under the lock, so the caller can inspect it while the driver goes on
  // writing.
  std::vector<std::string> written() {
    std::lock_guard<std::mutex> g(mu_);
    return written_;
  }
  std::atomic<bool> closed{false};

 private:
  std::string failure_;
  std::mutex mu_;
  std::vector<std::string> written_;
};

class Driver : public testing::Test {
 protected:
  std::vector<std::string> logged() { return log_.lines(); }
  // Runs the whole session and returns only when it is over, so the tests call it on a thread of
  // their own and join that.
  void drive(FakeConn& conn, SessionTimings timings) {
    drive_session(container, values, conn, make_uuid(0x77), timings);
  }

  sessiontest::LogCapture log_;
  // Its stand-in refresher takes the session's end that the driver shows on its way out.
  sessiontest::Hub& hub_ = sessiontest::Hub::make();
  UIContainer& container = hub_.container;
  SessionValues& values = hub_.values;
};

// One way to make the driver write. trigger runs on the test thread while the driver is running;
// lines is the complete log expected, in order.
struct WriteFailure {
  const char* name;
  std::function<void(UIContainer&, SessionValues&)> trigger;
  std::vector<std::string> lines;
  std::string reason;  // in the session's end on the message pane
};

class DriverWriteFailure : public Driver, public testing::WithParamInterface<WriteFailure> {};

TEST_P(DriverWriteFailure, IsLoggedWithTheTextOfItsEventAndEndsTheSession) {
  FakeConn conn("broken pipe");
  SessionTimings t;
  values.matchID.store(make_uuid(0x22));
  // The state request row needs a state to be present: without one the driver ignores the update
  // and writes nothing, and the join would wait on a session that goes on.
  container.set_state(std::make_shared<const vesk::GameView>());
  std::thread driver([&] { drive(conn, t); });
  GetParam().trigger(container, values);
  driver.join();
  EXPECT_TRUE(conn.closed);
  EXPECT_TRUE(values.ended.raised());
  // The failed write is the only one: after it the driver does not try to send a leave on the
  // broken connection.
  EXPECT_EQ(conn.written().size(), 1u);
  EXPECT_EQ(logged(), GetParam().lines);
  EXPECT_EQ(values.end_reason.load(), GetParam().reason);
  EXPECT_TRUE(hub_.wait_shown(session_ended_text(GetParam().reason)));
  // The end is shown once, not once for each signal that announces it.
  EXPECT_EQ(hub_.ends().size(), 1u);
}

// Texts are compared letter for letter, "websocker" in the state request row included, so a
// changed message in the driver needs its row changed as well. In the leave row the interrupt is
// logged first, but the session's reason is the write failure that followed it.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverWriteFailure,
    testing::Values(
        WriteFailure{"Command",
                     [](UIContainer&, SessionValues& v) {
                       vesk::SessionCommand c;
                       c.Command = "query";
                       v.cmd.send(c);
                     },
                     {"Error during writing to websocket: broken pipe"},
                     "Error during writing to websocket: broken pipe"},
        WriteFailure{"StateRequest", [](UIContainer& c, SessionValues&) { c.GetUpdate.send(true); },
                     {"Error during writing to websocker: broken pipe"},
                     "Error during writing to websocker: broken pipe"},
        WriteFailure{"Leave",
                     [](UIContainer&, SessionValues& v) {
                       while (!v.interrupt.offer(SIGINT)) std::this_thread::sleep_for(1ms);
                     },
                     {"Received SIGINT interrupt signal. Closing all pending connections",
                      "Error during closing websocket: broken pipe"},
                     "Error during closing websocket: broken pipe"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Polls are not the driver's (client2/match_poller.hpp): with a match known it writes
// nothing of its own, however long it runs, and the interpreter's end ends it silently.
TEST_F(Driver, WritesNothingUnaskedAndEndsSilentlyWhenTheInterpreterEnds) {
  FakeConn conn("");
  values.matchID.store(make_uuid(0x22));
  std::thread driver([&] { drive(conn, SessionTimings{}); });
  // Gives an unasked write time to happen; the check below covers only what is written within
  // these 50 ms and up to the driver's end.
  std::this_thread::sleep_for(50ms);
  values.done.raise();
  driver.join();
  EXPECT_TRUE(conn.written().empty());
  EXPECT_TRUE(conn.closed);
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

// The leave is the last thing written: the poll gate is shut before it.
TEST_F(Driver, ShutsThePollGateBeforeTheLeave) {
  FakeConn conn("");
  std::thread driver([&] { drive(conn, SessionTimings{}); });
  while (!values.interrupt.offer(SIGINT)) std::this_thread::sleep_for(1ms);
  while (conn.written().empty()) std::this_thread::sleep_for(1ms);
  // By now the leave is in written(), and the gate must have been shut before it, so this check
  // does not race with the driver.
  EXPECT_FALSE(values.polls.pass([] {}));
  // After its leave the driver still waits for the interpreter's end; raising it here lets the
  // join return without sitting out that wait.
  values.done.raise();
  driver.join();
}

// One way for a session to end, with the reason that must be both stored and shown.
struct SessionEnd {
  const char* name;
  std::function<void(SessionValues&)> end;  // ends the session
  std::string reason;
};

class DriverEnd : public Driver, public testing::WithParamInterface<SessionEnd> {};

// The end is on the message pane as soon as the driver returns, without a typed line.
TEST_P(DriverEnd, ShowsTheSessionEndWithItsReasonOnItsWayOut) {
  FakeConn conn("");
  SessionTimings t;
  // Long enough that in the interrupt row the interpreter's end, raised right after the signal,
  // finishes the wait and not the timeout.
  t.leave_wait = 10s;
  std::thread driver([&] { drive(conn, t); });
  GetParam().end(values);
  driver.join();
  EXPECT_EQ(values.end_reason.load(), GetParam().reason);
  EXPECT_TRUE(hub_.wait_shown(session_ended_text(GetParam().reason)));
  // Compares the full list, so a second end message, or one with another reason, fails the test.
  EXPECT_EQ(hub_.ends(), std::vector<std::string>{session_ended_text(GetParam().reason)});
}

// Stands in for the interpreter. The reason is stored before done is raised, because the driver
// may read it as soon as it wakes.
void interpreter_ends(SessionValues& v, const std::string& reason) {
  v.done_reason.store(reason);
  v.done.raise();
}

// The first two rows pass the interpreter's reason through unchanged. In the third, offer is
// repeated until the driver accepts the signal, which puts the interrupt ahead of "left" and makes
// it the reason that stays.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverEnd,
    testing::Values(
        SessionEnd{"Left", [](SessionValues& v) { interpreter_ends(v, "left"); }, "left"},
        SessionEnd{"ReadFailure",
                   [](SessionValues& v) {
                     interpreter_ends(v, "Error in receive: websocket: close 1000 (normal): bye");
                   },
                   "Error in receive: websocket: close 1000 (normal): bye"},
        SessionEnd{"Interrupt",
                   [](SessionValues& v) {
                     while (!v.interrupt.offer(SIGINT)) std::this_thread::sleep_for(1ms);
                     // The interpreter's own reason does not replace the interrupt.
                     interpreter_ends(v, "left");
                   },
                   "Received SIGINT interrupt signal"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An update request that arrives before the first game state must neither write anything nor end
// the session; the driver still takes the interrupt afterwards.
TEST_F(Driver, UpdateWithoutAStateIsIgnored) {
  FakeConn conn("");
  SessionTimings t;
  std::thread driver([&] { drive(conn, t); });
  container.GetUpdate.send(true);
  container.GetUpdate.send(true);  // taken only once the first was handled
  // The second send has returned, so the first request is fully handled and an empty list really
  // means that it wrote nothing.
  EXPECT_TRUE(conn.written().empty());
  while (!values.interrupt.offer(SIGINT)) std::this_thread::sleep_for(1ms);
  values.done.raise();
  driver.join();
  // One write in total: the leave caused by the interrupt. The second request, which may still
  // have been in progress at the check above, is covered here.
  ASSERT_EQ(conn.written().size(), 1u);
  EXPECT_NE(conn.written()[0].find("\"command\":\"leave\""), std::string::npos);
}

}  // namespace
