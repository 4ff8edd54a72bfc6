// The real program under tmux: the ways out of start-up leave a restored terminal showing
// their lines, with the right exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct Ended {
  bool dead = false;
  int status = -1;
  std::string screen;
};

// Runs the client with args in a fresh 120x40 tmux server of its own and returns how it
// ended; the pane is kept after the exit so what it left on the screen can be read.
Ended run_client(const std::string& args) {
  // A socket of its own for every run: a server just told to quit may still be listening.
  static int runs = 0;
  const std::string sock = "c2e2e" + std::to_string(getpid()) + "-" + std::to_string(++runs);
  const std::string conf = testing::TempDir() + sock + ".conf";
  std::ofstream(conf) << "set -g remain-on-exit on\n";
  const std::string tmux = "tmux -L " + sock + " -f " + conf;
  // The pane's shell records the exit status: tmux may see the pane close before it has
  // reaped the process, and then never shows a status at all.
  const std::string status_file = testing::TempDir() + sock + ".status";
  std::remove(status_file.c_str());
  run(tmux + " new-session -d -x 120 -y 40 -s t \"" CLIENT2_BINARY " " + args +
      "; echo \\$? > " + status_file + "\"");
  Ended e;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    std::ifstream in(status_file);
    if (in >> e.status) {
      e.dead = true;
      break;
    }
  }
  // With history: tmux may scroll the first lines out of the visible pane.
  e.screen = run(tmux + " capture-pane -p -S - -t t");
  run(tmux + " kill-server 2>/dev/null");
  std::remove(conf.c_str());
  std::remove(status_file.c_str());
  return e;
}

class ClientExits : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  }
};

TEST_F(ClientExits, HelpShowsUsageAndExitsZero) {
  const Ended e = run_client("-h");
  ASSERT_TRUE(e.dead) << e.screen;
  EXPECT_EQ(e.status, 0);
  EXPECT_NE(e.screen.find("Usage of " CLIENT2_BINARY ":\n  -host string\n"), std::string::npos)
      << e.screen;
  EXPECT_NE(e.screen.find("server hostname to connect to (default \"localhost\")\n  -port int\n"),
            std::string::npos)
      << e.screen;
  EXPECT_NE(e.screen.find("port to connect to (default 7636)"), std::string::npos) << e.screen;
}

TEST_F(ClientExits, BadOptionShowsErrorAndUsageAndExitsTwo) {
  const Ended e = run_client("-port 7636x");
  ASSERT_TRUE(e.dead) << e.screen;
  EXPECT_EQ(e.status, 2);
  EXPECT_NE(e.screen.find("invalid value \"7636x\" for flag -port: parse error\nUsage of "),
            std::string::npos)
      << e.screen;
}

TEST_F(ClientExits, DialFailureShowsTheLogLineAndExitsOne) {
  // Port 1 on loopback: nothing listens there, so the connection is refused at once.
  const Ended e = run_client("-host 127.0.0.1 -port 1");
  ASSERT_TRUE(e.dead) << e.screen;
  EXPECT_EQ(e.status, 1);
  const auto at = e.screen.find(" Error connecting to Websocket Server:");
  ASSERT_NE(at, std::string::npos) << e.screen;
  ASSERT_GE(at, 19u);
  // The line starts with its date and time.
  EXPECT_EQ(e.screen[at - 19 + 4], '/');
  EXPECT_EQ(e.screen[at - 19 + 13], ':');
}

}  // namespace
