// A whole game through the real client under tmux: keystrokes in, the screen read back, against
// a real vesk-server and a vesk-bot, until the message pane announces the winner.
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "child.hpp"
#include "support/tmux_pane.hpp"

namespace vesk::server {
namespace {

using testing::Child;
using testing::read_file;
using testing::ServerProcess;

// Polls until the condition holds; the bound only keeps a broken build from hanging the suite.
bool eventually(const std::function<bool()>& condition) {
  return tmux::Pane::wait_until(condition, std::chrono::seconds(30));
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(EndToEnd, AKeyboardPlayerFinishesAGameAgainstTheBot) {
#ifndef VESK_CLIENT2_BIN
  GTEST_SKIP() << "client2 is not built";
#else
  if (!tmux::available()) GTEST_SKIP() << "tmux is not installed";
  ServerProcess server(VESK_SERVER_BIN, {"-seed", "8"});
  ASSERT_NE(server.port(), 0);
  std::string port = std::to_string(server.port());
  std::string tag = ::testing::TempDir() + "/vesk-" + std::to_string(getpid());
  std::string bot_log = tag + "-e2e-bot.log";
  Child bot({VESK_BOT_BIN, "-port", port}, bot_log);
  ASSERT_TRUE(eventually([&] { return has(read_file(bot_log), "joined as"); }));

  tmux::Pane client(std::string(VESK_CLIENT2_BIN) + " -host 127.0.0.1 -port " + port);
  ASSERT_TRUE(client.started());
  std::string screen;
  auto shows = [&](std::initializer_list<const char*> parts) {
    return eventually([&] {
      screen = client.screen();
      for (const char* p : parts)
        if (has(screen, p)) return true;
      return false;
    });
  };
  ASSERT_TRUE(shows({"Awaiting player info"})) << screen;
  client.type_line("0 query");
  ASSERT_TRUE(shows({"vesk_lib found"})) << screen;
  client.type_line("0 join");
  ASSERT_TRUE(shows({"joined as scourge"})) << screen;
  client.type_line("1 ready");

  // Scourge's turns: draw, play the first hand card somewhere, end. The bot plays Sentinal.
  bool won = false;
  for (int turn = 0; turn < 100 && !won; ++turn) {
    ASSERT_TRUE(shows({"wins!", "CT:Scourge CD: true"})) << screen;
    if ((won = has(screen, "wins!"))) break;
    client.type_line("2 draw");
    ASSERT_TRUE(shows({"wins!", "HD true"})) << screen;
    if ((won = has(screen, "wins!"))) break;
    client.type_line("2 play 0 " + std::to_string(turn % 4));
    client.type_line("2 end");
    ASSERT_TRUE(shows({"wins!", "Scourge may take their turn"})) << screen;
    won = has(screen, "wins!");
  }
  EXPECT_TRUE(won) << screen;
  EXPECT_TRUE(has(screen, "Status: 2") || has(screen, "Status: 3") || has(screen, "wins!")) << screen;
  EXPECT_EQ(bot.wait(), 0) << read_file(bot_log);
  client.press("C-c");
#endif
}

}  // namespace
}  // namespace vesk::server
