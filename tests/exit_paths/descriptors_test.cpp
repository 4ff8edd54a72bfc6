// The real client started with standard descriptors closed, or with too low a limit on open
// files: a closed one is on /dev/null before the client opens anything (so no descriptor of
// its own, nor its log lines, take that number), and a limit too low ends it at once with one
// line and status 2, the terminal never taken over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "support/terminal_checks.hpp"
#include "support/ws_peer.hpp"

namespace {

using tmux::Pane;

std::string link_of(pid_t pid, int fd) {
  char target[PATH_MAX];
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

// Answers nothing and listens until the client hangs up.
void listen_only(peer::Server& server, const peer::PlayedServer&) {
  while (auto f = server.read_frame()) {
    if (f->opcode == 8) return server.close_client();
  }
}

struct Closed {
  const char* name;
  std::string shell;  // what the shell closes before it runs the client
  std::vector<int> fds;
};

void PrintTo(const Closed& c, std::ostream* os) { *os << c.name; }

using ClosedAtStart = tmux::PaneTest<Closed>;

TEST_P(ClosedAtStart, IsOnDevNullAndTheClientRunsAsEver) {
  const Closed& c = GetParam();
  peer::PlayedServer server(listen_only);
  Pane pane("sh -c '" + c.shell + " exec " CLIENT2_BIN " -host 127.0.0.1 -port " +
            std::to_string(server.port()) + "'");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(Pane::wait_until([&] { return pane.alternate_screen(); })) << pane.screen();
  ASSERT_TRUE(Pane::wait_until([&] { return server.up(); }));
  ASSERT_TRUE(pane.pid());
  for (int fd : c.fds) EXPECT_EQ(link_of(*pane.pid(), fd), "/dev/null") << fd;
  pane.press("C-c");
  ASSERT_TRUE(Pane::wait_until([&] { return pane.exit_status().has_value(); })) << pane.screen();
  EXPECT_EQ(*pane.exit_status(), 0);
  tmux::expect_terminal_as_before(pane);
}

INSTANTIATE_TEST_SUITE_P(
    Client, ClosedAtStart,
    testing::Values(Closed{"StandardError", "exec 2>&-;", {2}},
                    Closed{"StandardInput", "exec 0<&-;", {0}},
                    Closed{"StandardOutput", "exec 1>&-;", {1}},
                    Closed{"AllThree", "exec 0<&- 1>&- 2>&-;", {0, 1, 2}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class TooFewDescriptors : public tmux::PaneTest<int> {};

// 6 failed in the loop's set-up with an uncaught exception, 8 at /dev/tty, 9 in reading the
// terminal's description (reported as an unknown terminal type).
TEST_P(TooFewDescriptors, EndTheClientWithOneLineAndStatus2BeforeTheScreen) {
  const int limit = GetParam();
  Pane pane("sh -c 'ulimit -n " + std::to_string(limit) + "; exec " CLIENT2_BIN
            " -host 127.0.0.1 -port 1'");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(Pane::wait_until([&] { return pane.exit_status().has_value(); })) << pane.screen();
  EXPECT_EQ(*pane.exit_status(), 2) << pane.standard_error();
  const std::string err = pane.standard_error();
  EXPECT_TRUE(err.starts_with("too few file descriptors: ")) << err;
  EXPECT_NE(err.find("ulimit -n, is " + std::to_string(limit) + ")\n"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  tmux::expect_terminal_as_before(pane);
}

INSTANTIATE_TEST_SUITE_P(Client, TooFewDescriptors, testing::Values(6, 8, 9, 12));

}  // namespace
