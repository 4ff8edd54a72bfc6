// A whole game through the real client under tmux: keystrokes in, the screen read back, against
// a real vesk-server and a vesk-bot, until the message pane announces the winner.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "child.hpp"

namespace vesk::server {
namespace {

using testing::Child;
using testing::read_file;
using testing::ServerProcess;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// One tmux server of our own, on its own socket, removed with the test.
class Tmux {
 public:
  Tmux() : tmux_("tmux -L vesk-e2e-" + std::to_string(getpid()) + " ") {}
  ~Tmux() { std::system((tmux_ + "kill-server >/dev/null 2>&1").c_str()); }

  static bool available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }
  bool start(const std::string& command) {
    return std::system((tmux_ + "new-session -d -s game -x 120 -y 40 '" + command + "'").c_str()) == 0;
  }
  void type(const std::string& line) {
    std::system((tmux_ + "send-keys -t game -l '" + line + "'").c_str());
    std::system((tmux_ + "send-keys -t game Enter").c_str());
  }
  void key(const std::string& name) { std::system((tmux_ + "send-keys -t game " + name).c_str()); }
  std::string screen() { return run(tmux_ + "capture-pane -p -t game"); }

 private:
  std::string tmux_;
};

// Polls until the condition holds; the bound only keeps a broken build from hanging the suite.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(EndToEnd, AKeyboardPlayerFinishesAGameAgainstTheBot) {
#ifndef VESK_CLIENT2_BIN
  GTEST_SKIP() << "client2 is not built";
#else
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  ServerProcess server(VESK_SERVER_BIN, {"-seed", "8"});
  ASSERT_NE(server.port(), 0);
  std::string port = std::to_string(server.port());
  std::string tag = ::testing::TempDir() + "/vesk-" + std::to_string(getpid());
  std::string bot_log = tag + "-e2e-bot.log";
  Child bot({VESK_BOT_BIN, "-port", port}, bot_log);
  ASSERT_TRUE(eventually([&] { return has(read_file(bot_log), "joined as"); }));

  Tmux tmux;
  std::string client_log = tag + "-e2e-client.log";
  ASSERT_TRUE(tmux.start(std::string(VESK_CLIENT2_BIN) + " -host 127.0.0.1 -port " + port +
                         " 2>" + client_log));
  std::string screen;
  auto shows = [&](std::initializer_list<const char*> parts) {
    return eventually([&] {
      screen = tmux.screen();
      for (const char* p : parts)
        if (has(screen, p)) return true;
      return false;
    });
  };
  ASSERT_TRUE(shows({"Awaiting player info"})) << screen;
  tmux.type("0 query");
  ASSERT_TRUE(shows({"vesk_lib found"})) << screen;
  tmux.type("0 join");
  ASSERT_TRUE(shows({"joined as scourge"})) << screen;
  tmux.type("1 ready");

  // Scourge's turns: draw, play the first hand card somewhere, end. The bot plays Sentinal.
  bool won = false;
  for (int turn = 0; turn < 100 && !won; ++turn) {
    ASSERT_TRUE(shows({"wins!", "CT:Scourge CD: true"})) << screen;
    if ((won = has(screen, "wins!"))) break;
    tmux.type("2 draw");
    ASSERT_TRUE(shows({"wins!", "HD true"})) << screen;
    if ((won = has(screen, "wins!"))) break;
    tmux.type("2 play 0 " + std::to_string(turn % 4));
    tmux.type("2 end");
    ASSERT_TRUE(shows({"wins!", "Scourge may take their turn"})) << screen;
    won = has(screen, "wins!");
  }
  EXPECT_TRUE(won) << screen;
  EXPECT_TRUE(has(screen, "Status: 2") || has(screen, "Status: 3") || has(screen, "wins!")) << screen;
  EXPECT_EQ(bot.wait(), 0) << read_file(bot_log);
  tmux.key("C-c");
#endif
}

}  // namespace
}  // namespace vesk::server
