// A write the server does not take: the scripted server stops reading and the client sends a
// command far larger than the sockets' buffers, so the write cannot complete. Nothing else
// may wait on it: the server's close or a failed read ends the session at once, a SIGINT
// starts the leave, and no timer spins meanwhile.
#include "client2/backend.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client2/session_end.hpp"
#include "peer_side.hpp"
#include "session_hub.hpp"
#include "wire_json.hpp"

using namespace std::chrono_literals;

namespace {

using sessiontest::Clock;
using wire::command_of;

// Far more than the loopback socket's buffers hold, sending and receiving side together.
constexpr std::size_t kBig = 16u << 20;

class StalledWrite : public testing::Test {
 protected:
  static SessionTimings timings() {
    SessionTimings t;
    t.period = 10ms;  // many ticks fall due while the write waits
    t.leave_wait = 500ms;
    t.dial_deadline = 5s;
    t.silence.ping_after = 1h;  // no ping of the watch's own in the way
    t.silence.notice_after = 2h;
    // The connection's watch over a stuck write looks often enough for the ends here to be
    // seen within a second or two.
    t.user_timeout = 4s;
    return t;
  }
  // A session with a match known, whose server then stops reading, and a typed line that
  // cannot be written.
  void start_blocked(SessionTimings t = timings()) {
    hub.start_session(server.port(), t);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.send_text(wire::result_json("found", wire::kMatch)));
    ASSERT_TRUE(hub.wait_shown("vesk_lib found"));
    if (t.period < 1s) {
      ASSERT_EQ(command_of(peer.read_text()), "poll");
    }
    ASSERT_TRUE(hub.send(hub.container.Input, "2 " + std::string(kBig, 'x')));
    // The command reader is back for the next line once the driver has taken the command.
    ASSERT_TRUE(hub.run_until([&] {
      return hub.container.Input.waiting_receivers() == 1 && hub.values.cmd.waiting_senders() == 0;
    }));
    // The socket takes frames of the command until its buffers are full; then the loop falls
    // quiet. Two quiet windows in a row: one long handler (encoding the big command, slow
    // under a sanitizer) fills a window by itself before the first frame goes out.
    int quiet = 0;
    ASSERT_TRUE(hub.run_until([&] {
      const std::size_t before = hub.handlers();
      hub.run_for(100ms);
      quiet = hub.handlers() - before <= 2 ? quiet + 1 : 0;
      return quiet == 2;
    })) << "the write never stopped";
    ASSERT_FALSE(hub.values.ended.raised());
  }
  bool logged(const std::string& line) {
    for (const auto& l : log.lines())
      if (l == line) return true;
    return false;
  }

  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  peer::Server server;
  sessiontest::PeerSide peer{hub, server};
};

struct ServerEnd {
  const char* name;
  std::function<void(peer::Server&)> act;
  std::string line;  // the one log line, up to the system's text where it has one
};

void PrintTo(const ServerEnd& c, std::ostream* os) { *os << c.name; }

class StalledWriteEnd : public StalledWrite, public testing::WithParamInterface<ServerEnd> {};

// The write is abandoned with the socket: the session ends with the read's line as its end,
// shown at once, and well within the time the closing may take to write a close frame.
TEST_P(StalledWriteEnd, EndsTheSessionAtOnceWithItsEndShown) {
  ASSERT_NO_FATAL_FAILURE(start_blocked());
  const auto start = Clock::now();
  GetParam().act(server);
  ASSERT_TRUE(hub.wait_returned()) << "the session did not end";
  EXPECT_LT(Clock::now() - start, 3s) << "the end waited for the write";
  EXPECT_FALSE(*hub.returned);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with(GetParam().line)) << lines[0];
  EXPECT_EQ(hub.values.end_reason, lines[0]);
  EXPECT_TRUE(hub.wait_shown(session_ended_text(lines[0])));
  EXPECT_EQ(hub.ended_shown.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StalledWriteEnd,
    testing::Values(
        ServerEnd{"CloseFrame",
                  [](peer::Server& s) {
                    ASSERT_TRUE(s.send_frame(8, std::string("\x03\xe8", 2) + "bye"));
                  },
                  "Error in receive: websocket: close 1000 (normal): bye"},
        // Beast's read waits for our write to send its own close, held with the bad frame;
        // the close frame after it lies unread, which tells the connection it is held.
        ServerEnd{"TextNotUtf8ThenClose",
                  [](peer::Server& s) {
                    ASSERT_TRUE(s.send_raw("\x81\x04ok\xff\xfe"));
                    ASSERT_TRUE(s.send_frame(8, std::string("\x03\xe8", 2)));
                  },
                  "Error in receive: "},
        // Unread bytes in its buffer: the kernel answers with a reset.
        ServerEnd{"HangUp", [](peer::Server& s) { s.close_client(); }, "Error in receive: "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The write never completes: the SIGINT line is logged at once, and the leave's wait ends the
// session with its timeout line.
TEST_F(StalledWrite, SigintIsLoggedAtOnceAndTheLeaveWaitBoundsTheEnd) {
  SessionTimings t = timings();
  t.leave_wait = 1s;
  ASSERT_NO_FATAL_FAILURE(start_blocked(t));
  // Set once, as the signal path does: the driver takes it beside its write.
  hub.values.interrupt.set();
  ASSERT_TRUE(hub.run_until([&] {
    return logged("Received SIGINT interrupt signal. Closing all pending connections");
  }));
  EXPECT_FALSE(hub.values.ended.raised());
  ASSERT_TRUE(hub.wait_returned()) << "the leave's wait did not bound the end";
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Received SIGINT interrupt signal. Closing all pending connections");
  EXPECT_EQ(lines[1], "Timeout in closing receiving channel. Exiting....");
  // The interpreter then reads the closed connection and ends with its own line.
  for (std::size_t i = 2; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with("Error in receive: ")) << lines[i];
  EXPECT_EQ(hub.values.end_reason, kInterruptReason);
  EXPECT_TRUE(hub.wait_shown(session_ended_text(kInterruptReason)));
  // What the write got out, and then the connection's end.
  EXPECT_TRUE(peer.drained_to_hang_up()) << "the connection stayed open";
}

// The server reads again: the command goes out whole, the leave right after it, and the
// server's "left" ends the wait.
TEST_F(StalledWrite, SigintDuringTheWriteLeavesOnceItIsDone) {
  SessionTimings t = timings();
  t.leave_wait = 5s;
  t.period = 1h;  // every message is the command or the leave
  ASSERT_NO_FATAL_FAILURE(start_blocked(t));
  // Set once, as the signal path does: the driver takes it beside its write.
  hub.values.interrupt.set();
  ASSERT_TRUE(hub.run_until([&] {
    return logged("Received SIGINT interrupt signal. Closing all pending connections");
  }));
  const auto command = wire::parse(peer.read_text());
  ASSERT_TRUE(command.contains("game_command"));
  EXPECT_EQ(wire::str(command.at("game_command").as_object(), "cmd").size(), kBig);
  const auto leave = wire::parse(peer.read_text());
  EXPECT_EQ(wire::str(leave, "command"), "leave");
  EXPECT_EQ(wire::str(leave, "match_id"), wire::kNil);
  ASSERT_TRUE(peer.send_text(wire::result_json("left")));
  ASSERT_TRUE(hub.wait_returned());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Received SIGINT interrupt signal. Closing all pending connections",
                             "Receiver Channel Closed! Exiting...."}));
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A hundred ticks fall due while the write waits; none of them wakes the loop for nothing.
// The bounds are far above an idle loop and far below one that retries every millisecond.
TEST_F(StalledWrite, NoTimerSpinsWhileTheWriteWaits) {
  ASSERT_NO_FATAL_FAILURE(start_blocked());
  const std::size_t handlers = hub.handlers();
  const double cpu = cpu_seconds();
  hub.run_for(1s);
  EXPECT_LT(hub.handlers() - handlers, 100u) << "loop wake-ups in one second";
  EXPECT_LT(cpu_seconds() - cpu, 0.3) << "CPU seconds in one second";
  // The driver is still in its write: it takes no other command meanwhile.
  ASSERT_TRUE(hub.send(hub.container.Input, std::string("0 query")));
  hub.run_for(50ms);
  EXPECT_EQ(hub.values.cmd.waiting_senders(), 1u);
  EXPECT_FALSE(hub.values.ended.raised());
  server.close_client();
  ASSERT_TRUE(hub.wait_returned());
}

}  // namespace
