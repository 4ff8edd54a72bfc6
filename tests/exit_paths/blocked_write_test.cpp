// A server that never reads while it sends "update"s, each with a state behind it, fills the
// client's socket with the state requests they ask for: the session driver blocks in a write,
// the command reader waits for the driver, and a typed line then holds the event loop in the
// input field's handler. Ctrl+C must still end the program with status 0 and the terminal as
// it was.
#include <sys/ioctl.h>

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
  // Set once what the client wrote stops growing in our unread socket while we still send:
  // its driver is then stuck in a write (the client goes on reading all the while).
  std::atomic<bool> stuck{false};
  peer::PlayedServer peer([&stuck](peer::Server& server, const peer::PlayedServer& played) {
    server.send_text(result_json("found"));
    server.send_text(state_json());
    const std::string update = result_json("update"), state = state_json();
    int last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!played.stopping() && !stuck) {
      // The state answers the request the update asks for: each makes room for one more.
      if (!server.send_text(update) || !server.send_text(state)) break;
      int unread = 0;
      ioctl(server.fd(), FIONREAD, &unread);
      const auto now = std::chrono::steady_clock::now();
      if (unread != last) {
        last = unread;
        since = now;
      } else if (unread > 0 && now - since > 1s) {
        stuck = true;
      }
    }
    while (!played.stopping()) std::this_thread::sleep_for(5ms);
  });
  tmux::Pane pane(std::string(CLIENT2_BIN) + " -host 127.0.0.1 -port " + std::to_string(peer.port()));
  ASSERT_TRUE(pane.started());
  // The receiving side's window stays small while we do not read: this takes seconds.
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
