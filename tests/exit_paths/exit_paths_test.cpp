// Every way out of the real client leaves the terminal as it was before the client started:
// the same settings (stty -g), the main screen, a visible cursor, no mouse reporting and no
// bracketed paste.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/websocket/error.hpp>

#include "support/terminal_checks.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

// What the game server does once the opening handshake is done.
enum class Fault { None, Close1000, Drop, BadText };

// A game server that completes the opening handshake, then commits its fault, or answers a
// "leave" with "left" and otherwise only listens, until the client hangs up.
void play(peer::Server& server, Fault fault) {
  if (fault == Fault::Close1000) server.send_frame(8, std::string("\x03\xe8", 2));
  if (fault == Fault::BadText) server.send_text("{\"result\":\"\xff\"}");
  if (fault == Fault::Drop) return server.close_client();
  while (auto f = server.read_frame()) {
    if (f->opcode == 8) return server.close_client();  // the closing handshake is done
    if (f->opcode == 1 && f->payload.find("\"leave\"") != std::string::npos)
      server.send_text(R"({"result":"left"})");
  }
}

enum class Server { None, Up, Silent, Faulty };

struct Way {
  const char* name;
  Server server;
  Fault fault;
  std::string args;         // after the binary; PORT is replaced by the server's port
  std::string env;          // "NAME=value" set for the client, or empty
  std::function<void(tmux::Pane&)> out;  // takes the client out once its screen is up
  int status;
  std::string stderr_has;   // a text standard error must hold, or empty
};

void send_signal(tmux::Pane& p, int signo) {
  ASSERT_TRUE(p.pid());
  ASSERT_EQ(::kill(*p.pid(), signo), 0);
}

// A SIGINT finding the session driver busy is lost by design, so it is sent until it is seen.
void interrupt_until_seen(tmux::Pane& p) {
  ASSERT_TRUE(tmux::Pane::wait_until([&] {
    send_signal(p, SIGINT);
    std::this_thread::sleep_for(100ms);
    return p.standard_error().find("Receiver Channel Closed! Exiting....") != std::string::npos;
  }));
}

// After a fault the session has ended but the screen is up: it must still take keys, and
// Ctrl+C must still end the program.
void keys_still_answered_then_ctrl_c(tmux::Pane& p, const std::string& error) {
  ASSERT_TRUE(tmux::Pane::wait_until(
      [&] { return p.standard_error().find("Error in receive: " + error) != std::string::npos; }))
      << p.standard_error();
  p.type_literal("still here");
  EXPECT_TRUE(tmux::Pane::wait_until([&] { return p.screen().find("still here") != std::string::npos; }))
      << p.screen();
  p.press("C-c");
}

std::vector<Way> ways() {
  const auto ctrl_c = [](tmux::Pane& p) { p.press("C-c"); };
  const std::string local = "-host 127.0.0.1 -port PORT";
  return {
      {"CtrlC", Server::Up, Fault::None, local, "", ctrl_c, 0, ""},
      {"CtrlCWhileDialling", Server::Silent, Fault::None, local, "", ctrl_c, 0, ""},
      {"Sigterm", Server::Up, Fault::None, local, "",
       [](tmux::Pane& p) { send_signal(p, SIGTERM); }, 128 + SIGTERM, ""},
      {"Sighup", Server::Up, Fault::None, local, "",
       [](tmux::Pane& p) { send_signal(p, SIGHUP); }, 128 + SIGHUP, ""},
      {"SigintThenCtrlC", Server::Up, Fault::None, local, "",
       [](tmux::Pane& p) {
         interrupt_until_seen(p);
         p.press("C-c");
       },
       0, "Received SIGINT interrupt signal. Closing all pending connections"},
      {"CtrlCAfterTheServerClosed", Server::Faulty, Fault::Close1000, local, "",
       [](tmux::Pane& p) { keys_still_answered_then_ctrl_c(p, "websocket: close 1000 (normal)"); }, 0, ""},
      {"CtrlCAfterTheConnectionDropped", Server::Faulty, Fault::Drop, local, "",
       [](tmux::Pane& p) {
         keys_still_answered_then_ctrl_c(p, "websocket: close 1006 (abnormal closure): unexpected EOF");
       },
       0, ""},
      {"CtrlCAfterTextThatIsNotUtf8", Server::Faulty, Fault::BadText, local, "",
       [](tmux::Pane& p) {
         keys_still_answered_then_ctrl_c(
             p, boost::beast::websocket::make_error_code(boost::beast::websocket::error::bad_frame_payload).message());
       },
       0, ""},
      {"DialFailure", Server::None, Fault::None, local, "", nullptr, 1, "Error connecting to Websocket Server:"},
      {"OptionError", Server::None, Fault::None, "-port 7636x", "", nullptr, 2,
       "invalid value \"7636x\" for flag -port: parse error"},
      {"Help", Server::None, Fault::None, "-h", "", nullptr, 0, "Usage of "},
      {"BadTerm", Server::None, Fault::None, "-port PORT", "TERM=bogus", nullptr, 2, ""},
  };
}

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

using ExitPath = tmux::PaneTest<Way>;

TEST_P(ExitPath, LeavesTheTerminalAsItWas) {
  const Way& w = GetParam();
  std::unique_ptr<peer::PlayedServer> peer;
  // Takes connections into its backlog and never answers: the dial waits.
  std::unique_ptr<peer::Listener> silent;
  int port = peer::free_port();
  if (w.server == Server::Up || w.server == Server::Faulty) {
    peer = std::make_unique<peer::PlayedServer>(
        [fault = w.fault](peer::Server& server, const peer::PlayedServer&) { play(server, fault); });
    port = peer->port();
  } else if (w.server == Server::Silent) {
    silent = std::make_unique<peer::Listener>();
    port = silent->port();
  }
  std::string args = w.args;
  if (const auto at = args.find("PORT"); at != std::string::npos) args.replace(at, 4, std::to_string(port));
  const std::string command = (w.env.empty() ? "" : "env " + w.env + " ") + CLIENT2_BIN + " " + args;

  tmux::Pane pane(command);
  ASSERT_TRUE(pane.started());
  if (w.out) {
    ASSERT_TRUE(tmux::Pane::wait_until([&] { return pane.format("#{alternate_on}") == "1"; }))
        << pane.screen();
    if (peer) {
      ASSERT_TRUE(tmux::Pane::wait_until([&] { return peer->up(); }));
    }
    w.out(pane);
  }
  ASSERT_TRUE(tmux::Pane::wait_until([&] { return pane.exit_status().has_value(); }))
      << pane.screen();

  EXPECT_EQ(*pane.exit_status(), w.status) << pane.standard_error();
  if (!w.stderr_has.empty()) {
    EXPECT_NE(pane.standard_error().find(w.stderr_has), std::string::npos) << pane.standard_error();
  }
  tmux::expect_terminal_as_before(pane);
}

INSTANTIATE_TEST_SUITE_P(Client, ExitPath, testing::ValuesIn(ways()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
