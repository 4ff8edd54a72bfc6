// The real session driver, response interpreter, command reader and silence watch on the
// test's loop, against a scripted server that speaks raw bytes on loopback.
#include "client2/backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "client2/session_end.hpp"
#include "peer_side.hpp"
#include "session_hub.hpp"
#include "wire_json.hpp"

using namespace std::chrono_literals;

namespace {

using wire::command_of;
using wire::kMatch;
using wire::kNil;
using wire::parse;
using wire::result_json;
using wire::str;

const std::string kStateResult =
    R"({"player_id":"11111111-1111-1111-1111-111111111111","match_id":")" + kMatch +
    R"(","result":"played","game_result":{"player_id":1,"result_type":"s","state_result":)"
    R"({"deck_size":30,"enemy_life":20,"current_turn":1}}})";

class Session : public testing::Test {
 protected:
  void start(SessionTimings timings = fast()) {
    hub.start_session(server.port(), timings);
    ASSERT_TRUE(peer.accept());
  }
  static SessionTimings fast() {
    SessionTimings t;
    t.period = 40ms;
    t.leave_wait = 5s;  // only ever waited out when something is wrong
    t.dial_deadline = 5s;
    return t;
  }
  static SessionTimings no_polls() {
    SessionTimings t = fast();
    t.period = 1h;
    return t;
  }

  void find_match() {
    ASSERT_TRUE(peer.send_text(result_json("found", kMatch)));
    ASSERT_TRUE(hub.wait_shown("vesk_lib found"));
  }
  // The connection closed, polls still on their way skipped.
  void expect_hung_up() {
    while (!peer.hung_up()) ASSERT_EQ(command_of(peer.read_text()), "poll");
  }
  // Ends the session from the server's side and waits for the session task to return.
  void end_by_left() {
    ASSERT_TRUE(peer.send_text(result_json("left")));
    expect_hung_up();
    ASSERT_TRUE(hub.wait_returned());
  }

  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  peer::Server server;
  sessiontest::PeerSide peer{hub, server};
};

TEST_F(Session, PollsEveryPeriodOnlyOnceAMatchIsKnown) {
  start();
  EXPECT_TRUE(peer.quiet_for(200ms));  // five periods with no match: nothing sent
  find_match();
  std::string player;
  for (int i = 0; i < 3; ++i) {
    const auto poll = parse(peer.read_text());
    EXPECT_EQ(str(poll, "command"), "poll");
    EXPECT_EQ(str(poll, "match_id"), kMatch);
    EXPECT_FALSE(poll.contains("game_command"));
    if (i == 0) player = str(poll, "player_id");
    EXPECT_EQ(str(poll, "player_id"), player);
  }
  EXPECT_NE(player, kNil);
  EXPECT_EQ(player.size(), 36u);
  end_by_left();
}

TEST_F(Session, StateRequestOnlyOnceAStateIsHeld) {
  start(no_polls());
  ASSERT_TRUE(peer.send_text(result_json("update")));
  EXPECT_TRUE(peer.quiet_for(200ms));
  EXPECT_EQ(hub.updated, 0);

  ASSERT_TRUE(peer.send_text(result_json("joined p2", kMatch)));
  ASSERT_TRUE(peer.send_text(result_json("found", kMatch)));
  ASSERT_TRUE(peer.send_text(kStateResult));
  ASSERT_TRUE(hub.wait_updated(1));
  ASSERT_TRUE(hub.container.state());
  EXPECT_EQ(hub.container.state()->DeckSize, 30);

  ASSERT_TRUE(peer.send_text(result_json("update")));
  const auto request = parse(peer.read_text());
  EXPECT_EQ(str(request, "command"), "play");
  EXPECT_EQ(str(request, "match_id"), kMatch);
  ASSERT_TRUE(request.contains("game_command"));
  const auto& g = request.at("game_command").as_object();
  EXPECT_EQ(g.at("player_id").to_number<std::int64_t>(), 2);
  EXPECT_EQ(str(g, "type"), "s");
  EXPECT_EQ(str(g, "cmd"), "g");
  // The redraw request follows the state request.
  EXPECT_TRUE(hub.wait_updated(2));

  // Ends by interrupt, as this session never ticks.
  ASSERT_TRUE(hub.interrupt());
  EXPECT_EQ(command_of(peer.read_text()), "leave");
  ASSERT_TRUE(peer.send_text(result_json("left")));
  EXPECT_TRUE(peer.hung_up());
}

TEST_F(Session, TypedCommandsAreWrittenAsTheyCome) {
  start(no_polls());
  find_match();
  ASSERT_TRUE(peer.send_text(result_json("joined p1", kMatch)));
  ASSERT_TRUE(hub.wait_shown("joined as sentinal"));
  ASSERT_TRUE(hub.send(hub.container.Input, std::string("0 query")));
  ASSERT_TRUE(hub.send(hub.container.Input, std::string("2 attack 1")));
  const auto query = parse(peer.read_text());
  EXPECT_EQ(str(query, "command"), "query");
  EXPECT_EQ(str(query, "match_id"), kNil);
  const auto action = parse(peer.read_text());
  EXPECT_EQ(str(action, "command"), "play");
  EXPECT_EQ(str(action, "match_id"), kMatch);
  ASSERT_TRUE(action.contains("game_command"));
  EXPECT_EQ(str(action.at("game_command").as_object(), "type"), "a");
  EXPECT_EQ(str(action.at("game_command").as_object(), "cmd"), "attack 1");
  EXPECT_EQ(action.at("game_command").as_object().at("player_id").to_number<std::int64_t>(), 1);
  ASSERT_TRUE(hub.interrupt());
  EXPECT_EQ(command_of(peer.read_text()), "leave");
  ASSERT_TRUE(peer.send_text(result_json("left")));
  EXPECT_TRUE(peer.hung_up());
}

// The interpreter is held on each hand-over to the screen; the driver is not: typed commands
// and polls go out while the interpreter waits for the refresher.
TEST_F(Session, DriverWritesGoOutWhileTheInterpreterWaitsForTheScreen) {
  start();
  find_match();
  hub.hold_refresher();  // takes one more value, then stops
  ASSERT_TRUE(peer.send_text(result_json("Sentinal turn")));
  ASSERT_TRUE(peer.send_text(result_json("Scourge turn")));
  ASSERT_TRUE(hub.run_until([&] { return hub.container.Output.waiting_senders() == 1; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(command_of(peer.read_text()), "poll") << i;
  ASSERT_TRUE(hub.send(hub.container.Input, std::string("0 query")));
  EXPECT_EQ(command_of(peer.read_past_polls()), "query");
  EXPECT_EQ(command_of(peer.read_text()), "poll");
  EXPECT_EQ(hub.container.Output.waiting_senders(), 1u);
  EXPECT_EQ(hub.shown, (std::vector<std::string>{"vesk_lib found", "Sentinal may take their turn"}));
  hub.release_refresher();
  EXPECT_TRUE(hub.wait_shown("Scourge may take their turn"));
  end_by_left();
}

TEST_F(Session, LeftClosesTheConnectionWithoutALogLine) {
  start();
  find_match();
  ASSERT_TRUE(peer.send_text(result_json("left")));
  ASSERT_TRUE(hub.wait_shown("vesk_lib left"));
  // A poll may still be on its way; then the socket just closes, without a close frame.
  expect_hung_up();
  ASSERT_TRUE(hub.wait_returned());
  EXPECT_FALSE(*hub.returned);
  EXPECT_TRUE(hub.values.ended.raised());
  EXPECT_TRUE(hub.values.matchID.is_nil());
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(Session, TypedLineAfterTheEndIsAnsweredAndDoesNotBlock) {
  start();
  end_by_left();
  ASSERT_TRUE(hub.send(hub.container.Input, std::string("0 join")));
  // The driver's own notice as it ended, then the answer to the line.
  EXPECT_TRUE(hub.wait_ends(2, session_ended_text(kLeftReason)));
}

struct ReadFailure {
  const char* name;
  std::string close_payload;  // empty: the TCP connection just ends
  std::string line;
};

class SessionReadFailure : public Session, public testing::WithParamInterface<ReadFailure> {};

TEST_P(SessionReadFailure, IsLoggedThenTheSessionEnds) {
  start();
  const std::string& payload = GetParam().close_payload;
  if (payload.empty()) {
    server.close_client();
  } else {
    ASSERT_TRUE(server.send_frame(8, payload));
    const auto answer = peer.read_frame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->opcode, 8);
    EXPECT_EQ(answer->payload, payload.substr(0, 2));  // the same code, no reason
    server.close_client();  // as a server does once the closing handshake is done
  }
  ASSERT_TRUE(hub.wait_returned());
  EXPECT_FALSE(*hub.returned);
  EXPECT_EQ(log.lines(), std::vector<std::string>{GetParam().line});
  // The same reason on the message pane, where the next frame cannot paint it over.
  EXPECT_TRUE(hub.wait_shown(session_ended_text(GetParam().line)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionReadFailure,
    testing::Values(
        ReadFailure{"Eof", "",
                    "Error in receive: websocket: close 1006 (abnormal closure): unexpected EOF"},
        ReadFailure{"Normal", std::string("\x03\xe8", 2),
                    "Error in receive: websocket: close 1000 (normal)"},
        ReadFailure{"WithReason", std::string("\x0f\xa0") + "bye",
                    "Error in receive: websocket: close 4000: bye"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Session, InterruptLeavesWithTheNilMatchAndWaitsForTheReceiver) {
  start();
  find_match();
  ASSERT_TRUE(hub.interrupt());
  const auto o = parse(peer.read_past_polls());
  EXPECT_EQ(str(o, "command"), "leave");
  EXPECT_EQ(str(o, "match_id"), kNil);
  EXPECT_FALSE(o.contains("game_command"));
  ASSERT_TRUE(peer.send_text(result_json("left")));
  EXPECT_TRUE(peer.hung_up());
  ASSERT_TRUE(hub.wait_returned());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Received SIGINT interrupt signal. Closing all pending connections",
                "Receiver Channel Closed! Exiting...."}));
  EXPECT_TRUE(hub.wait_shown(session_ended_text(kInterruptReason)));
}

TEST_F(Session, InterruptWaitTimesOutWhileTheReceiverIsHeldByAnUpdate) {
  SessionTimings t = no_polls();
  t.leave_wait = 100ms;
  start(t);
  ASSERT_TRUE(hub.interrupt());
  EXPECT_EQ(str(parse(peer.read_text()), "match_id"), kNil);
  // Nobody takes the update request any more, so the "left" behind it is never read.
  ASSERT_TRUE(peer.send_text(result_json("update")));
  ASSERT_TRUE(peer.send_text(result_json("left")));
  EXPECT_TRUE(peer.hung_up());
  ASSERT_TRUE(hub.wait_returned());
  EXPECT_FALSE(hub.values.done.raised());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Received SIGINT interrupt signal. Closing all pending connections",
                "Timeout in closing receiving channel. Exiting...."}));
}

TEST_F(Session, RealSigintBecomesTheLeave) {
  hub.interrupts.emplace(hub.ioc.get_executor());
  hub.interrupts->subscribe(hub.values.interrupt);
  start(no_polls());
  // One is enough: it is kept until the driver takes it.
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(command_of(peer.read_text(2s)), "leave");
  ASSERT_TRUE(peer.send_text(result_json("left")));
  EXPECT_TRUE(peer.hung_up());
  ASSERT_TRUE(hub.wait_returned());
  // The process is still here, and a SIGINT after the end does nothing.
  ASSERT_EQ(raise(SIGINT), 0);
  hub.run_for(50ms);
  EXPECT_EQ(hub.ended_shown.size(), 1u);
}

TEST(SessionStart, DialFailureGivesStatusOneAndTheLogLine) {
  sessiontest::Hub& hub = sessiontest::Hub::make();
  const int gone = peer::free_port();
  for (const int port : {gone, 70000, -1}) {
    hub.returned.reset();
    hub.start_session(port, SessionTimings{});
    ASSERT_TRUE(hub.wait_returned()) << port;
    const std::optional<Exit>& e = *hub.returned;
    ASSERT_TRUE(e) << port;
    EXPECT_EQ(e->status, 1);
    const std::string prefix = "Error connecting to Websocket Server:";
    ASSERT_GT(e->text.size(), 20 + prefix.size() + 1);
    EXPECT_EQ(e->text.substr(20, prefix.size()), prefix) << e->text;
    EXPECT_NE(e->text[20 + prefix.size()], ' ');
    EXPECT_EQ(e->text.back(), '\n');
  }
  EXPECT_FALSE(hub.values.ended.raised());
}

// The driver's task ends no process: a session that could not start hands its exit back to
// the entry, which owns the process's end (this test's process goes on).
TEST(SessionStart, TheDriversTaskReturnsTheExitOfASessionThatCouldNotStart) {
  sessiontest::Hub& hub = sessiontest::Hub::make();
  hub.interrupts.emplace(hub.ioc.get_executor());
  Options options;
  options.host = "127.0.0.1";
  options.port = peer::free_port();
  std::optional<Exit> exit;
  hub.spawn([&]() -> boost::asio::awaitable<void> {
    exit = co_await backend(hub.container, hub.values, *hub.interrupts, options);
  });
  ASSERT_TRUE(hub.run_until([&] { return exit.has_value(); }));
  EXPECT_EQ(exit->status, 1);
  EXPECT_NE(exit->text.find("Error connecting to Websocket Server:"), std::string::npos);
}

}  // namespace
