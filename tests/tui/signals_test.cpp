// The terminal on the way out by a signal and across a suspend: every deadly signal gives the
// shell its terminal back before the process ends by that signal, and SIGTSTP hands it back
// until SIGCONT takes it again.
#include "tui/signals.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "pty_child.hpp"

namespace {

using tui_test::positions_in_order;

class PtyApp : public tui_test::PtyChild {
 public:
  explicit PtyApp(const char* mode) : PtyChild(TUI_PTY_APP, mode, "xterm-256color") {}
};

// From `from` on: the undo bytes newest first, the alternate screen left once, the modes as
// the shell had them.
void expect_handed_back(const PtyApp& app, std::size_t from, const std::string& what) {
  auto at = positions_in_order(app.output(), from,
                               {"\033[?2004l", "\033[?1006l\033[?1002l\033[?1000l", "\033[?25h",
                                "\033[m\033[?1049l"});
  for (std::size_t p : at) EXPECT_NE(p, std::string::npos) << what;
  EXPECT_EQ(tui_test::count_from(app.output(), from, "\033[?1049l"), 1u) << what;
  EXPECT_TRUE(tui_test::same_modes(app.slave_modes(), app.initial_modes())) << what;
}

// ThreadSanitizer takes the signals it counts as a fault's on a path of its own, even when
// another process sent them: newer runtimes keep SIGSEGV, SIGFPE and SIGTRAP for themselves
// whatever the options, and GCC 14's often neither runs our handler for SIGBUS, SIGILL,
// SIGABRT or SIGSYS nor ends the process (it sleeps on in its loop). Under it those are left
// to the other builds, which test them all; the handler is the same for every signal.
bool sanitizer_keeps(int signo) {
#if defined(__SANITIZE_THREAD__)
  return signo == SIGSEGV || signo == SIGFPE || signo == SIGTRAP || signo == SIGBUS ||
         signo == SIGILL || signo == SIGABRT || signo == SIGSYS;
#else
  (void)signo;
  return false;
#endif
}

TEST(DeadlySignals, EachRestoresTheTerminalThenEndsTheProcessByItself) {
  for (int signo : tui::deadly_signals()) {
    if (sanitizer_keeps(signo)) continue;
    const std::string name = strsignal(signo);
    PtyApp app("run");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("keys:")) << name;
    const std::size_t before = app.output().size();
    app.signal(signo);
    const int status = app.wait_exit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << name << " " << status;
    expect_handed_back(app, before, name);
    // Nothing after the way out: no code after the handler ran.
    EXPECT_EQ(app.err_text(), "") << name;
  }
}

// The held screen is the loop's own; the rescue does not depend on the loop at all.
TEST(DeadlySignals, RestoreWhileTheScreenIsHeld) {
  PtyApp app("run");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.send("h");
  ASSERT_TRUE(app.wait_for("holding", true));
  const std::size_t before = app.output().size();
  app.signal(SIGQUIT);
  const int status = app.wait_exit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
  expect_handed_back(app, before, "SIGQUIT");
}

// A stack overflow leaves no stack for the handler to run on: it has one of its own.
TEST(DeadlySignals, StackOverflowStillRestoresTheTerminal) {
  if (sanitizer_keeps(SIGSEGV)) GTEST_SKIP() << "the sanitizer handles faults itself";
  PtyApp app("run");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  const std::size_t before = app.output().size();
  app.send("o");
  const int status = app.wait_exit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  expect_handed_back(app, before, "SIGSEGV");
}

TEST(Suspend, TstpHandsTheTerminalBackAndContTakesItAgain) {
  PtyApp app("run");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.send("a\r");
  ASSERT_TRUE(app.wait_for("done:a"));
  const std::size_t before_stop = app.output().size();
  app.signal(SIGTSTP);
  ASSERT_TRUE(app.wait_stopped());
  app.pump_for(std::chrono::milliseconds(100));
  expect_handed_back(app, before_stop, "after SIGTSTP");

  const std::size_t before_cont = app.output().size();
  app.signal(SIGCONT);
  // Taken over again and the whole screen painted anew.
  ASSERT_TRUE(app.wait_for("\033[?1049h", false, before_cont));
  ASSERT_TRUE(app.wait_for("20x5 n=0 keys:a", false, before_cont));
  EXPECT_NE(app.output().find("\033[2J", before_cont), std::string::npos);
  const termios raw = app.slave_modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // Keys work again; a damaged screen shows them in full.
  app.send("bd");
  ASSERT_TRUE(app.wait_for("20x5 n=0 keys:ab", false, before_cont));
  const std::size_t before_exit = app.output().size();
  app.send("\x03");
  const int status = app.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(app.err_text(), "a log line over the screen\nrun returned \"\"\n");
  expect_handed_back(app, before_exit, "after Ctrl+C");
}

}  // namespace
