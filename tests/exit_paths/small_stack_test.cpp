// The real client on a small stack (`ulimit -s 256`) given a message nested 9,990 deep, under
// the reader's cap of 10,000 levels: the read fails as too deep and the session ends with that
// reason, where the parse used to overflow the stack and leave the terminal raw.
#include <gtest/gtest.h>

#include <string>

#include "support/terminal_checks.hpp"
#include "support/ws_peer.hpp"

namespace {

using tmux::Pane;

void send_deep_then_listen(peer::Server& server, const peer::PlayedServer&) {
  const std::string levels = std::string(9990, '[') + std::string(9990, ']');
  server.send_text(R"({"game_result":{"debug_result":)" + levels + R"(},"result":"played"})");
  while (auto f = server.read_frame()) {
    if (f->opcode == 8) return server.close_client();
  }
}

TEST(SmallStack, DeepMessageEndsTheSessionWithItsReasonAndTheClientStaysUp) {
  if (!tmux::available()) GTEST_SKIP() << "no tmux";
  peer::PlayedServer server(send_deep_then_listen);
  Pane pane("sh -c 'ulimit -s 256; exec " CLIENT2_BIN " -host 127.0.0.1 -port " +
            std::to_string(server.port()) + "'");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(Pane::wait_until([&] {
    return pane.standard_error().find("Error in receive: too deep\n") != std::string::npos ||
           pane.exit_status().has_value();
  })) << pane.screen();
  ASSERT_FALSE(pane.exit_status().has_value()) << *pane.exit_status();
  EXPECT_TRUE(Pane::wait_until([&] {
    return pane.screen().find("Reading from the server failed; the session has ended.") !=
           std::string::npos;
  })) << pane.screen();
  pane.type_literal("still here");
  EXPECT_TRUE(Pane::wait_until([&] { return pane.screen().find("still here") != std::string::npos; }))
      << pane.screen();
  pane.press("C-c");
  ASSERT_TRUE(Pane::wait_until([&] { return pane.exit_status().has_value(); })) << pane.screen();
  EXPECT_EQ(*pane.exit_status(), 0) << pane.standard_error();
  tmux::expect_terminal_as_before(pane);
}

}  // namespace
