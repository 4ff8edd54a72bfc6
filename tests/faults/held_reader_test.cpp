// The response interpreter reads the connection on its own thread and is held, outside its
// read, whenever a hand-over waits: here a line for the message pane that no refresher takes.
// The driver's writes must not wait for it: the leave goes out. The polls, written between
// the interpreter's reads, wait with it.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client2/backend.hpp"
#include "session_hub.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

std::string found_json() {
  return R"({"player_id":"11111111-1111-1111-1111-111111111111",)"
         R"("match_id":"5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d","result":"found"})";
}

bool names_command(const std::optional<std::string>& text, const std::string& command) {
  return text && text->find(R"("command":")" + command + '"') != std::string::npos;
}

TEST(HeldReader, TheLeaveGoesOutWhileTheInterpreterWaitsToShowALine) {
  sessiontest::LogCapture log;
  // No refresher: "vesk_lib found" is never taken. Never freed, like the tasks that use them.
  auto* const container = new UIContainer;
  auto* const values = new SessionValues;
  peer::Server& server = peer::kept_server();  // kept like the hub

  SessionTimings timings;
  timings.period = 20ms;
  timings.leave_wait = 100ms;
  timings.dial_deadline = 5s;
  auto result = std::make_shared<std::promise<std::optional<Exit>>>();
  auto ended = result->get_future();
  std::thread([container, values, &server, result, timings] {
    result->set_value(run_session(*container, *values, "127.0.0.1", server.port(), timings));
  }).detach();
  ASSERT_TRUE(server.accept_and_handshake());
  ASSERT_TRUE(server.send_text(found_json()));
  // Five periods with the match known and the interpreter held: no poll.
  EXPECT_TRUE(server.quiet_for(100ms));
  while (!values->interrupt.offer(SIGINT)) std::this_thread::sleep_for(1ms);
  const std::optional<std::string> text = server.read_text();
  EXPECT_TRUE(names_command(text, "leave")) << text.value_or("<nothing>");
  ASSERT_TRUE(values->ended.wait_for(sessiontest::kGuard)) << "the session did not end";
  EXPECT_FALSE(values->done.raised());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Received SIGINT interrupt signal. Closing all pending connections",
                             "Timeout in closing receiving channel. Exiting...."}));
  // The driver's last act is the end notice for the message pane: stand in for the refresher
  // now, which also frees the interpreter's held line.
  std::thread([container] {
    for (;;) container->Output.recv();
  }).detach();
  EXPECT_EQ(ended.wait_for(sessiontest::kGuard), std::future_status::ready);
  // Freed, the interpreter reads the closed connection and logs its end: wait for that here,
  // so its line cannot land in the next test's log capture.
  EXPECT_TRUE(values->done.wait_for(sessiontest::kGuard));
  server.close_client();
}

}  // namespace
