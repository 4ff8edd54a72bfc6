// Faults before the connection is up: each is a dial failure, status 1 and the one fatal line,
// whether the game server or a proxy on the way misbehaves.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client2/backend.hpp"
#include "session_hub.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

// One way for a dial to go wrong, as a table row. The script gets the accepted socket and plays
// the far end: the game server when proxy_scheme is empty, otherwise the proxy itself. The reason
// is compared exactly, so a proxied row also pins whether the message carries the "proxy: "
// prefix.
struct BeforeUp {
  const char* name;
  const char* proxy_scheme;  // "" for a direct dial to the scripted server
  std::function<void(int fd)> script;
  std::string reason;  // the fatal line's text after "Error connecting to Websocket Server:"
};

const std::string kBad = "websocket: bad handshake";

// Answers the upgrade with `answer`, then reads until the client goes.
std::function<void(int fd)> replying(peer::Answer answer) {
  // The answer is captured by copy because the script runs long after this call has returned.
  // Draining keeps the socket open, so the client fails on the reply it got and not on a hangup.
  return [answer](int fd) {
    peer::send_all(fd, peer::upgrade_reply(peer::read_header(fd), answer));
    peer::drain(fd);
  };
}

std::vector<BeforeUp> before_up_cases() {
  // Takes the wording from Asio, so the expectation follows the library's text for end of file.
  const std::string eof =
      "proxy: " + boost::asio::error::make_error_code(boost::asio::error::eof).message();
  const std::string tunnel_ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  return {
      {"ClosedDuringTheHandshake", "", [](int fd) { peer::read_header(fd); }, kBad},
      {"ClosedMidReply", "",
       [](int fd) { peer::send_all(fd, peer::upgrade_reply(peer::read_header(fd)).substr(0, 40)); },
       kBad},
      {"Status200", "", replying(peer::Answer::status("HTTP/1.1 200 OK")), kBad},
      {"Status404", "",
       [](int fd) {
         peer::read_header(fd);
         // The body is exactly the 9 bytes announced, so the reply is complete and the status
         // alone makes the handshake bad.
         peer::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
         peer::drain(fd);
       },
       kBad},
      {"WrongAccept", "", replying(peer::Answer::with_accept(peer::Answer::Accept::Wrong)), kBad},
      // Offered nothing, the client cannot read frames framed by an extension's rules.
      {"UnaskedExtension", "",
       replying(peer::Answer::with_headers("Sec-WebSocket-Extensions: permessage-deflate\r\n")), kBad},
      {"UnaskedSubprotocol", "", replying(peer::Answer::with_headers("Sec-WebSocket-Protocol: vesk\r\n")),
       kBad},
      {"NeverAnswers", "",
       [](int fd) {
         // The request is read but gets no reply, so the dial deadline is what ends this case.
         peer::accept_upgrade(fd, peer::Answer::none());
         peer::drain(fd);
       },
       "i/o timeout"},
      {"ConnectProxyClosesTheTunnel", "http", [](int fd) { peer::read_header(fd); }, eof},
      {"ConnectProxyRefusesTheTunnel", "http",
       [](int fd) {
         peer::read_header(fd);
         peer::send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
         peer::drain(fd);
       },
       "proxy: 403 Forbidden"},
      {"ConnectProxyNeverAnswers", "http",
       [](int fd) {
         peer::read_header(fd);
         peer::drain(fd);
       },
       "proxy: i/o timeout"},
      {"TunnelClosesDuringTheHandshake", "http",
       [tunnel_ok](int fd) {
         // The first header is the request for the tunnel, the second the upgrade sent through it.
         // Once the tunnel stands, a hangup is reported as in a direct dial, without the "proxy: "
         // prefix.
         peer::read_header(fd);
         peer::send_all(fd, tunnel_ok);
         peer::read_header(fd);
       },
       kBad},
      {"Socks5ProxyClosesAfterTheGreeting", "socks5", [](int fd) { peer::read_bytes(fd, 3); }, eof},
      {"Socks5ProxyRefusesTheConnection", "socks5",
       [](int fd) {
         peer::read_bytes(fd, 3);
         // The explicit length keeps the zero byte; built from the bare literal, the string would
         // stop after one byte. The same goes for the 10-byte reply below, which would shrink to
         // 2.
         peer::send_all(fd, std::string("\x05\x00", 2));
         peer::read_bytes(fd, 4);
         peer::send_all(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
         peer::drain(fd);
       },
       "socks5: connection refused"},
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the object's bytes.
void PrintTo(const BeforeUp& c, std::ostream* os) { *os << c.name; }

class Dial : public testing::TestWithParam<BeforeUp> {
 protected:
  // Proxy settings inherited from the developer's shell would otherwise redirect the proxied cases
  // or exempt their host.
  void SetUp() override {
    for (const char* v : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) ::unsetenv(v);
  }
  // Clears again so that the HTTP_PROXY set by a proxied case does not reach later tests in this
  // process.
  void TearDown() override { SetUp(); }
};

TEST_P(Dial, FailsWithStatusOneAndTheFatalLine) {
  const BeforeUp& c = GetParam();
  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  auto peer = std::make_unique<peer::RawServer>(c.script);
  // A loopback target never goes through a proxy, so the proxied cases name another host,
  // which only the proxy would ever resolve.
  std::string host = "127.0.0.1";
  std::int64_t port = peer->port();
  if (*c.proxy_scheme) {
    ::setenv("HTTP_PROXY", (std::string(c.proxy_scheme) + "://127.0.0.1:" + std::to_string(peer->port())).c_str(), 1);
    host = "game.example";
    port = 7636;
  }
  SessionTimings timings;
  timings.dial_deadline = 300ms;  // only the cases that never answer wait for it
  hub.start_session(port, timings, host);
  ASSERT_TRUE(hub.wait_returned());
  // The script ends once the client has gone; whatever the client still has to do for that
  // runs meanwhile.
  hub.beside([&] { peer.reset(); });
  const std::optional<Exit>& exit = *hub.returned;
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 1);
  ASSERT_GT(exit->text.size(), 20u);
  EXPECT_EQ(exit->text.substr(20), "Error connecting to Websocket Server:" + c.reason + "\n");
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  EXPECT_FALSE(hub.values.ended.raised());
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Faults, Dial, testing::ValuesIn(before_up_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DialRefused, ThroughAProxyThatIsNotThere) {
  for (const char* v : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) ::unsetenv(v);
  for (const std::string scheme : {"http", "socks5"}) {
    ::setenv("HTTP_PROXY", (scheme + "://127.0.0.1:" + std::to_string(peer::free_port())).c_str(), 1);
    sessiontest::Hub& hub = sessiontest::Hub::make();
    hub.start_session(7636, SessionTimings{}, "game.example");
    ASSERT_TRUE(hub.wait_returned()) << scheme;
    const std::optional<Exit>& exit = *hub.returned;
    ASSERT_TRUE(exit) << scheme;
    EXPECT_EQ(exit->status, 1);
    EXPECT_EQ(exit->text.substr(20),
              "Error connecting to Websocket Server:" +
                  boost::asio::error::make_error_code(boost::asio::error::connection_refused).message() +
                  "\n")
        << scheme;
  }
  ::unsetenv("HTTP_PROXY");
}

}  // namespace
