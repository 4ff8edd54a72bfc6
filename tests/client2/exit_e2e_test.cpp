// The real program under tmux: the ways out of start-up leave a restored terminal showing
// their lines, with the right exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/tmux_pane.hpp"

using namespace std::chrono_literals;

namespace {

struct Ended {
  bool dead = false;
  int status = -1;
  std::string screen;
};

// Runs the client with args in a fresh 120x40 tmux pane of its own and returns how it ended;
// its standard error goes to the pane, where the user would read it.
Ended run_client(const std::string& args) {
  tmux::Setup setup;
  setup.stderr_to_file = false;
  tmux::Pane pane(CLIENT2_BINARY " " + args, setup);
  Ended e;
  e.dead = tmux::Pane::wait_until([&] { return pane.exit_status().has_value(); }, 10s);
  if (e.dead) e.status = *pane.exit_status();
  // With history: tmux may scroll the first lines out of the visible pane.
  e.screen = pane.history();
  return e;
}

class ClientExits : public testing::Test {
 protected:
  void SetUp() override {
    if (!tmux::available()) GTEST_SKIP() << "no tmux";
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

struct Detached {
  int status = -1;
  std::string err;
};

// Runs the client in a session of its own, with no controlling terminal and standard input
// from /dev/null, as a script or a manual-page reader would; returns its status and what it
// wrote to standard error.
Detached run_without_terminal(const std::string& args) {
  const std::string command = "setsid -w " CLIENT2_BINARY " " + args + " </dev/null 2>&1";
  Detached d;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return d;
  std::array<char, 4096> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), out)) > 0;) d.err.append(buf.data(), n);
  const int status = ::pclose(out);
  if (WIFEXITED(status)) d.status = WEXITSTATUS(status);
  return d;
}

// The options are read before the terminal is taken over: help and option errors need none.
TEST(ClientWithoutTerminal, HelpAndOptionErrorsNeedNoTerminal) {
  struct Case {
    const char* args;
    int status;
    const char* first_line;
  };
  const Case cases[] = {
      {"-h", 0, "Usage of " CLIENT2_BINARY ":\n"},
      {"--help", 0, "Usage of " CLIENT2_BINARY ":\n"},
      {"-port 7636x", 2, "invalid value \"7636x\" for flag -port: parse error\n"},
      {"-nosuch", 2, "flag provided but not defined: -nosuch\n"},
  };
  for (const Case& c : cases) {
    const Detached d = run_without_terminal(c.args);
    EXPECT_EQ(d.status, c.status) << c.args << ": " << d.err;
    EXPECT_EQ(d.err.rfind(c.first_line, 0), 0u) << c.args << ": " << d.err;
    EXPECT_NE(d.err.find("    \tport to connect to (default 7636)\n"), std::string::npos) << d.err;
    EXPECT_EQ(d.err.find("terminal"), std::string::npos) << d.err;
  }
}

}  // namespace
