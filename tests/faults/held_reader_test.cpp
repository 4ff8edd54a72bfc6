// The response interpreter is held, outside its read, whenever a hand-over waits: here a
// line for the message pane that no refresher takes. The driver does not wait for it: the
// polls go on and the leave goes out, with the 1 s wait bounding the end.
#include <gtest/gtest.h>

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

TEST(HeldReader, PollsAndTheLeaveGoOutWhileTheInterpreterWaitsToShowALine) {
  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  hub.hold_refresher();  // takes nothing: "vesk_lib found" is never taken
  peer::Server server;
  sessiontest::PeerSide peer(hub, server);

  SessionTimings timings;
  timings.period = 20ms;
  timings.leave_wait = 100ms;
  timings.dial_deadline = 5s;
  hub.start_session(server.port(), timings);
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(server.send_text(found_json()));
  ASSERT_TRUE(hub.run_until([&] { return hub.container.Output.waiting_senders() == 1; }));
  // The match is known and the interpreter held: the polls go on.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wire::command_of(peer.read_text()), "poll") << i;
  ASSERT_TRUE(hub.interrupt());
  EXPECT_EQ(wire::command_of(peer.read_past_polls()), "leave");
  ASSERT_TRUE(hub.run_until([&] { return hub.values.ended.raised(); })) << "the session did not end";
  EXPECT_FALSE(hub.values.done.raised());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Received SIGINT interrupt signal. Closing all pending connections",
                             "Timeout in closing receiving channel. Exiting...."}));
  // The driver's last act is the end notice for the message pane, which waits behind the
  // interpreter's held line: let the refresher go on, which frees both.
  EXPECT_FALSE(hub.returned);
  hub.release_refresher();
  ASSERT_TRUE(hub.wait_returned());
  // Freed, the interpreter reads the closed connection and ends.
  EXPECT_TRUE(hub.run_until([&] { return hub.values.done.raised(); }));
  EXPECT_EQ(hub.shown.front(), "vesk_lib found");
}

}  // namespace
