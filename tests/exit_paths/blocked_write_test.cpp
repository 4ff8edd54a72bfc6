// A server that stops reading while it sends "update"s fills the client's socket: the session
// driver blocks in a write, the response interpreter waits for it to take the next update
// request, the command reader waits for the driver, and a typed line then holds the event
// loop in the input field's handler. Ctrl+C must still end the program with status 0 and the
// terminal as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/terminal_checks.hpp"
#include "support/tmux_pane.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

std::string result_json(const std::string& result, const std::string& rest = "") {
  return R"({"player_id":"11111111-1111-1111-1111-111111111111",)"
         R"("match_id":"5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d","result":")" +
         result + '"' + rest + "}";
}

// With a state held, every "update" makes the driver write a state request.
std::string state_json() {
  return result_json("played", R"(,"game_result":{"player_id":2,"result_type":"s",)"
                               R"("state_result":{"player":{"life":20},"enemy_life":20}})");
}

TEST(BlockedWrite, CtrlCEndsTheClientWhileItsDriverIsStuckInAWrite) {
  if (!tmux::available()) GTEST_SKIP() << "no tmux";
  // Set once a send has timed out: the client has stopped reading, which it does only once
  // the interpreter waits on a driver that is itself stuck writing to us.
  std::atomic<bool> stuck{false};
  peer::PlayedServer peer([&stuck](peer::Server& server, const peer::PlayedServer& played) {
    server.send_text(result_json("found"));
    server.send_text(state_json());
    const std::string update = result_json("update");
    while (!played.stopping() && !stuck)
      if (!server.send_text(update)) stuck = true;
    while (!played.stopping()) std::this_thread::sleep_for(5ms);
  });
  tmux::Pane pane(std::string(CLIENT2_BIN) + " -host 127.0.0.1 -port " + std::to_string(peer.port()));
  ASSERT_TRUE(pane.started());
  // The client's send buffer grows to megabytes before its writes block, and a send of ours
  // gives up only after its guard: this takes tens of seconds, far more on a slow machine.
  ASSERT_TRUE(tmux::Pane::wait_until([&] { return stuck.load(); }, 180s)) << pane.screen();

  // The command reader takes the first line and waits for the driver; the second holds the
  // event loop in the input field's handler, the text still in the field.
  pane.type_literal("0 query");
  pane.press("Enter");
  pane.type_literal("0 join");
  pane.press("Enter");
  ASSERT_TRUE(tmux::Pane::wait_until([&] { return pane.screen().find("0 join") != std::string::npos; }))
      << pane.screen();
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(pane.screen().find("0 join"), std::string::npos) << "the line was taken after all";
  EXPECT_FALSE(pane.exit_status().has_value());

  pane.press("C-c");
  ASSERT_TRUE(tmux::Pane::wait_until([&] { return pane.exit_status().has_value(); })) << pane.screen();
  EXPECT_EQ(*pane.exit_status(), 0);
  tmux::expect_screen_as_before(pane);
}

}  // namespace
