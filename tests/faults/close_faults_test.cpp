// Closes the server begins or provokes and then does not finish: it keeps the TCP connection
// open after the client's close frame. With a match known the driver polls meanwhile; the
// session must still end with the receive error as its one log line, the polls neither
// blocked behind the close nor failing on top of it.
#include <gtest/gtest.h>

#include <boost/beast/websocket/error.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client2/backend.hpp"
#include "peer_side.hpp"
#include "session_hub.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

std::string found_json() {
  return R"({"player_id":"11111111-1111-1111-1111-111111111111",)"
         R"("match_id":"5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d","result":"found"})";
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

struct Unfinished {
  const char* name;
  std::string bytes;          // sent once the match is known
  std::string receive_error;  // after "Error in receive: "
};

std::vector<Unfinished> unfinished_cases() {
  using E = boost::beast::websocket::error;
  std::string compressed = "\xc1\x01x";  // RSV1: a compressed frame, never negotiated
  return {
      {"ValidClose", "\x88\x05" + close_payload(1000, "bye"), "websocket: close 1000 (normal): bye"},
      {"TextNotUtf8", "\x81\x04ok\xff\xfe", library_text(E::bad_frame_payload)},
      {"CompressedFrame", compressed, library_text(E::bad_reserved_bits)},
      {"StrayContinuation", std::string("\x80\x01x", 3), library_text(E::bad_continuation)},
  };
}

void PrintTo(const Unfinished& c, std::ostream* os) { *os << c.name; }

class HeldOpen : public testing::TestWithParam<Unfinished> {};

TEST_P(HeldOpen, TheSessionEndsWithTheReceiveErrorAsItsOnlyLine) {
  const Unfinished& c = GetParam();
  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  peer::Server server;
  sessiontest::PeerSide peer(hub, server);

  SessionTimings timings;
  timings.period = 200ms;
  timings.dial_deadline = 5s;
  hub.start_session(server.port(), timings);
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(server.send_text(found_json()));
  ASSERT_TRUE(hub.wait_shown("vesk_lib found"));
  // A poll first, so the driver is known to be polling when the close comes.
  ASSERT_TRUE(peer.read_text());
  ASSERT_TRUE(server.send_raw(c.bytes));

  std::optional<peer::Frame> answer;
  while ((answer = peer.read_frame()) && answer->opcode != 8) {
  }
  ASSERT_TRUE(answer) << "no close frame from the client";
  // The server neither answers nor hangs up; only the client can end the connection now.
  ASSERT_TRUE(hub.wait_returned()) << "the session did not end";
  EXPECT_FALSE(*hub.returned);
  EXPECT_TRUE(hub.values.done.raised());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error in receive: " + c.receive_error});
  EXPECT_EQ(hub.values.end_reason, "Error in receive: " + c.receive_error);
  server.close_client();
}

INSTANTIATE_TEST_SUITE_P(Faults, HeldOpen, testing::ValuesIn(unfinished_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
