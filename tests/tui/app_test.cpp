// The application on a real pseudo-terminal: take-over, input, resize, coalesced redraws,
// the held screen, output to a terminal that stops reading, and the restore on every way out.
#include <gtest/gtest.h>

#include <string>

#include "pty_child.hpp"
#include "tui/event_log.hpp"

namespace {

using tui_test::Clock;
using tui_test::positions_in_order;

class PtyApp : public tui_test::PtyChild {
 public:
  PtyApp(const char* mode, std::optional<std::string> term, int cols = 20, int rows = 5)
      : PtyChild(TUI_PTY_APP, mode, std::move(term), cols, rows) {}
};

void expect_restored(const PtyApp& app, std::size_t from) {
  // Undone newest first: paste, mouse, cursor, alternate screen.
  auto at = positions_in_order(app.output(), from,
                               {"\033[?2004l", "\033[?1006l\033[?1002l\033[?1000l", "\033[?25h",
                                "\033[m\033[?1049l"});
  for (std::size_t p : at) EXPECT_NE(p, std::string::npos);
  // However many ways out ran (run's end, the destructor, a handler), the undo ran once.
  EXPECT_EQ(tui_test::count_from(app.output(), from, "\033[?1049l"), 1u);
  EXPECT_TRUE(tui_test::same_modes(app.slave_modes(), app.initial_modes()));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(AppOnPty, TakesOverRunsAndRestoresOnCtrlC) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:")) << app.err_text();
  auto setup = positions_in_order(app.output(), 0,
                                  {"\033[?1049h", "\033[?25l", "\033[?1000h\033[?1002h\033[?1006h",
                                   "\033[?2004h", "20x5 n=0 keys:"});
  for (std::size_t p : setup) EXPECT_NE(p, std::string::npos);
  EXPECT_EQ(app.slave_modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
  app.send("a\xc3\xa9\r");
  ASSERT_TRUE(app.wait_for("done:a\xc3\xa9"));
  std::size_t before_exit = app.output().size();
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
  EXPECT_EQ(app.err_text(), "run returned \"\"\n");
  expect_restored(app, before_exit);
}

TEST(AppOnPty, StopEndsRunAndRestores) {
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
  for (Case c : {Case{"a\xc3\xa9\r", "done:a\xc3\xa9"},
                 // A lone Escape arrives once its timeout has passed, with nothing after it.
                 Case{"z\033", "done:z<escape>"},
                 // Pasted Ctrl+C is dropped; a pasted CR is Enter.
                 Case{"\033[200~x\x03y\r\033[201~", "done:xy<pasted>"}}) {
    PtyApp app("run", "xterm-256color");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("keys:"));
    app.send(c.bytes);
    EXPECT_TRUE(app.wait_for(c.shown)) << c.shown;
    app.send("\x03");
    EXPECT_EQ(exit_code(app.wait_exit()), 0) << c.shown;
  }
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

// An option error ends the process before the terminal is taken over: the exit restores
// what it finds, then the take-over must not begin, or the shell gets the terminal back raw.
TEST(AppOnPty, NothingIsTakenOverOnceAnExitHasRestoredTheTerminal) {
  PtyApp app("ending", "xterm-256color");
  ASSERT_TRUE(app.started());
  EXPECT_EQ(exit_code(app.wait_exit()), 2);
  EXPECT_EQ(app.err_text(), "run returned \"terminal: the program is ending\"\n");
  EXPECT_EQ(app.output(), "");
  EXPECT_TRUE(tui_test::same_modes(app.slave_modes(), app.initial_modes()));
}

TEST(AppOnPty, SigtermAndSighupRestoreWhileTheScreenIsHeld) {
  for (int signo : {SIGTERM, SIGHUP}) {
    PtyApp app("run", "xterm-256color");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("keys:"));
    app.send("h");
    ASSERT_TRUE(app.wait_for("holding", true));
    std::size_t before = app.output().size();
    app.signal(signo);
    EXPECT_EQ(exit_code(app.wait_exit()), 128 + signo);
    expect_restored(app, before);
  }
}

// A hold that never ends (a line no reader takes) must not keep Ctrl+C from ending the
// program, with keys and a paste queued before it.
TEST(AppOnPty, CtrlCEndsTheProgramWhileTheScreenIsHeld) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.send("h");
  ASSERT_TRUE(app.wait_for("holding", true));
  std::size_t before = app.output().size();
  app.send("\033[200~\x03\033[201~xy\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
  // The process ended from under the hold: run() never returned.
  EXPECT_EQ(app.err_text(), "holding\n");
  expect_restored(app, before);
}

// Nothing is handled or drawn while held; then everything that came is handled in order, a
// handler holding again freezing the rest once more.
TEST(AppOnPty, HeldScreenHandlesWhatCameInOrderOnceReleased) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.send("h");
  ASSERT_TRUE(app.wait_for("holding", true));
  std::size_t held_at = app.output().size();
  app.send("ah");
  app.resize(30, 6);
  app.send("b\r");
  app.pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(app.output().size(), held_at) << "drawn while held";
  app.send_stdin();
  // 'a' is handled, then 'h' holds again: the resize, 'b' and Enter wait, unseen.
  ASSERT_TRUE(app.wait_for("released\nholding\n", true));
  app.pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(app.output().find("keys:", held_at), std::string::npos) << "drawn while held";
  app.send_stdin();
  ASSERT_TRUE(app.wait_for("done:ab", false, held_at));
  EXPECT_NE(app.output().find("30x6 n=0 keys:ab", held_at), std::string::npos);
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

// 10 MB pasted into a held screen: kept at about what its bytes cost, nothing lost, in order.
TEST(AppOnPty, LargePasteIntoAHeldScreenIsKeptCompactlyAndWhole) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.send("h");
  ASSERT_TRUE(app.wait_for("holding", true));
  const long before_kb = app.proc_status_kb("VmHWM");
  ASSERT_GT(before_kb, 0);

  std::string body;
  std::uint64_t chars = 0, enters = 0, hash = 14695981039346656037ULL;
  for (int line = 0; body.size() < 10'000'000; ++line) {
    for (int i = 0; i < 99; ++i) {
      const char c = static_cast<char>('!' + (line * 7 + i) % 94);
      body += c;
      ++chars;
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    body += '\n';
    ++enters;
    hash = (hash ^ '\n') * 1099511628211ULL;
  }
  const auto patience = std::chrono::seconds(120);
  ASSERT_TRUE(app.send("\033[200~" + body + "\033[201~q", patience));
  // Read by the application while still held.
  for (auto until = Clock::now() + patience; app.unread_input() > 0 && Clock::now() < until;)
    app.pump_for(std::chrono::milliseconds(50));
  ASSERT_EQ(app.unread_input(), 0);
  app.pump_for(std::chrono::milliseconds(200));
  const long held_kb = app.proc_status_kb("VmHWM");
  app.send_stdin();
  char expected[128];
  std::snprintf(expected, sizeof expected, "chars=%llu enters=%llu hash=%016llx\n",
                static_cast<unsigned long long>(chars), static_cast<unsigned long long>(enters),
                static_cast<unsigned long long>(hash));
  ASSERT_TRUE(app.wait_for("chars=", true, 0, patience)) << app.err_text();
  ASSERT_TRUE(app.wait_for("\n", true, app.err_text().find("chars=")));
  EXPECT_NE(app.err_text().find(expected), std::string::npos)
      << app.err_text().substr(0, 2000) << " expected " << expected;
  const long after_kb = app.proc_status_kb("VmHWM");
  // A sanitizer's allocator keeps what is freed for a while: only a release build's memory
  // tells what the application costs.
  if (!kSanitized) {
    EXPECT_LE(held_kb - before_kb, 32 * 1024) << "while held";
    EXPECT_LE(after_kb - before_kb, 32 * 1024) << "handled";
  }
  std::printf("peak growth: %ld kB held, %ld kB once handled\n", held_kb - before_kb,
              after_kb - before_kb);
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

TEST(AppOnPty, RequestsMadeAtOnceAreOneFrame) {
  PtyApp app("run", "xterm-256color");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("keys:"));
  app.send("m");
  ASSERT_TRUE(app.wait_for("50 requests took", true)) << app.err_text();
  EXPECT_NE(app.err_text().find("50 requests took 1 frames\n"), std::string::npos)
      << app.err_text();
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

// The counter the flood last reported on standard error, from `from` on; -1 if none.
int last_count(const std::string& err, std::size_t from = 0) {
  int n = -1;
  for (std::size_t p = err.find("n=", from); p != std::string::npos; p = err.find("n=", p + 1))
    n = std::atoi(err.c_str() + p + 2);
  return n;
}

// A terminal that stops reading holds up nothing else: the loop's timer goes on while the
// screen's buffer stays full, and once the screen reads again it shows the latest state.
TEST(AppOnPty, TerminalThatStopsReadingStallsNothingAndThenShowsTheLatestState) {
  PtyApp app("flood", "xterm-256color", 200, 50);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("n=100\n", true)) << app.err_text();
  app.pause_screen(true);
  app.pump_for(std::chrono::seconds(1));
  const int full = app.unread_output();
  const int count_then = last_count(app.err_text());
  app.pump_for(std::chrono::seconds(2));
  EXPECT_GT(full, 0);
  // Frames worth megabytes were due meanwhile; the screen's buffer took none of them.
  EXPECT_LT(app.unread_output() - full, 65536) << "the screen's buffer was not full";
  EXPECT_GE(last_count(app.err_text()), count_then + 200) << app.err_text();
  std::printf("while the screen was not read: %d bytes unread, counter %d -> %d\n", full,
              count_then, last_count(app.err_text()));
  app.send("p");
  ASSERT_TRUE(app.wait_for("stopped at n=", true)) << app.err_text();
  const std::string err = app.err_text();
  const int final_count = std::atoi(err.c_str() + err.find("stopped at n=") + 13);
  app.pause_screen(false);
  const std::string latest = "200x50 n=" + std::to_string(final_count) + " keys:p";
  ASSERT_TRUE(app.wait_for(latest)) << latest;
  app.pump_for(std::chrono::milliseconds(300));
  // Nothing older comes after it.
  const std::string& out = app.output();
  EXPECT_EQ(out.rfind("200x50 n="), out.rfind(latest));
  app.send("\x03");
  EXPECT_EQ(exit_code(app.wait_exit()), 0);
}

// The way out waits for a stalled terminal only for a bounded time.
TEST(AppOnPty, CtrlCEndsTheProgramWhileTheTerminalDoesNotRead) {
  PtyApp app("flood", "xterm-256color", 200, 50);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_for("n=100\n", true)) << app.err_text();
  app.pause_screen(true);
  app.pump_for(std::chrono::seconds(1));
  app.send("\x03");
  for (auto until = Clock::now() + tui_test::kPatience;
       app.err_text().find("run returned") == std::string::npos && Clock::now() < until;)
    app.pump_for(std::chrono::milliseconds(50));
  EXPECT_NE(app.err_text().find("run returned \"\"\n"), std::string::npos) << app.err_text();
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

TEST(EventLog, GivesBackEveryEventInOrder) {
  using tui::Key;
  using tui::KeyEvent;
  const std::vector<tui::Event> events = {
      KeyEvent{.ch = U'a'},
      KeyEvent{.ch = U'a', .pasted = true},
      KeyEvent{.ch = U'\u00e9', .pasted = true},
      KeyEvent{.key = Key::Enter, .pasted = true},
      KeyEvent{.ch = U'\U0001F600'},
      KeyEvent{.ch = 0x7f, .alt = true},
      KeyEvent{.key = Key::Ctrl, .ch = U'x', .ctrl = true},
      KeyEvent{.key = Key::Function, .ch = 12, .shift = true},
      KeyEvent{.key = Key::Up, .alt = true, .ctrl = true, .shift = true},
      tui::MouseEvent{.kind = tui::MouseEvent::Kind::Drag, .button = 2, .x = 300, .y = 70000,
                      .ctrl = true},
      tui::MouseEvent{.kind = tui::MouseEvent::Kind::WheelDown},
      tui::ResizeEvent{65535, 1},
      KeyEvent{.ch = U'b'},
  };
  tui::EventLog log;
  // Twice over, the second time half read before the rest is written.
  for (int round = 0; round < 2; ++round) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      log.push(events[i]);
      if (round == 1 && i % 2 == 1) {
        EXPECT_EQ(log.pop(), events[next++]) << i;
      }
    }
    while (!log.empty()) EXPECT_EQ(log.pop(), events[next++]);
    EXPECT_EQ(next, events.size());
  }
}

// A paste costs about its own bytes: a byte a character, two for a line break.
TEST(EventLog, APasteCostsAboutItsText) {
  tui::EventLog log;
  for (int line = 0; line < 1000; ++line) {
    for (int i = 0; i < 99; ++i) log.push(tui::KeyEvent{.ch = U'a' + i % 26, .pasted = true});
    log.push(tui::KeyEvent{.key = tui::Key::Enter, .pasted = true});
  }
  EXPECT_LE(log.size_bytes(), 1000u * (99 + 4) + 2);
}

}  // namespace
