// A server that floods "update"s and answers each state request with a write it blocks on,
// reading nothing meanwhile: the whole session, from the dial on, against it. The client must
// keep reading while its own write waits, ask for at most one more state however many updates
// come while one is out, and so keep the session moving: a typed command gets through.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "session_hub.hpp"
#include "support/ws_peer.hpp"
#include "wire_json.hpp"

using namespace std::chrono_literals;

namespace {

// A state result of some kilobytes, as a real one is.
std::string state_json() {
  std::string hand;
  for (int i = 10; i < 50; ++i) {
    if (i > 10) hand += ',';
    hand += R"({"type":1,"base_power":3,"power":3,"id":"88718c96-6f3d-48f7-b4b1-b64633be40)" +
            std::to_string(i) + R"(","sick":false,"counters":0,"owner":1,"position":0,"spell":false})";
  }
  return R"({"player_id":"11111111-1111-1111-1111-111111111111","match_id":")" + wire::kMatch +
         R"(","result":"played","game_result":{"player_id":1,"result_type":"s","state_result":)"
         R"({"player":{"life":20,"hand":[)" +
         hand + R"(]},"enemy_life":20}}})";
}

constexpr int kBurst = 100;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

struct Flood {
  std::atomic<int> state_requests{0};
  std::atomic<int> updates{0};
  std::atomic<bool> end_came{false};
  std::atomic<bool> over{false};  // the script has ended
};

TEST(Flood, ATypedCommandGetsThroughAndNoSilenceIsReported) {
  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  Flood flood;
  const std::string update = wire::result_json("update", wire::kMatch);
  const std::string state = state_json();
  peer::PlayedServer server([&](peer::Server& s, const peer::PlayedServer& played) {
    struct Over {
      std::atomic<bool>& over;
      ~Over() { over = true; }
    } over{flood.over};
    if (!s.send_text(wire::result_json("found", wire::kMatch)) || !s.send_text(state)) return;
    while (!played.stopping()) {
      // Updates come far faster than the server reads: one message for each burst.
      for (int i = 0; i < kBurst; ++i) {
        if (!s.send_text(update)) return;
        ++flood.updates;
      }
      if (!readable(s.fd())) continue;
      const auto text = s.read_text();
      if (!text) return;
      const auto o = wire::parse(text);
      const auto* game = o.if_contains("game_command");
      if (!game || !game->is_object()) continue;
      const std::string type = wire::str(game->as_object(), "type");
      if (type == "s") {
        ++flood.state_requests;
        // Blocks until the client has read it all; nothing is read meanwhile.
        if (!s.send_text(state)) return;
      } else if (type == "a" && wire::str(game->as_object(), "cmd") == "end") {
        flood.end_came = true;
      }
    }
  });
  SessionTimings t;
  t.dial_deadline = 5s;
  // A stall shows soon: the watch pings after a short silence and speaks after a little more.
  t.silence.ping_after = 300ms;
  t.silence.notice_after = 1s;
  hub.start_session(server.port(), t);
  ASSERT_TRUE(hub.wait_shown("vesk_lib found"));
  // The flood is on and the client asks for states (each answer waits behind the updates
  // sent before it, so they come slowly under a sanitizer).
  ASSERT_TRUE(hub.run_until([&] { return flood.state_requests >= 3; }))
      << flood.updates << " updates, " << flood.state_requests << " state requests; "
      << testing::PrintToString(log.lines());
  ASSERT_TRUE(hub.send(hub.container.Input, std::string("2 end")));
  EXPECT_TRUE(hub.run_until([&] { return flood.end_came.load(); }, 5s))
      << "the command never reached the server; " << flood.updates << " updates, "
      << flood.state_requests << " state requests";
  // Past the notice's time, with the flood still on.
  hub.run_for(1500ms);
  for (const auto& n : hub.notices) EXPECT_TRUE(n.empty()) << n;
  // Far fewer state requests than updates: one at most for each answer.
  EXPECT_LT(flood.state_requests * 4, flood.updates.load());
  EXPECT_FALSE(hub.values.ended.raised()) << testing::PrintToString(log.lines());
  // The script may be in a send: the client reads until it has seen the stop.
  server.stop();
  EXPECT_TRUE(hub.run_until([&] { return flood.over.load(); }));
}

}  // namespace
