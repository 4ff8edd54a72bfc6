// Standard error on a pipe whose reader has gone, as with a log viewer that quit: the first
// log line must not end the client, which would leave the terminal raw on the alternate
// screen. The screen stays up, shows why the session ended, and Ctrl+C restores the terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/terminal_checks.hpp"
#include "support/tmux_pane.hpp"
#include "support/ws_peer.hpp"

namespace {

// A named pipe the test reads from until it lets go.
class Fifo {
 public:
  Fifo() {
    char templ[] = "/tmp/vesk-pipe-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return;
    dir_ = templ;
    path_ = dir_ + "/stderr";
    if (::mkfifo(path_.c_str(), 0600) != 0) return;
    // Open without a writer, so the client's shell finds a reader when it opens its end.
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~Fifo() {
    let_go();
    std::error_code ignored;  // never throw from here: the pane may still hold the fifo
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  bool ok() const { return reader_ >= 0; }
  const std::string& path() const { return path_; }
  // From now on every write into the pipe fails with EPIPE (and raises SIGPIPE).
  void let_go() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }

 private:
  std::string dir_;
  std::string path_;
  int reader_ = -1;
};

TEST(ClosedPipe, LogLineToAPipeWithoutReaderLeavesTheScreenUpAndCtrlCRestores) {
  if (!tmux::available()) GTEST_SKIP() << "no tmux";
  Fifo fifo;
  ASSERT_TRUE(fifo.ok());
  // A game server that drops the connection once told to, so the client logs its read failure.
  peer::PlayedServer peer([](peer::Server& server, const peer::PlayedServer& played) {
    while (!played.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.close_client();
  });
  tmux::Setup setup;
  setup.stderr_path = fifo.path();
  tmux::Pane pane(std::string(CLIENT2_BIN) + " -host 127.0.0.1 -port " + std::to_string(peer.port()), setup);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(tmux::Pane::wait_until([&] { return pane.format("#{alternate_on}") == "1"; }))
      << pane.screen();
  ASSERT_TRUE(tmux::Pane::wait_until([&] { return peer.up(); }));

  fifo.let_go();
  peer.stop();  // the client's "Error in receive: ..." line now meets the closed pipe
  EXPECT_TRUE(tmux::Pane::wait_until([&] {
    return pane.screen().find("The connection to the server was lost;") != std::string::npos;
  })) << pane.screen();
  EXPECT_FALSE(pane.exit_status().has_value()) << "status " << pane.exit_status().value_or(-1);

  pane.press("C-c");
  ASSERT_TRUE(tmux::Pane::wait_until([&] { return pane.exit_status().has_value(); })) << pane.screen();
  EXPECT_EQ(*pane.exit_status(), 0);
  tmux::expect_screen_as_before(pane);
}

}  // namespace
