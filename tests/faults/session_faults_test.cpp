// Faults once the connection is up: the real session driver, response interpreter and command
// reader against a raw-socket server that breaks the connection in each way a server can.
// Every case checks the log, that the session ends by itself, and that a line typed after
// the end is answered instead of freezing the screen.
#include <gtest/gtest.h>

#include <boost/beast/websocket/error.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client2/backend.hpp"
#include "client2/session_end.hpp"
#include "peer_side.hpp"
#include "session_hub.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

std::string result_json(const std::string& result) {
  return R"({"player_id":"11111111-1111-1111-1111-111111111111",)"
         R"("match_id":"5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d","result":")" +
         result + R"("})";
}

std::string close_payload(int code, const std::string& reason = "") {
  std::string p;
  p += static_cast<char>(code >> 8);
  p += static_cast<char>(code & 0xff);
  return p + reason;
}

std::string library_text(boost::beast::websocket::error e) {
  return boost::beast::websocket::make_error_code(e).message();
}

const std::string kEof = "websocket: close 1006 (abnormal closure): unexpected EOF";

// Reads frames until the client's close frame and gives its payload; pongs and polls before
// it are skipped.
std::optional<std::string> close_from_client(peer::Server& server) {
  for (;;) {
    const auto f = server.read_frame();
    if (!f) return std::nullopt;
    if (f->opcode == 8) return f->payload;
  }
}

// The client must answer each ping, in order, with a pong of the same payload.
void expect_pongs(peer::Server& server, const std::vector<std::string>& payloads) {
  for (const auto& p : payloads) {
    const auto f = server.read_frame();
    ASSERT_TRUE(f) << "no pong for " << p;
    EXPECT_EQ(f->opcode, 0xA);
    EXPECT_TRUE(f->masked);
    EXPECT_EQ(f->payload, p);
  }
}

struct AfterUp {
  const char* name;
  // What the server does once connected; a sender it starts goes into helpers, to be joined
  // once the session has ended.
  std::function<void(peer::Server&, std::vector<std::thread>& helpers)> act;
  std::string receive_error;                 // after "Error in receive: ", empty for none
  std::vector<std::string> shown;            // reached the message pane, in this order
  std::optional<std::string> close_answer;   // the client's close frame payload
  bool ends_by_left = false;                 // else the server drops the connection at the end
};

void send_left(peer::Server& s) { ASSERT_TRUE(s.send_text(result_json("left"))); }

std::vector<AfterUp> after_up_cases() {
  std::vector<AfterUp> cases;
  cases.push_back({"ClosedMidFrame",
                   [](peer::Server& s, std::vector<std::thread>&) {
                     // 10 of the 100 payload bytes announced.
                     ASSERT_TRUE(s.send_cut(peer::frame(peer::kText, "{\"result\":" + std::string(90, ' ')), 12));
                     s.close_client();
                   },
                   kEof, {}, std::nullopt});
  cases.push_back({"ClosedRightAfterFound",
                   [](peer::Server& s, std::vector<std::thread>&) {
                     ASSERT_TRUE(s.send_text(result_json("found")));
                     s.close_client();
                   },
                   kEof, {"vesk_lib found"}, std::nullopt});

  struct Close {
    const char* name;
    std::string payload;
    std::string text;
    std::string answer;
  };
  const Close closes[] = {
      {"Close1000WithReason", close_payload(1000, "game over"), "websocket: close 1000 (normal): game over",
       close_payload(1000)},
      {"Close1001", close_payload(1001), "websocket: close 1001 (going away)", close_payload(1001)},
      {"Close1001WithReason", close_payload(1001, "restarting"),
       "websocket: close 1001 (going away): restarting", close_payload(1001)},
      {"Close4000", close_payload(4000), "websocket: close 4000", close_payload(4000)},
      // No code to echo: the answer carries 1000.
      {"CloseWithNoCode", "", "websocket: close 1005 (no status)", close_payload(1000)},
  };
  for (const auto& c : closes) {
    const std::string payload = c.payload;
    cases.push_back({c.name, [payload](peer::Server& s, std::vector<std::thread>&) { ASSERT_TRUE(s.send_frame(8, payload)); },
                     c.text, {}, c.answer});
  }

  cases.push_back({"PingFlood",
                   [](peer::Server& s, std::vector<std::thread>&) {
                     std::vector<std::string> payloads;
                     for (int i = 0; i < 2000; ++i) payloads.push_back("ping " + std::to_string(i));
                     for (const auto& p : payloads) ASSERT_TRUE(s.send_frame(9, p));
                     ASSERT_TRUE(s.send_text(result_json("Sentinal turn")));
                     expect_pongs(s, payloads);
                     send_left(s);
                   },
                   "", {"Sentinal may take their turn", "vesk_lib left"}, std::nullopt, true});
  cases.push_back({"FragmentsWithPingsBetween",
                   [](peer::Server& s, std::vector<std::thread>&) {
                     std::vector<std::string> pings;
                     for (const char* r : {"joined p1", "Scourge turn", "Sentinal wins"}) {
                       const std::string m = result_json(r);
                       const std::size_t third = m.size() / 3;
                       ASSERT_TRUE(s.send_frame(1, m.substr(0, third), false));
                       pings.push_back(std::string(r) + " a");
                       ASSERT_TRUE(s.send_frame(9, pings.back()));
                       ASSERT_TRUE(s.send_frame(0, m.substr(third, third), false));
                       pings.push_back(std::string(r) + " b");
                       ASSERT_TRUE(s.send_frame(9, pings.back()));
                       ASSERT_TRUE(s.send_frame(0, m.substr(2 * third), true));
                     }
                     expect_pongs(s, pings);
                     send_left(s);
                   },
                   "", {"joined as sentinal", "Scourge may take their turn", "Sentinal wins!", "vesk_lib left"},
                   std::nullopt, true});
  cases.push_back({"TwentyMebibyteMessage",
                   [](peer::Server& s, std::vector<std::thread>& helpers) {
                     // The client stops reading at its cap, so the rest goes from a thread of
                     // its own and fails once the client has hung up.
                     helpers.emplace_back([&s] { s.send_frame(1, std::string(20u << 20, 'x')); });
                   },
                   library_text(boost::beast::websocket::error::message_too_big), {}, close_payload(1009)});
  cases.push_back({"TextThatIsNotUtf8",
                   [](peer::Server& s, std::vector<std::thread>&) { ASSERT_TRUE(s.send_text(result_json("Scourge turn\xff\xfe"))); },
                   library_text(boost::beast::websocket::error::bad_frame_payload), {}, close_payload(1007)});
  cases.push_back({"BinaryFrames",
                   [](peer::Server& s, std::vector<std::thread>&) {
                     ASSERT_TRUE(s.send_frame(2, result_json("Scourge turn")));
                     // Bad bytes in a binary message become U+FFFD, so the text is not known.
                     ASSERT_TRUE(s.send_frame(2, result_json("Scourge turn\xff")));
                     ASSERT_TRUE(s.send_frame(2, result_json("left")));
                   },
                   "",
                   {"Scourge may take their turn", "Received a server response we don't know how to handle",
                    "vesk_lib left"},
                   std::nullopt, true});
  return cases;
}

void PrintTo(const AfterUp& c, std::ostream* os) { *os << c.name; }

class AfterConnect : public testing::TestWithParam<AfterUp> {};

TEST_P(AfterConnect, IsLoggedAndTheSessionEndsWithTheScreenStillAnswering) {
  const AfterUp& c = GetParam();
  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  peer::Server server;
  sessiontest::PeerSide peer(hub, server);

  SessionTimings timings;
  timings.period = 50ms;
  timings.leave_wait = 5s;
  timings.dial_deadline = 5s;
  hub.start_session(server.port(), timings);
  ASSERT_TRUE(peer.accept());

  // The script's steps wait for the client, whose tasks run on this thread meanwhile.
  std::vector<std::thread> helpers;
  hub.beside([&] { c.act(server, helpers); });
  if (c.close_answer) {
    EXPECT_EQ(hub.beside([&] { return close_from_client(server); }), c.close_answer);
    // The client drains what is still coming until the server hangs up.
    hub.beside([&] {
      for (auto& h : helpers) h.join();
    });
    // As a server does once the closing handshake is done: the client waits for it.
    server.close_client();
  }
  if (c.ends_by_left) {
    EXPECT_TRUE(peer.hung_up());
  }
  for (const auto& text : c.shown) EXPECT_TRUE(hub.wait_shown(text)) << text;

  ASSERT_TRUE(hub.wait_returned()) << "the session did not end";
  EXPECT_FALSE(*hub.returned);
  // A poll that fails first may end the session before the read failure is seen.
  EXPECT_TRUE(hub.run_until([&] { return hub.values.done.raised(); }));
  EXPECT_TRUE(hub.values.ended.raised());
  server.close_client();

  EXPECT_EQ(hub.shown, c.shown);
  const auto lines = log.lines();
  if (c.receive_error.empty()) {
    EXPECT_EQ(lines, std::vector<std::string>{});
  } else {
    int receive_lines = 0;
    for (const auto& l : lines) {
      if (l == "Error in receive: " + c.receive_error)
        ++receive_lines;
      else  // a poll that raced the read failure fails and is logged as such
        EXPECT_TRUE(l.starts_with("Error writing to websocket: ")) << l;
    }
    EXPECT_EQ(receive_lines, 1) << testing::PrintToString(lines);
  }

  // A line typed after the end is answered, so the screen is never left waiting.
  ASSERT_TRUE(hub.send(hub.container.Input, std::string("0 query")));
  EXPECT_TRUE(hub.wait_ends(2, session_ended_text(hub.values.end_reason)));
}

INSTANTIATE_TEST_SUITE_P(Faults, AfterConnect, testing::ValuesIn(after_up_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
