// The player is never left stranded, on the real client in a 120x40 tmux pane: a server that
// falls silent is shown as such, job control and deadly signals hand the terminal back, a
// paste that never ends keeps Ctrl+C, typed text reaches the wire as typed, and the screen
// uses only the colours and characters the terminal and the locale can show.
// The client's own timings are fixed (a ping after 5 s of silence, the notice after 10 s), so
// the waits here are generous and only the order of events is asserted tightly.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "message_pane.hpp"
#include "support/terminal_checks.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

using tmux::Pane;
using Clock = std::chrono::steady_clock;

const std::string kMatch = "5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kPlayer = "11111111-1111-1111-1111-111111111111";
constexpr std::size_t kInputRow = 32;
const std::string kFound = "Result: vesk_lib found";

std::string result_json(const std::string& result) {
  return R"({"player_id":")" + kPlayer + R"(","match_id":")" + kMatch + R"(","result":")" +
         result + R"("})";
}

// A state result: it replaces the state and leaves the message pane as it is.
std::string state_json() {
  return R"({"player_id":")" + kPlayer + R"(","match_id":")" + kMatch +
         R"(","result":"played","game_result":{"player_id":1,"result_type":"s","state_result":{}}})";
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using e2e::message_pane;

std::string input_row(const Pane& s) {
  const auto lines = s.lines();
  return lines.size() > kInputRow ? lines[kInputRow] : std::string();
}

// What the scripted server saw, and what the test asks of it next; shared with its thread.
struct Wire {
  bool answer_pings = true;
  std::atomic<int> pings{0};
  std::atomic<bool> send_state{false};  // once more, when the test raises it

  std::vector<std::string> texts() {
    std::lock_guard lock(m);
    return texts_;
  }
  bool saw(const std::string& part) {
    for (const auto& t : texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  void add(std::string text) {
    std::lock_guard lock(m);
    texts_.push_back(std::move(text));
  }

 private:
  std::mutex m;
  std::vector<std::string> texts_;
};

// A game server: tells the client its match and a state, then sends nothing more unless the
// test asks, keeps every text message the client sends, and answers pings only if told to.
// The connection stays open until the test stops it or the client hangs up.
peer::PlayedServer::Script game(Wire& wire) {
  return [&wire](peer::Server& server, const peer::PlayedServer& played) {
    server.send_text(result_json("found"));
    server.send_text(state_json());
    std::string message;
    while (!played.stopping()) {
      if (wire.send_state.exchange(false)) server.send_text(state_json());
      if (server.quiet_for(50ms)) continue;
      const auto f = server.read_frame();
      if (!f) return;  // hung up
      if (f->opcode == peer::kPing) {
        ++wire.pings;
        if (wire.answer_pings) server.send_frame(peer::kPong, f->payload);
      } else if (f->opcode == peer::kText || f->opcode == peer::kContinuation) {
        message += f->payload;
        if (f->fin) wire.add(std::exchange(message, std::string()));
      } else if (f->opcode == peer::kClose) {
        server.send_frame(peer::kClose, f->payload.substr(0, 2));
        return;
      }
    }
  };
}

// The client under env with these settings; exec all the way, so the pane's pid is the
// client's, and no core file is left behind by the signals that dump one.
std::string client(const std::string& env, int port) {
  return "sh -c 'ulimit -c 0; exec env " + env + " " CLIENT2_BIN " -host 127.0.0.1 -port " +
         std::to_string(port) + "'";
}

const std::string kEnv = "TERM=tmux-256color LC_ALL=C.UTF-8";

// Started against the server and showing the match it was told.
bool shows_match(const Pane& s) {
  return Pane::wait_until([&] { return message_pane(s) == kFound; }, 20s);
}

// The output of a command line, as popen reads it.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The pane's terminal settings now, as its shell records them ("stty -g"), or in full.
std::string stty_now(const Pane& s, const char* how = "-g") {
  return output_of("stty -F " + s.format("#{pane_tty}") + " " + how + " 2>&1");
}

// The process's state letter from /proc: 'T' when stopped, 'S' or 'R' when running.
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const auto paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

bool quits_with_ctrl_c(const Pane& s) {
  s.press("C-c");
  return Pane::wait_until([&] { return s.exit_status().has_value(); }) && *s.exit_status() == 0;
}

class Stranded : public testing::Test {
 protected:
  void SetUp() override {
    if (!tmux::available()) GTEST_SKIP() << "no tmux";
  }
};

// A server that stops answering anything at all while the connection stays up: the message
// pane says so, counting up, and gives back what it showed once a frame comes again.
TEST_F(Stranded, SilentServerIsShownCountingUpAndTheNoticeGoesWithItsNextFrame) {
  Wire wire;
  wire.answer_pings = false;
  peer::PlayedServer peer(game(wire));
  Pane s(client(kEnv, peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(shows_match(s)) << message_pane(s) << "\nstderr: " << s.standard_error();
  const auto quiet_since = Clock::now();  // the state came just before

  const std::string notice = "No answer from the server for ";
  auto shown_seconds = [&]() -> int {
    const std::string text = message_pane(s);
    return text.rfind(notice, 0) == 0 ? std::atoi(text.c_str() + notice.size()) : -1;
  };
  ASSERT_TRUE(Pane::wait_until([&] { return shown_seconds() >= 0; }, 30s)) << message_pane(s);
  const double to_notice = seconds_since(quiet_since);
  const int first = shown_seconds();
  std::printf("notice after %.1f s: \"%s\"; pings by then: %d\n", to_notice,
              message_pane(s).c_str(), wire.pings.load());
  EXPECT_GE(to_notice, 8.0);  // never before the client's 10 s
  EXPECT_GE(first, 10);
  EXPECT_GE(wire.pings.load(), 1) << "no ping went out before the notice";
  EXPECT_EQ(message_pane(s).substr(notice.size() + std::to_string(first).size()), " s");
  // The count moves on.
  EXPECT_TRUE(Pane::wait_until([&] { return shown_seconds() > first; }, 10s)) << message_pane(s);

  const auto sent = Clock::now();
  wire.send_state = true;
  EXPECT_TRUE(Pane::wait_until([&] { return message_pane(s) == kFound; }, 10s)) << message_pane(s);
  std::printf("notice gone %.2f s after the next frame was sent\n", seconds_since(sent));
  EXPECT_FALSE(s.exit_status().has_value()) << "silence ended the session";
  EXPECT_TRUE(quits_with_ctrl_c(s));
}

// A server that answers every ping but sends no message is not silent.
TEST_F(Stranded, ServerThatAnswersPingsButSendsNothingGetsNoNotice) {
  Wire wire;
  peer::PlayedServer peer(game(wire));
  Pane s(client(kEnv, peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(shows_match(s)) << message_pane(s) << "\nstderr: " << s.standard_error();
  const auto start = Clock::now();
  std::string seen;
  while (seconds_since(start) < 16.0) {
    seen = message_pane(s);
    if (seen != kFound) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(seen, kFound);
  std::printf("pings answered in %.0f s: %d\n", seconds_since(start), wire.pings.load());
  EXPECT_GE(wire.pings.load(), 2);
  EXPECT_TRUE(quits_with_ctrl_c(s));
}

// SIGTSTP hands the terminal back exactly as an exit does and stops; SIGCONT takes it again
// and paints the whole screen; Ctrl+C then quits as ever.
TEST_F(Stranded, SuspendHandsTheTerminalBackAndResumeRedrawsTheWholeScreen) {
  Wire wire;
  peer::PlayedServer peer(game(wire));
  Pane s(client(kEnv, peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(shows_match(s)) << message_pane(s) << "\nstderr: " << s.standard_error();
  ASSERT_TRUE(s.pid().has_value());
  const int pid = *s.pid();
  const std::string raw = stty_now(s);
  EXPECT_NE(raw, s.stty_before());
  const std::string border = "┌" + rep("─", 30) + "┬" + rep("─", 56) + "┐";
  EXPECT_EQ(s.lines().at(4), border);

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(Pane::wait_until([&] { return process_state(pid) == 'T'; }))
      << "state " << process_state(pid);
  const std::string stopped = stty_now(s);
  std::printf("stty before %s  running %s  stopped %s", s.stty_before().c_str(), raw.c_str(),
              stopped.c_str());
  EXPECT_EQ(stopped, s.stty_before());
  EXPECT_EQ(s.format("#{alternate_on} #{cursor_flag}"), "0 1");
  EXPECT_EQ(s.format("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}#{mouse_sgr_flag}"),
            "0000");
  EXPECT_EQ(s.screen().find("vesk_lib"), std::string::npos) << s.screen();

  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(Pane::wait_until([&] { return s.alternate_screen() && message_pane(s) == kFound; }))
      << s.screen();
  EXPECT_EQ(s.lines().at(4), border);
  EXPECT_EQ(stty_now(s), raw);
  const std::string modes = stty_now(s, "-a");
  EXPECT_NE(modes.find("-icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find("-isig"), std::string::npos) << modes;
  // Keys reach the input line again, as they do only in raw mode.
  s.type_literal("0 q");
  EXPECT_TRUE(Pane::wait_until([&] { return input_row(s).rfind("│0 q ", 0) == 0; })) << input_row(s);

  EXPECT_TRUE(quits_with_ctrl_c(s));
  tmux::expect_terminal_as_before(s);
}

struct Deadly {
  const char* name;
  int signo;
};
void PrintTo(const Deadly& d, std::ostream* os) { *os << "SIG" << d.name; }

using DeadlySignal = tmux::PaneTest<Deadly>;

// Each of them restores the terminal and then ends the process by that same signal, so the
// shell sees what the signal's default gives.
TEST_P(DeadlySignal, RestoresTheTerminalThenEndsByIt) {
  const Deadly& d = GetParam();
  peer::Listener never_answers;
  Pane s(client(kEnv, never_answers.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(Pane::wait_until([&] { return s.screen().find("Awaiting player info") != std::string::npos; }))
      << s.screen() << "\nstderr: " << s.standard_error();
  ASSERT_TRUE(s.pid().has_value());
  ASSERT_EQ(::kill(*s.pid(), d.signo), 0);
  ASSERT_TRUE(Pane::wait_until([&] { return s.exit_status().has_value(); }));
  EXPECT_EQ(*s.exit_status(), 128 + d.signo);
  tmux::expect_terminal_as_before(s);
}

INSTANTIATE_TEST_SUITE_P(
    Client, DeadlySignal,
    testing::Values(Deadly{"QUIT", SIGQUIT}, Deadly{"USR1", SIGUSR1}, Deadly{"USR2", SIGUSR2},
                    Deadly{"ALRM", SIGALRM}, Deadly{"VTALRM", SIGVTALRM}, Deadly{"PROF", SIGPROF},
                    Deadly{"XCPU", SIGXCPU}, Deadly{"XFSZ", SIGXFSZ}, Deadly{"SEGV", SIGSEGV},
                    Deadly{"BUS", SIGBUS}, Deadly{"FPE", SIGFPE}, Deadly{"ILL", SIGILL},
                    Deadly{"ABRT", SIGABRT}, Deadly{"TRAP", SIGTRAP}, Deadly{"SYS", SIGSYS}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Stranded, SigpipeDoesNotEndTheClient) {
  peer::Listener never_answers;
  Pane s(client(kEnv, never_answers.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(Pane::wait_until([&] { return s.screen().find("Awaiting player info") != std::string::npos; }))
      << s.screen();
  ASSERT_EQ(::kill(*s.pid(), SIGPIPE), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(s.exit_status().has_value());
  EXPECT_TRUE(s.alternate_screen());
  EXPECT_TRUE(quits_with_ctrl_c(s));
  tmux::expect_terminal_as_before(s);
}

// A paste start whose end never comes, as from a terminal that cut it short.
const std::string kPasteStart = "\033[200~";

TEST_F(Stranded, CtrlCQuitsAfterAPasteThatNeverEnds) {
  Wire wire;
  peer::PlayedServer peer(game(wire));
  Pane s(client(kEnv, peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(shows_match(s)) << message_pane(s);
  s.type_literal(kPasteStart + "half a paste");
  const auto pressed = Clock::now();
  s.press("C-c");
  ASSERT_TRUE(Pane::wait_until([&] { return s.exit_status().has_value(); }, 10s))
      << "still running after Ctrl+C";
  std::printf("ended %.2f s after Ctrl+C\n", seconds_since(pressed));
  EXPECT_LT(seconds_since(pressed), 5.0);
  EXPECT_EQ(*s.exit_status(), 0);
  tmux::expect_terminal_as_before(s);
}

TEST_F(Stranded, APasteThatNeverEndsEndsByItselfAndTypingGoesOn) {
  Wire wire;
  peer::PlayedServer peer(game(wire));
  Pane s(client(kEnv, peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(shows_match(s)) << message_pane(s);
  s.type_literal(kPasteStart);
  std::this_thread::sleep_for(1500ms);
  // Backspace is a key again only once the paste has ended: inside one it would be dropped,
  // and "0 queryx" is no command.
  s.type_literal("0 queryx");
  s.press("BSpace");
  s.press("Enter");
  EXPECT_TRUE(Pane::wait_until([&] { return wire.saw(R"("command":"query")"); }))
      << "the server saw:\n" << testing::PrintToString(wire.texts());
  EXPECT_TRUE(quits_with_ctrl_c(s));
}

// Combining marks, a joined emoji sequence and a variation selector, typed.
const std::string kJoined = "e\u0301 \U0001F469\u200D\U0001F4BB \u2764\uFE0F";

// What this tmux shows for text printed as it stands, to compare the field with.
std::string as_tmux_shows(const std::string& text) {
  Pane reference("printf %s\\\\n '" + text + "'");
  Pane::wait_until([&] { return reference.exit_status().has_value(); });
  const auto lines = reference.lines();
  return lines.empty() ? std::string() : lines[0];
}

TEST_F(Stranded, TypedJoinedTextReachesTheWireAsTypedAndShowsInTheField) {
  Wire wire;
  peer::PlayedServer peer(game(wire));
  Pane s(client(kEnv, peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(shows_match(s)) << message_pane(s);
  s.type_literal("1 " + kJoined);
  const std::string shown = as_tmux_shows("1 " + kJoined);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(Pane::wait_until([&] { return input_row(s).rfind("│" + shown + " ", 0) == 0; }))
      << input_row(s) << "\nwanted: " << shown;
  s.press("Enter");
  EXPECT_TRUE(Pane::wait_until([&] { return wire.saw(R"("cmd":")" + kJoined + "\"}"); }))
      << "the server saw:\n" << testing::PrintToString(wire.texts());
  EXPECT_TRUE(quits_with_ctrl_c(s));
}

TEST_F(Stranded, PastedControlCharactersStayOutOfTheField) {
  Wire wire;
  peer::PlayedServer peer(game(wire));
  Pane s(client(kEnv, peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(shows_match(s)) << message_pane(s);
  s.type_literal("1 a");
  s.type_literal(kPasteStart + "b\001c\007\033[201~");
  s.type_literal("d");
  EXPECT_TRUE(Pane::wait_until([&] { return input_row(s).rfind("│1 abcd ", 0) == 0; }))
      << input_row(s);
  s.press("Enter");
  EXPECT_TRUE(Pane::wait_until([&] { return wire.saw(R"("cmd":"abcd"})"); }))
      << "the server saw:\n" << testing::PrintToString(wire.texts());
  EXPECT_TRUE(quits_with_ctrl_c(s));
}

// The parameters of every SGR sequence in a styled capture.
std::vector<int> sgr_parameters(const std::string& line) {
  std::vector<int> out;
  for (std::size_t at = line.find("\033["); at != std::string::npos; at = line.find("\033[", at + 2)) {
    const std::size_t end = line.find_first_not_of("0123456789;:", at + 2);
    if (end == std::string::npos || line[end] != 'm') continue;
    std::stringstream params(line.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(params, p, ';');) out.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
  }
  return out;
}

// A colour of its own, foreground or background; 39 and 49 (the defaults) are none.
bool is_colour(int p) {
  return (p >= 30 && p <= 38) || (p >= 40 && p <= 48) || (p >= 90 && p <= 97) ||
         (p >= 100 && p <= 107);
}

bool input_reversed(const Pane& s) {
  const auto styled = s.lines_styled();
  if (styled.size() <= kInputRow) return false;
  for (int p : sgr_parameters(styled[kInputRow]))
    if (p == 7) return true;
  return false;
}

struct Palette {
  const char* name;
  std::string env;
  bool colours;  // whether colours are drawn
};
void PrintTo(const Palette& p, std::ostream* os) { *os << p.env; }

using Colours = tmux::PaneTest<Palette>;

// Without colours the input line's focus is shown in reverse video.
TEST_P(Colours, OnlyWhereTheTerminalAndTheUserAllowThem) {
  const Palette& c = GetParam();
  Wire wire;
  peer::PlayedServer peer(game(wire));
  Pane s(client(c.env, peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(shows_match(s)) << message_pane(s) << "\nstderr: " << s.standard_error();
  std::string coloured;
  const auto styled = s.lines_styled();
  for (std::size_t y = 0; y < styled.size(); ++y)
    for (int p : sgr_parameters(styled[y]))
      if (is_colour(p) && coloured.empty()) coloured = "row " + std::to_string(y) + ": " + styled[y];
  if (c.colours) {
    EXPECT_FALSE(coloured.empty());
  } else {
    EXPECT_EQ(coloured, "");
    EXPECT_TRUE(input_reversed(s)) << testing::PrintToString(styled.at(kInputRow));
    s.click(40, 8);  // the board takes the focus, and the reverse video goes with it
    EXPECT_TRUE(Pane::wait_until([&] { return !input_reversed(s); }))
        << testing::PrintToString(s.lines_styled().at(kInputRow));
  }
  EXPECT_TRUE(quits_with_ctrl_c(s));
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Colours,
    testing::Values(Palette{"Vt100", "TERM=vt100 LC_ALL=C.UTF-8", false},
                    Palette{"NoColorSet", "TERM=xterm-256color COLORTERM=truecolor NO_COLOR=1 LC_ALL=C.UTF-8", false},
                    Palette{"NoColorEmpty", "TERM=xterm-256color NO_COLOR= LC_ALL=C.UTF-8", true},
                    Palette{"Xterm256", "TERM=xterm-256color LC_ALL=C.UTF-8", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct Locale {
  const char* name;
  std::string env;
  std::string top;     // the top border of the panes, row 4, as tmux shows it
  bool line_drawing;   // drawn through the terminal's line-drawing set
};
void PrintTo(const Locale& l, std::ostream* os) { *os << l.env; }

using Borders = tmux::PaneTest<Locale>;

// tmux shows cells drawn through the line-drawing set as the VT100 letters that stand for
// them ("lqk" for "┌─┐"), marked by SO and SI in a styled capture; UTF-8 box characters
// would show as such.
TEST_P(Borders, FollowTheLocalesCharacterSet) {
  const Locale& l = GetParam();
  peer::Listener never_answers;
  Pane s(client("TERM=tmux-256color " + l.env, never_answers.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(Pane::wait_until([&] { return s.screen().find("Awaiting player info") != std::string::npos; }))
      << s.screen() << "\nstderr: " << s.standard_error();
  EXPECT_EQ(s.lines().at(4), l.top);
  const std::string styled = s.lines_styled().at(4);
  EXPECT_EQ(styled.find('\016') != std::string::npos, l.line_drawing) << testing::PrintToString(styled);
  EXPECT_EQ(styled.find("\xe2\x94") != std::string::npos, !l.line_drawing) << testing::PrintToString(styled);
  EXPECT_TRUE(quits_with_ctrl_c(s));
  tmux::expect_terminal_as_before(s);
}

INSTANTIATE_TEST_SUITE_P(
    Client, Borders,
    testing::Values(Locale{"LangC", "LANG=C LC_ALL=C", "l" + rep("q", 30) + "w" + rep("q", 56) + "k", true},
                    Locale{"LcAllC", "LANG=C.UTF-8 LC_ALL=C", "l" + rep("q", 30) + "w" + rep("q", 56) + "k", true},
                    Locale{"Utf8", "LANG=C LC_ALL=C.UTF-8", "┌" + rep("─", 30) + "┬" + rep("─", 56) + "┐", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
