// The application on a real pseudo-terminal: take-over, input, resize, redraws from another
// thread, and the restore on every way out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Only a guard against a hung child; no test depends on how fast anything happens.
constexpr auto kPatience = std::chrono::seconds(20);

class PtyApp {
 public:
  // term: the TERM value, or empty optional to leave it unset.
  // extra: further variables to set, after a UTF-8 locale and no NO_COLOR by default.
  PtyApp(const char* mode, std::optional<std::string> term, int cols = 20, int rows = 5,
         const std::vector<std::pair<const char*, const char*>>& extra = {}) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    int err_pipe[2];
    if (::pipe(err_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      // Standard input and output lead elsewhere: the screen must still be the terminal.
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err_pipe[1], 2);
      ::close(master_);
      ::close(slave_);
      ::close(err_pipe[0]);
      if (term) {
        ::setenv("TERM", term->c_str(), 1);
      } else {
        ::unsetenv("TERM");
      }
      ::unsetenv("COLORTERM");
      // What the screen shows depends on these; the tests' own environment must not count.
      ::unsetenv("NO_COLOR");
      ::unsetenv("LC_ALL");
      ::unsetenv("LC_CTYPE");
      ::setenv("LANG", "C.UTF-8", 1);
      for (const auto& [name, value] : extra) ::setenv(name, value, 1);
      ::execl(TUI_PTY_APP, TUI_PTY_APP, mode, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    err_ = err_pipe[0];
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  ~PtyApp() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool started() const { return pid_ > 0; }

  // Reads the screen's and standard error's output until text shows up in the chosen one,
  // searching from `from`; false when the child ends first.
  bool wait_for(const std::string& text, bool in_stderr = false, std::size_t from = 0) {
    auto deadline = Clock::now() + kPatience;
    for (;;) {
      const std::string& where = in_stderr ? err_text_ : output_;
      if (where.find(text, from) != std::string::npos) return true;
      if (status_ || Clock::now() > deadline) return false;
      pump(100);
      reap();
    }
  }

  void send(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }

  void resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }

  void signal(int signo) { ::kill(pid_, signo); }

  // Hangs the terminal up, as a closed terminal window does. Nothing it shows is read after.
  void close_terminal() {
    ::close(master_);
    master_ = -1;
  }

  // Waits for the child to end and collects everything it wrote; its wait status.
  int wait_exit() {
    auto deadline = Clock::now() + kPatience;
    while (!status_ && Clock::now() < deadline) {
      pump(50);
      reap();
    }
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status_ = -1;
      return -1;
    }
    pump(0);
    return *status_;
  }

  termios slave_modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

  const std::string& output() const { return output_; }
  const std::string& err_text() const { return err_text_; }

 private:
  void pump(int timeout_ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return;
    if (master_ >= 0) drain(master_, output_);
    drain(err_, err_text_);
  }

  static void drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      into.append(buf, static_cast<std::size_t>(n));
    }
  }

  void reap() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }

  int master_ = -1, slave_ = -1, err_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::string err_text_;
};

// Where each of texts occurs in s, searching on from the previous one; npos once one is
// missing.
std::vector<std::size_t> positions_in_order(const std::string& s, std::size_t from,
                                            const std::vector<std::string>& texts) {
  std::vector<std::size_t> out;
  for (const std::string& t : texts) {
    from = s.find(t, from);
    out.push_back(from);
    if (from == std::string::npos) break;
    from += t.size();
  }
  return out;
}

void expect_restored(const PtyApp& app, std::size_t from) {
  // Undone newest first: paste, mouse, cursor, alternate screen.
  auto at = positions_in_order(app.output(), from,
                               {"\033[?2004l", "\033[?1006l\033[?1002l\033[?1000l", "\033[?25h",
                                "\033[m\033[?1049l"});
  for (std::size_t p : at) EXPECT_NE(p, std::string::npos);
  // However many ways out ran (run's end, the destructor, a handler), the undo ran once.
  std::size_t leaves = 0;
  for (std::size_t p = app.output().find("\033[?1049l"); p != std::string::npos;
       p = app.output().find("\033[?1049l", p + 1)) {
    ++leaves;
  }
  EXPECT_EQ(leaves, 1u);
  termios t = app.slave_modes();
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(AppOnPty, TakesOverRunsAndRestoresOnCtrlC) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:")) << app.err_text();
  auto setup = positions_in_order(app.output(), 0,
                                  {"\033[?1049h", "\033[?25l", "\033[?1000h\033[?1002h\033[?1006h",
                                   "\033[?2004h", "20x5 n=0 keys:"});
  for (std::size_t p : setup) EXPECT_NE(p, std::string::npos);
  app.send("h\xc3\xa9\r");
  ASSERT_TRUE(app.wait_for("done:h\xc3\xa9"));
  std::size_t before_exit = app.output().size();
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
  EXPECT_EQ(app.err_text(), "run returned \"\"\n");
  expect_restored(app, before_exit);
}

TEST(AppOnPty, StopFromAnotherThreadEndsRunAndRestores) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  std::size_t before = app.output().size();
  app.send("s");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
  EXPECT_EQ(app.err_text(), "run returned \"\"\n");
  expect_restored(app, before);
}

TEST(AppOnPty, TerminateRestoresTheTerminal) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  std::size_t before = app.output().size();
  app.send("t");
  int status = app.wait_exit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  expect_restored(app, before);
}

TEST(AppOnPty, DamagedScreenIsRepaintedFully) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  std::size_t before = app.output().size();
  app.send("d");
  ASSERT_TRUE(app.wait_for("a log line", true));
  // Nothing on the screen changed, yet every cell is sent again after a clear.
  ASSERT_TRUE(app.wait_for("20x5 n=0 keys:", false, before));
  EXPECT_NE(app.output().find("\033[2J", before), std::string::npos);
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

TEST(AppOnPty, KeysReachTheRootWidget) {
  struct Case {
    const char* bytes;
    const char* shown;
  };
  for (Case c : {Case{"h\xc3\xa9\r", "done:h\xc3\xa9"},
                 // A lone Escape arrives once its timeout has passed, with nothing after it.
                 Case{"q\033", "done:q<escape>"},
                 // Pasted control bytes are dropped; a pasted CR is Enter.
                 Case{"\033[200~x\x01y\r\033[201~", "done:xy<pasted>"}}) {
    PtyApp app("run", "xterm-256color");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("keys:"));
    app.send(c.bytes);
    EXPECT_TRUE(app.wait_for(c.shown)) << c.shown;
    app.send("\x03");
    EXPECT_EQ(exit_code(app.wait_exit()), 0) << c.shown;
  }
}

// A paste whose end marker never comes (cut short, or Alt+[ "200~" typed by hand) must not
// take Ctrl+C away, nor turn the keys after it into text for good.
TEST(AppOnPty, PasteWithoutItsEndKeepsCtrlC) {
  {
    PtyApp app("run", "xterm-256color");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("keys:"));
    std::size_t before = app.output().size();
    app.send("\033[200~x");
    ASSERT_TRUE(app.wait_for("x", false, before));
    app.send("\x03");
    EXPECT_EQ(exit_code(app.wait_exit()), 0);
  }
  {
    PtyApp app("run", "xterm-256color");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("keys:"));
    std::size_t before = app.output().size();
    app.send("\033[200~x");
    ASSERT_TRUE(app.wait_for("x", false, before));
    // Past the paste's timeout, the Enter is typed, not pasted.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    app.send("y\r");
    EXPECT_TRUE(app.wait_for("done:xy"));
    EXPECT_EQ(app.output().find("done:xy<pasted>"), std::string::npos);
    app.send("\x03");
    EXPECT_EQ(exit_code(app.wait_exit()), 0);
  }
}

// The terminal's capabilities reach the screen: vt100 with NO_COLOR in the C locale gets no
// colour sequences and its line-drawing set made ready; typed text outside ASCII is a "?".
TEST(AppOnPty, Vt100WithoutColourInTheCLocale) {
  PtyApp app("run", "vt100", 20, 5, {{"NO_COLOR", "1"}, {"LANG", "C"}});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.send("\xc3\xa9\r");
  EXPECT_TRUE(app.wait_for("done:?"));
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
  EXPECT_NE(app.output().find("\033(B\033)0"), std::string::npos);
  // Every SGR is SGR 0 or reverse video.
  const std::regex sgr("\033\\[([0-9;]*)m");
  const std::string& out = app.output();
  int seen = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), sgr);
       it != std::sregex_iterator(); ++it, ++seen)
    EXPECT_TRUE((*it)[1] == "" || (*it)[1] == "7") << testing::PrintToString(it->str());
  EXPECT_GT(seen, 0);
}

TEST(AppOnPty, TerminalThatCannotBeTakenOverDrawsNothing) {
  struct Case {
    std::optional<std::string> term;
    const char* error;
  };
  for (const Case& c : {Case{std::nullopt, "terminal: TERM is not set"},
                        Case{"", "terminal: TERM is not set"},
                        Case{"bogus", "terminal: unknown terminal type \"bogus\""},
                        Case{"dumb", "terminal: terminal type \"dumb\" cannot move the cursor"}}) {
    PtyApp app("run", c.term);
    ASSERT_TRUE(app.started());
    EXPECT_EQ(exit_code(app.wait_exit()), 2) << c.error;
    EXPECT_EQ(app.err_text(), std::string(c.error) + "\n");
    EXPECT_EQ(app.output(), "") << c.error;
  }
}

// An option error on the session's thread ends the process while the event loop is still
// taking the terminal over: the exit restores what it finds, then the take-over must not
// begin, or the shell gets the terminal back raw.
TEST(AppOnPty, NothingIsTakenOverOnceAnExitHasRestoredTheTerminal) {
  PtyApp app("ending", "xterm-256color");
  ASSERT_TRUE(app.started());
  EXPECT_EQ(exit_code(app.wait_exit()), 2);
  EXPECT_EQ(app.err_text(), "run returned \"terminal: the program is ending\"\n");
  EXPECT_EQ(app.output(), "");
  termios t = app.slave_modes();
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
}

TEST(AppOnPty, SigtermRestoresWhileTheLoopIsBlocked) {
  for (int signo : {SIGTERM, SIGHUP}) {
    PtyApp app("run", "xterm-256color");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("keys:"));
    app.send("b");
    ASSERT_TRUE(app.wait_for("blocking", true));
    std::size_t before = app.output().size();
    app.signal(signo);
    EXPECT_EQ(exit_code(app.wait_exit()), 128 + signo);
    expect_restored(app, before);
  }
}

// A handler waiting for good (a line no reader takes) must not keep Ctrl+C from ending the
// program, with keys and a paste queued before it.
TEST(AppOnPty, CtrlCEndsTheProgramWhileAHandlerIsBlocked) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.send("b");
  ASSERT_TRUE(app.wait_for("blocking", true));
  std::size_t before = app.output().size();
  app.send("\033[200~\x03\033[201~xy\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
  // The process ended from under the handler: run() never returned.
  EXPECT_EQ(app.err_text(), "blocking\n");
  expect_restored(app, before);
}

TEST(AppOnPty, ABatchOfRedrawRequestsIsOneFrame) {
  PtyApp app("states", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("50 states took", true)) << app.err_text();
  EXPECT_NE(app.err_text().find("50 states took 50 frames\n"), std::string::npos)
      << app.err_text();
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

TEST(AppOnPty, TerminalThatHangsUpEndsRunWithItsError) {
  PtyApp app("nohup", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.close_terminal();
  EXPECT_EQ(exit_code(app.wait_exit()), 2);
  EXPECT_EQ(app.err_text(), "run returned \"terminal: /dev/tty was closed\"\n");
}

TEST(AppOnPty, ResizeRelaysOutAndRepaintsFully) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("20x5"));
  std::size_t before = app.output().size();
  app.resize(30, 6);
  ASSERT_TRUE(app.wait_for("30x6"));
  EXPECT_NE(app.output().find("\033[2J", before), std::string::npos);
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

TEST(AppOnPty, RedrawRequestsFromAnotherThreadAreDrawn) {
  PtyApp app("ticker", "xterm-256color");
  ASSERT_TRUE(app.started());
  // 300 requests, more than may be pending at once: the requester must not be stuck.
  ASSERT_TRUE(app.wait_for("all drawn"));
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

// A thread that finds the loop asleep runs the work and draws its frame before run_here
// returns; while the loop is inside a handler, the role is not lent.
TEST(AppOnPty, ALoopAsleepLendsItsRoleAndAHandlerDoesNot) {
  PtyApp app("lend", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("drawn before run_here returned", true)) << app.err_text();
  const std::string err = app.err_text();
  EXPECT_NE(err.find("lent at times"), std::string::npos) << err;
  EXPECT_NE(err.find("each on its thread"), std::string::npos) << err;
  const auto of = err.find(" of ");
  ASSERT_NE(of, std::string::npos);
  const auto start = err.rfind(' ', of - 1) + 1;
  const auto end = err.find(' ', of + 4);
  EXPECT_EQ(err.substr(start, of - start), err.substr(of + 4, end - of - 4)) << err;
  app.send("w");
  ASSERT_TRUE(app.wait_for("inside a handler", true)) << app.err_text();
  EXPECT_NE(app.err_text().find("refused inside a handler"), std::string::npos);
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

}  // namespace
