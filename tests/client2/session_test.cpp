// The real session driver, response interpreter and command reader against a scripted
// server that speaks raw bytes on loopback.
#include "client2/backend.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client2/interrupt.hpp"
#include "client2/log.hpp"
#include "client2/session_end.hpp"
#include "support/ws_peer.hpp"
#include "session_hub.hpp"

using namespace std::chrono_literals;

namespace {

const std::string kMatch = "5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kNil = "00000000-0000-0000-0000-000000000000";

std::string result_json(const std::string& result, const std::string& match = kNil) {
  return R"({"player_id":"11111111-1111-1111-1111-111111111111","match_id":")" + match +
         R"(","result":")" + result + R"("})";
}

const std::string kStateResult =
    R"({"player_id":"11111111-1111-1111-1111-111111111111","match_id":")" + kMatch +
    R"(","result":"played","game_result":{"player_id":1,"result_type":"s","state_result":)"
    R"({"deck_size":30,"enemy_life":20,"current_turn":1}}})";

using sessiontest::Hub;

boost::json::object parse(const std::optional<std::string>& text) {
  if (!text) return {};
  boost::system::error_code ec;
  auto v = boost::json::parse(*text, ec);
  return !ec && v.is_object() ? v.as_object() : boost::json::object{};
}

std::string str(const boost::json::object& o, const char* key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string("<missing>");
}

class Session : public testing::Test {
 protected:
  void TearDown() override {
    server_.close_client();
    if (driver_.joinable()) driver_.join();
  }

  void start(SessionTimings timings = fast()) {
    driver_ = std::thread([this, timings] {
      exit_ = run_session(hub_.container, hub_.values, "127.0.0.1", server_.port(), timings);
    });
    ASSERT_TRUE(server_.accept_and_handshake());
  }
  static SessionTimings fast() {
    SessionTimings t;
    t.period = 40ms;
    t.leave_wait = 5s;  // only ever waited out when something is wrong
    t.dial_deadline = 5s;
    return t;
  }

  // The log lines written so far, without their date and time.
  std::vector<std::string> logged() { return log_.lines(); }

  // Delivers a SIGINT the way the signal path does, once the driver waits for its events.
  void interrupt() {
    while (!hub_.values.interrupt.offer(SIGINT)) std::this_thread::sleep_for(1ms);
  }

  void find_match() {
    ASSERT_TRUE(server_.send_text(result_json("found", kMatch)));
    ASSERT_TRUE(hub_.wait_shown("vesk_lib found"));
  }

  // Ends the session from the server's side and waits for the driver to return.
  void end_by_left() {
    ASSERT_TRUE(server_.send_text(result_json("left")));
    EXPECT_TRUE(server_.hung_up());
    driver_.join();
  }

  sessiontest::LogCapture log_;
  Hub& hub_ = Hub::make();
  peer::Server server_;
  std::thread driver_;
  std::optional<Exit> exit_;
};

TEST_F(Session, PollsEveryPeriodOnlyOnceAMatchIsKnown) {
  start();
  EXPECT_TRUE(server_.quiet_for(200ms));  // five periods with no match: nothing sent
  find_match();
  std::string player;
  for (int i = 0; i < 3; ++i) {
    const auto poll = parse(server_.read_text());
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
  SessionTimings t = fast();
  t.period = 1h;  // no polls in the way
  start(t);
  ASSERT_TRUE(server_.send_text(result_json("update")));
  EXPECT_TRUE(server_.quiet_for(200ms));
  EXPECT_EQ(hub_.updates(), 0);

  ASSERT_TRUE(server_.send_text(result_json("joined p2", kMatch)));
  ASSERT_TRUE(server_.send_text(result_json("found", kMatch)));
  ASSERT_TRUE(server_.send_text(kStateResult));
  ASSERT_TRUE(hub_.wait_updated(1));
  ASSERT_TRUE(hub_.container.state());
  EXPECT_EQ(hub_.container.state()->DeckSize, 30);

  ASSERT_TRUE(server_.send_text(result_json("update")));
  const auto request = parse(server_.read_text());
  EXPECT_EQ(str(request, "command"), "play");
  EXPECT_EQ(str(request, "match_id"), kMatch);
  ASSERT_TRUE(request.contains("game_command"));
  const auto& g = request.at("game_command").as_object();
  EXPECT_EQ(g.at("player_id").to_number<std::int64_t>(), 2);
  EXPECT_EQ(str(g, "type"), "s");
  EXPECT_EQ(str(g, "cmd"), "g");
  // The redraw request follows the state request.
  EXPECT_TRUE(hub_.wait_updated(2));

  // Ends by interrupt, as this session never ticks.
  interrupt();
  EXPECT_EQ(str(parse(server_.read_text()), "command"), "leave");
  ASSERT_TRUE(server_.send_text(result_json("left")));
  EXPECT_TRUE(server_.hung_up());
}

TEST_F(Session, TypedCommandsAreWrittenAsTheyCome) {
  SessionTimings t = fast();
  t.period = 1h;
  start(t);
  find_match();
  ASSERT_TRUE(server_.send_text(result_json("joined p1", kMatch)));
  ASSERT_TRUE(hub_.wait_shown("joined as sentinal"));
  hub_.container.Input.send("0 query");
  hub_.container.Input.send("2 attack 1");
  const auto query = parse(server_.read_text());
  EXPECT_EQ(str(query, "command"), "query");
  EXPECT_EQ(str(query, "match_id"), kNil);
  const auto action = parse(server_.read_text());
  EXPECT_EQ(str(action, "command"), "play");
  EXPECT_EQ(str(action, "match_id"), kMatch);
  EXPECT_EQ(str(action.at("game_command").as_object(), "type"), "a");
  EXPECT_EQ(str(action.at("game_command").as_object(), "cmd"), "attack 1");
  EXPECT_EQ(action.at("game_command").as_object().at("player_id").to_number<std::int64_t>(), 1);
  interrupt();
  EXPECT_EQ(str(parse(server_.read_text()), "command"), "leave");
  ASSERT_TRUE(server_.send_text(result_json("left")));
  EXPECT_TRUE(server_.hung_up());
}

// The interpreter blocks on each hand-over to the screen; the driver's writes must not wait
// for it, whichever thread does the connection's I/O. Polls are written between the
// interpreter's reads, so they pause while it is held and resume with one poll, not a burst.
TEST_F(Session, DriverWritesGoOutWhileTheInterpreterWaitsForTheScreen) {
  start();
  find_match();
  {
    std::unique_lock<std::mutex> held(hub_.mu);  // the stand-in refresher stops after one take
    ASSERT_TRUE(server_.send_text(result_json("Sentinal turn")));
    ASSERT_TRUE(server_.send_text(result_json("Scourge turn")));
    const auto guard = std::chrono::steady_clock::now() + sessiontest::kGuard;
    while (hub_.container.Output.waiting_senders() == 0 && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(hub_.container.Output.waiting_senders(), 1u);
    // Polls already written before the hold may still be on their way.
    while (auto text = server_.read_text(200ms)) ASSERT_EQ(str(parse(text), "command"), "poll");
    vesk::SessionCommand typed;
    typed.Command = "query";
    hub_.values.cmd.send(typed);
    EXPECT_EQ(str(parse(server_.read_text()), "command"), "query");
    EXPECT_TRUE(server_.quiet_for(200ms)) << "polled while the interpreter was held";
    EXPECT_EQ(hub_.container.Output.waiting_senders(), 1u);
  }
  EXPECT_TRUE(hub_.wait_shown("Scourge may take their turn"));
  // The tick missed meanwhile is written at once, then the period's own.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(str(parse(server_.read_text()), "command"), "poll") << i;
  ASSERT_TRUE(server_.send_text(result_json("left")));
  while (!server_.hung_up()) ASSERT_TRUE(server_.read_text()) << "polls, then the connection closed";
  driver_.join();
}

TEST_F(Session, LeftClosesTheConnectionWithoutALogLine) {
  start();
  find_match();
  ASSERT_TRUE(server_.send_text(result_json("left")));
  ASSERT_TRUE(hub_.wait_shown("vesk_lib left"));
  // A poll may still be on its way; then the socket just closes.
  for (;;) {
    if (server_.hung_up()) break;
    const auto poll = server_.read_text();
    ASSERT_TRUE(poll) << "no close frame, only a closed connection";
    EXPECT_EQ(str(parse(poll), "command"), "poll");
  }
  driver_.join();
  EXPECT_FALSE(exit_);
  EXPECT_TRUE(hub_.values.ended.raised());
  EXPECT_TRUE(hub_.values.matchID.load().is_nil());
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(Session, TypedLineAfterTheEndIsAnsweredAndDoesNotBlock) {
  start();
  end_by_left();
  // Sent from a thread of its own, so a reader that froze would fail the wait, not hang. The
  // hub outlives the test; the fixture may not outlive the thread.
  Hub& hub = hub_;
  std::thread([&hub] { hub.container.Input.send("0 join"); }).detach();
  // The driver's own notice as it ended, then the answer to the line.
  EXPECT_TRUE(hub_.wait_ends(2, session_ended_text(kLeftReason)));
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
    server_.close_client();
  } else {
    ASSERT_TRUE(server_.send_frame(8, payload));
    const auto answer = server_.read_frame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->opcode, 8);
    EXPECT_EQ(answer->payload, payload.substr(0, 2));  // the same code, no reason
    server_.close_client();  // as a server does once the closing handshake is done
  }
  driver_.join();
  EXPECT_FALSE(exit_);
  EXPECT_EQ(logged(), std::vector<std::string>{GetParam().line});
  // The same reason on the message pane, where the next frame cannot paint it over.
  EXPECT_TRUE(hub_.wait_shown(session_ended_text(GetParam().line)));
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
  interrupt();
  std::optional<std::string> leave;
  // Polls already under way may come first.
  while ((leave = server_.read_text()) && str(parse(leave), "command") == "poll") {
  }
  const auto o = parse(leave);
  EXPECT_EQ(str(o, "command"), "leave");
  EXPECT_EQ(str(o, "match_id"), kNil);
  EXPECT_FALSE(o.contains("game_command"));
  ASSERT_TRUE(server_.send_text(result_json("left")));
  EXPECT_TRUE(server_.hung_up());
  driver_.join();
  EXPECT_EQ(logged(),
            (std::vector<std::string>{
                "Received SIGINT interrupt signal. Closing all pending connections",
                "Receiver Channel Closed! Exiting...."}));
}

TEST_F(Session, InterruptWaitTimesOutWhileTheReceiverIsHeldByAnUpdate) {
  SessionTimings t = fast();
  t.period = 1h;
  t.leave_wait = 100ms;
  start(t);
  interrupt();
  EXPECT_EQ(str(parse(server_.read_text()), "match_id"), kNil);
  // Nobody takes the update request any more, so the "left" behind it is never read.
  ASSERT_TRUE(server_.send_text(result_json("update")));
  ASSERT_TRUE(server_.send_text(result_json("left")));
  EXPECT_TRUE(server_.hung_up());
  driver_.join();
  EXPECT_FALSE(hub_.values.done.raised());
  EXPECT_EQ(logged(),
            (std::vector<std::string>{
                "Received SIGINT interrupt signal. Closing all pending connections",
                "Timeout in closing receiving channel. Exiting...."}));
}

TEST_F(Session, RealSigintBecomesTheLeave) {
  SessionTimings t = fast();
  t.period = 1h;
  // Per process: the subscription stays with this hub, which is never freed.
  subscribe_interrupt(hub_.values.interrupt);
  start(t);
  std::optional<std::string> leave;
  // A SIGINT that finds the driver busy is lost by design; send another.
  while (!leave) {
    while (hub_.values.interrupt.waiting_receivers() == 0) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(raise(SIGINT), 0);
    leave = server_.read_text(500ms);
  }
  EXPECT_EQ(str(parse(leave), "command"), "leave");
  ASSERT_TRUE(server_.send_text(result_json("left")));
  EXPECT_TRUE(server_.hung_up());
  driver_.join();
  // The process is still here, and a SIGINT after the end does nothing.
  ASSERT_EQ(raise(SIGINT), 0);
}

TEST(SessionStart, DialFailureGivesStatusOneAndTheLogLine) {
  int port = 0;
  {
    peer::Server gone;  // its port is free again once it is gone
    port = gone.port();
  }
  Hub& hub = Hub::make();
  for (const std::int64_t p : {std::int64_t{port}, std::int64_t{70000}, std::int64_t{-1}}) {
    const auto e = run_session(hub.container, hub.values, "127.0.0.1", p, SessionTimings{});
    ASSERT_TRUE(e) << p;
    EXPECT_EQ(e->status, 1);
    const std::string prefix = "Error connecting to Websocket Server:";
    ASSERT_GT(e->text.size(), 20 + prefix.size() + 1);
    EXPECT_EQ(e->text.substr(20, prefix.size()), prefix) << e->text;
    EXPECT_NE(e->text[20 + prefix.size()], ' ');
    EXPECT_EQ(e->text.back(), '\n');
  }
  EXPECT_FALSE(hub.values.ended.raised());
}

}  // namespace
