// The session loop alone on a real connection to a scripted server: the test plays the
// response interpreter (the session values, done) and the command reader (cmd), and reads
// what reaches the wire.
#include "client2/backend.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client2/session_end.hpp"
#include "filled_uuid.hpp"
#include "peer_side.hpp"
#include "session_hub.hpp"
#include "wire_json.hpp"

using namespace std::chrono_literals;

namespace {

using wire::command_of;
using wire::parse;
using wire::str;

const vesk::Uuid kId = make_uuid(0x77);
const vesk::Uuid kMatchA = make_uuid(0x22);
const vesk::Uuid kMatchB = make_uuid(0x33);

// Public, so that the tables' cases can act on it.
class Driver : public testing::Test {
 public:
  // Dials the scripted server and runs the session loop on the connection.
  void start(SessionTimings timings) {
    hub.start_driver(server.port(), timings, kId);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(hub.run_until([&] { return hub.conn != nullptr; })) << "no connection";
  }
  static SessionTimings no_polls() {
    SessionTimings t;
    t.period = 1h;
    t.leave_wait = 10s;  // only ever waited out when something is wrong
    return t;
  }
  // As the interpreter learns a match from "found"; the driver polls from then on.
  void match_is(const vesk::Uuid& match) {
    values.matchID = match;
    values.match_found.raise();
  }
  // As the interpreter ends.
  void interpreter_ends(const std::string& reason) {
    values.done_reason = reason;
    values.done.raise();
  }
  // The session's end taken by the message pane, and nothing else of the driver's.
  void expect_end_shown(const std::string& reason) {
    EXPECT_TRUE(hub.wait_ends(1, session_ended_text(reason)));
    EXPECT_EQ(hub.ended_shown, std::vector<std::string>{session_ended_text(reason)});
    EXPECT_EQ(values.end_reason, reason);
    EXPECT_TRUE(values.ended.raised());
  }

  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  UIContainer& container = hub.container;
  SessionValues& values = hub.values;
  peer::Server server;
  sessiontest::PeerSide peer{hub, server};
};

struct WriteFailure {
  const char* name;
  std::function<bool(sessiontest::Hub&)> trigger;
  std::vector<std::string> lines;  // the last one up to the system's text of the failure
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class DriverWriteFailure : public Driver, public testing::WithParamInterface<WriteFailure> {};

// The server has reset the connection, so the first write fails. Its log line names the
// event, and the same line is the session's end on the message pane: for the leave too.
TEST_P(DriverWriteFailure, IsLoggedWithTheTextOfItsEventAndEndsTheSession) {
  start(no_polls());
  match_is(kMatchA);
  container.set_state(std::make_shared<const vesk::GameView>());
  server.reset_client();
  ASSERT_TRUE(GetParam().trigger(hub));
  ASSERT_TRUE(hub.wait_driven());
  const auto lines = log.lines();
  const auto& want = GetParam().lines;
  ASSERT_EQ(lines.size(), want.size()) << testing::PrintToString(lines);
  for (std::size_t i = 0; i + 1 < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
  EXPECT_TRUE(lines.back().starts_with(want.back())) << lines.back();
  EXPECT_GT(lines.back().size(), want.back().size()) << "no error text";
  expect_end_shown(lines.back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverWriteFailure,
    testing::Values(
        WriteFailure{"Command",
                     [](sessiontest::Hub& h) {
                       vesk::SessionCommand c;
                       c.Command = "query";
                       return h.send(h.values.cmd, c);
                     },
                     {"Error during writing to websocket: "}},
        WriteFailure{"StateRequest",
                     [](sessiontest::Hub& h) { return h.send(h.container.GetUpdate, true); },
                     {"Error during writing to websocker: "}},
        WriteFailure{"Leave", [](sessiontest::Hub& h) { return h.interrupt(); },
                     {"Received SIGINT interrupt signal. Closing all pending connections",
                      "Error during closing websocket: "}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With no match known the ticks write nothing, however many fall due; the interpreter's end
// then ends the session at once, without a line of its own.
TEST_F(Driver, WithNoMatchKnownTicksSendNothingAndTheInterpretersEndEndsItSilently) {
  SessionTimings t = no_polls();
  t.period = 20ms;
  start(t);
  EXPECT_TRUE(peer.quiet_for(300ms));
  interpreter_ends("left");
  ASSERT_TRUE(hub.wait_driven());
  EXPECT_TRUE(peer.hung_up()) << "no close frame, only a closed connection";
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  expect_end_shown("left");
}

// Each poll carries the match known when it is written; none goes out once the match is
// forgotten.
TEST_F(Driver, PollsEveryPeriodWithTheMatchOfTheirMoment) {
  SessionTimings t = no_polls();
  t.period = 30ms;
  start(t);
  match_is(kMatchA);
  for (int i = 0; i < 3; ++i) {
    const auto poll = parse(peer.read_text());
    EXPECT_EQ(str(poll, "command"), "poll");
    EXPECT_EQ(str(poll, "match_id"), kMatchA.str());
    EXPECT_EQ(str(poll, "player_id"), kId.str());
    EXPECT_FALSE(poll.contains("game_command"));
  }
  match_is(kMatchB);
  // Polls written before the change may still be on their way.
  std::optional<std::string> poll;
  while ((poll = peer.read_text()) && str(parse(poll), "match_id") == kMatchA.str()) {
  }
  for (int i = 0; i < 2; ++i, poll = peer.read_text()) {
    EXPECT_EQ(command_of(poll), "poll");
    EXPECT_EQ(str(parse(poll), "match_id"), kMatchB.str());
  }
  values.matchID = vesk::Uuid{};
  while (peer.read_text(200ms)) {
  }
  EXPECT_TRUE(peer.quiet_for(300ms));
  interpreter_ends("left");
  ASSERT_TRUE(hub.wait_driven());
}

// The driver is held while the refresher does not take its redraw request; the ticks that
// fall due meanwhile are dropped but one, so a poll follows at once, and no burst.
TEST_F(Driver, TicksThatFallDueWhileBusyAreDroppedButOne) {
  SessionTimings t = no_polls();
  t.period = 50ms;
  start(t);
  match_is(kMatchA);
  container.set_state(std::make_shared<const vesk::GameView>());
  hub.hold_refresher();
  ASSERT_TRUE(hub.send(container.Output, std::string("the refresher's last take")));
  ASSERT_TRUE(hub.send(container.GetUpdate, true));
  const auto request = parse(peer.read_past_polls());
  EXPECT_EQ(str(request, "command"), "play");
  // Ten periods with the driver held: nothing written.
  EXPECT_TRUE(peer.quiet_for(500ms)) << "the driver polled while held";
  EXPECT_EQ(hub.updated, 0);
  hub.release_refresher();
  EXPECT_EQ(command_of(peer.read_text()), "poll");
  // The next tick keeps the start's phase, so at most one more comes within a period.
  EXPECT_LE(peer.count_within(40ms), 1) << "a burst of polls";
  EXPECT_TRUE(hub.wait_updated(1));
  interpreter_ends("left");
  ASSERT_TRUE(hub.wait_driven());
}

struct SessionEnd {
  const char* name;
  std::function<void(Driver&)> end;  // ends the session
  std::string reason;
};

void PrintTo(const SessionEnd& c, std::ostream* os) { *os << c.name; }

class DriverEnd : public Driver, public testing::WithParamInterface<SessionEnd> {};

// The end is on the message pane as soon as the driver returns, without a typed line.
TEST_P(DriverEnd, ShowsTheSessionEndWithItsReasonOnItsWayOut) {
  start(no_polls());
  GetParam().end(*this);
  ASSERT_TRUE(hub.wait_driven());
  expect_end_shown(GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverEnd,
    testing::Values(
        SessionEnd{"Left", [](Driver& d) { d.interpreter_ends("left"); }, "left"},
        SessionEnd{"ReadFailure",
                   [](Driver& d) {
                     d.interpreter_ends("Error in receive: websocket: close 1000 (normal): bye");
                   },
                   "Error in receive: websocket: close 1000 (normal): bye"},
        SessionEnd{"Interrupt",
                   [](Driver& d) {
                     ASSERT_TRUE(d.hub.interrupt());
                     EXPECT_EQ(command_of(d.peer.read_text()), "leave");
                     // The interpreter's own reason does not replace the interrupt.
                     d.interpreter_ends("left");
                   },
                   "Received SIGINT interrupt signal"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Before the first state there is nothing to refresh: the update is taken and dropped.
TEST_F(Driver, UpdateWithoutAStateIsIgnored) {
  start(no_polls());
  ASSERT_TRUE(hub.send(container.GetUpdate, true));
  ASSERT_TRUE(hub.send(container.GetUpdate, true));  // taken only once the first was handled
  EXPECT_TRUE(peer.quiet_for(100ms));
  EXPECT_EQ(hub.updated, 0);
  ASSERT_TRUE(hub.interrupt());
  const auto leave = parse(peer.read_text());
  EXPECT_EQ(str(leave, "command"), "leave");
  EXPECT_EQ(str(leave, "match_id"), wire::kNil);
  interpreter_ends("left");
  ASSERT_TRUE(hub.wait_driven());
  EXPECT_TRUE(peer.hung_up());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Received SIGINT interrupt signal. Closing all pending connections",
                             "Receiver Channel Closed! Exiting...."}));
}

// A typed command goes out as the driver takes it, the state request with the values of its
// moment, then the redraw request.
TEST_F(Driver, WritesCommandsAndStateRequestsAsTheyCome) {
  start(no_polls());
  match_is(kMatchA);
  values.pid = 2;
  vesk::SessionCommand typed;
  typed.ID = kId;
  typed.Command = "query";
  ASSERT_TRUE(hub.send(values.cmd, typed));
  EXPECT_EQ(command_of(peer.read_text()), "query");
  container.set_state(std::make_shared<const vesk::GameView>());
  ASSERT_TRUE(hub.send(container.GetUpdate, true));
  const auto request = parse(peer.read_text());
  EXPECT_EQ(str(request, "command"), "play");
  EXPECT_EQ(str(request, "match_id"), kMatchA.str());
  EXPECT_EQ(str(request, "player_id"), kId.str());
  ASSERT_TRUE(request.contains("game_command"));
  const auto& g = request.at("game_command").as_object();
  EXPECT_EQ(g.at("player_id").to_number<std::int64_t>(), 2);
  EXPECT_EQ(str(g, "type"), "s");
  EXPECT_EQ(str(g, "cmd"), "g");
  EXPECT_TRUE(hub.wait_updated(1));
  interpreter_ends("left");
  ASSERT_TRUE(hub.wait_driven());
}

// A SIGINT is kept until the driver acts on it, whatever the driver was waiting on when it
// came: the real signal, through the watch the program uses.
struct SigintWait {
  const char* name;
  std::function<void(Driver&)> into;  // brings the driver into the wait
  bool leave_goes_out;                // false: the connection has failed, so the leave does too
};

void PrintTo(const SigintWait& c, std::ostream* os) { *os << c.name; }

class DriverSigint : public Driver, public testing::WithParamInterface<SigintWait> {};

TEST_P(DriverSigint, DuringEachWaitIsTakenAndLeaves) {
  hub.interrupts.emplace(hub.ioc.get_executor());
  hub.interrupts->subscribe(values.interrupt);
  start(no_polls());
  GetParam().into(*this);
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_TRUE(hub.run_until([&] {
    const auto lines = log.lines();
    return !lines.empty() &&
           lines[0] == "Received SIGINT interrupt signal. Closing all pending connections";
  })) << "the SIGINT was lost: " << testing::PrintToString(log.lines());
  if (GetParam().leave_goes_out) {
    hub.release_refresher();
    EXPECT_EQ(command_of(peer.read_past_polls()), "leave");
    interpreter_ends("left");
    ASSERT_TRUE(hub.wait_driven());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Received SIGINT interrupt signal. Closing all pending connections",
                               "Receiver Channel Closed! Exiting...."}));
  } else {
    ASSERT_TRUE(hub.wait_driven());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_TRUE(lines[1].starts_with("Error during closing websocket: ")) << lines[1];
  }
  EXPECT_TRUE(values.ended.raised());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverSigint,
    testing::Values(
        SigintWait{"TheSessionLoopsWait", [](Driver&) {}, true},
        // The state request is out and its redraw request waits for a refresher that takes
        // nothing.
        SigintWait{"HandingOverTheRedraw",
                   [](Driver& d) {
                     d.container.set_state(std::make_shared<const vesk::GameView>());
                     d.hub.hold_refresher();
                     ASSERT_TRUE(d.hub.send(d.container.Output, std::string("last take")));
                     ASSERT_TRUE(d.hub.send(d.container.GetUpdate, true));
                     EXPECT_EQ(command_of(d.peer.read_text()), "play");
                     d.hub.run_for(20ms);
                     EXPECT_EQ(d.hub.updated, 0);
                   },
                   true},
        // A write failed on a connection the interpreter (the test) does not read: the driver
        // gives the reader its grace to fail too.
        SigintWait{"TheGraceAfterAFailedWrite",
                   [](Driver& d) {
                     d.server.reset_client();
                     vesk::SessionCommand c;
                     c.Command = "query";
                     ASSERT_TRUE(d.hub.send(d.values.cmd, c));
                     d.hub.run_for(20ms);
                     EXPECT_FALSE(d.values.ended.raised());
                   },
                   false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
