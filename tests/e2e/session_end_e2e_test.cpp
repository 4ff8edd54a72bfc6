// The end of a session on the real client's screen: once the server has gone, the message
// pane says that the session has ended, why, and that Ctrl+C quits, without a key pressed.
// The driver sees the end at its next poll tick, so it is on screen within one poll period.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "message_pane.hpp"
#include "support/terminal_checks.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

using tmux::Pane;

const std::string kMatch = "5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d";

std::string result_json(const std::string& result, const std::string& match) {
  return R"({"player_id":"11111111-1111-1111-1111-111111111111","match_id":")" + match +
         R"(","result":")" + result + R"("})";
}

using e2e::message_pane;

// A game server that tells the client its match, so polls run, then ends the session its way
// once stopped; end gives whether the connection is still open afterwards.
peer::PlayedServer::Script ending(std::function<bool(peer::Server&)> end) {
  return [end = std::move(end)](peer::Server& server, const peer::PlayedServer& played) {
    server.send_text(result_json("found", kMatch));
    while (!played.stopping()) std::this_thread::sleep_for(5ms);
    if (!end(server)) return;
    // Takes what the client still sends until it hangs up.
    while (server.read_frame()) {
    }
  };
}

struct Ending {
  const char* name;
  std::function<bool(peer::Server&)> end;
  std::string shown;   // on the message pane
  std::string logged;  // on standard error, or empty when nothing is logged
};

using SessionEnd = tmux::PaneTest<Ending>;

TEST_P(SessionEnd, IsOnScreenWithinOnePollPeriodWithItsReason) {
  const Ending& e = GetParam();
  peer::PlayedServer peer(ending(e.end));
  Pane s("env TERM=tmux-256color " CLIENT2_BIN " -host 127.0.0.1 -port " + std::to_string(peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(Pane::wait_until([&] { return message_pane(s) == "Result: vesk_lib found"; }))
      << message_pane(s) << "\nstderr: " << s.standard_error();
  ASSERT_TRUE(peer.up());

  peer.stop();  // the session ends now
  // One poll period (2 s) for the driver to see the end, and a second for tmux to show it.
  EXPECT_TRUE(Pane::wait_until([&] { return message_pane(s) == "Result: " + e.shown; }, 3s))
      << message_pane(s);
  if (e.logged.empty()) {
    EXPECT_EQ(s.standard_error(), "");
  } else {
    EXPECT_NE(s.standard_error().find(e.logged + "\n"), std::string::npos) << s.standard_error();
  }

  // Lines typed afterwards get the same answer, and Ctrl+C still quits.
  s.type_literal("0 query");
  s.press("Enter");
  EXPECT_TRUE(Pane::wait_until([&] { return s.lines().at(32).find("0 query") == std::string::npos; }))
      << s.lines().at(32);
  EXPECT_EQ(message_pane(s), "Result: " + e.shown);
  s.press("C-c");
  ASSERT_TRUE(Pane::wait_until([&] { return s.exit_status().has_value(); }));
  EXPECT_EQ(*s.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Server, SessionEnd,
    testing::Values(
        Ending{"Drops", [](peer::Server& s) {
                 s.close_client();
                 return false;
               },
               "The connection to the server was lost; the session has ended. Press Ctrl+C to quit.",
               "Error in receive: websocket: close 1006 (abnormal closure): unexpected EOF"},
        Ending{"ClosesWithAReason",
               [](peer::Server& s) { return s.send_frame(8, std::string("\x03\xe9maintenance")); },
               "The server closed the connection (1001 maintenance). Press Ctrl+C to quit.",
               "Error in receive: websocket: close 1001 (going away): maintenance"},
        // A reason that would turn the text round on the terminal is shown escaped, in the
        // log line and on the pane alike.
        Ending{"ClosesWithABidiReason",
               [](peer::Server& s) { return s.send_frame(8, std::string("\x03\xe8" "A\u202e" "EVIL\u202c")); },
               "The server closed the connection (1000 A\\u202eEVIL\\u202c). Press Ctrl+C to quit.",
               "Error in receive: websocket: close 1000 (normal): A\\u202eEVIL\\u202c"},
        Ending{"AnswersLeft", [](peer::Server& s) { return s.send_text(result_json("left", kMatch)); },
               "The server said \"left\": you are out of the match. Press Ctrl+C to quit.", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
