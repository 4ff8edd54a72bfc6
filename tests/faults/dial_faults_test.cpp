// Faults before the connection is up: each is a dial failure, status 1 and the one fatal line,
// whether the game server or a proxy on the way misbehaves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "client2/backend.hpp"
#include "session_hub.hpp"
#include "raw_server.hpp"

using namespace std::chrono_literals;

namespace {

// Bytes up to and including the first empty line, or whatever came before the peer stopped.
std::string read_head(int fd) {
  std::string got;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (got.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 10'000) > 0 && ::read(fd, &c, 1) == 1)
    got += c;
  return got;
}

std::string read_n(int fd, std::size_t n) {
  std::string got;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (got.size() < n && ::poll(&p, 1, 10'000) > 0 && ::read(fd, &c, 1) == 1) got += c;
  return got;
}

void send_all(int fd, const std::string& bytes) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Waits until the client hangs up (or the guard passes).
void wait_hang_up(int fd) {
  char c[256];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10'000) > 0 && ::read(fd, c, sizeof c) > 0) {
  }
}

// Accepts one connection on loopback and plays a script on it, on a thread of its own.
class Scripted {
 public:
  explicit Scripted(std::function<void(int fd)> script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      script(fd);
      ::close(fd);
    });
  }
  ~Scripted() {
    thread_.join();
    ::close(listen_);
  }
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A port with nothing listening on it.
int closed_port() {
  rawws::Server gone;
  return gone.port();
}

std::string upgrade_reply(const std::string& request, const std::string& status, bool right_accept) {
  const auto at = request.find("Sec-WebSocket-Key: ");
  const std::string key =
      at == std::string::npos ? "" : request.substr(at + 19, request.find("\r\n", at) - at - 19);
  return status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         (right_accept ? rawws::accept_value(key) : rawws::accept_value(key + "x")) +
         // Any other status than 101 has a body, which would otherwise last until the end.
         (status.find(" 101 ") == std::string::npos ? "\r\nContent-Length: 0" : "") + "\r\n\r\n";
}

struct BeforeUp {
  const char* name;
  const char* proxy_scheme;  // "" for a direct dial to the scripted server
  std::function<void(int fd)> script;
  std::string reason;  // the fatal line's text after "Error connecting to Websocket Server:"
};

const std::string kBad = "websocket: bad handshake";

std::vector<BeforeUp> before_up_cases() {
  const std::string eof =
      "proxy: " + boost::asio::error::make_error_code(boost::asio::error::eof).message();
  const std::string tunnel_ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  return {
      {"ClosedDuringTheHandshake", "", [](int fd) { read_head(fd); }, kBad},
      {"ClosedMidReply", "",
       [](int fd) { send_all(fd, upgrade_reply(read_head(fd), "HTTP/1.1 101 Switching Protocols", true).substr(0, 40)); },
       kBad},
      {"Status200", "",
       [](int fd) {
         send_all(fd, upgrade_reply(read_head(fd), "HTTP/1.1 200 OK", true));
         wait_hang_up(fd);
       },
       kBad},
      {"Status404", "",
       [](int fd) {
         read_head(fd);
         send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
         wait_hang_up(fd);
       },
       kBad},
      {"WrongAccept", "",
       [](int fd) {
         send_all(fd, upgrade_reply(read_head(fd), "HTTP/1.1 101 Switching Protocols", false));
         wait_hang_up(fd);
       },
       kBad},
      // Offered nothing, the client cannot read frames framed by an extension's rules.
      {"UnaskedExtension", "",
       [](int fd) {
         std::string reply = upgrade_reply(read_head(fd), "HTTP/1.1 101 Switching Protocols", true);
         send_all(fd, reply.insert(reply.size() - 2, "Sec-WebSocket-Extensions: permessage-deflate\r\n"));
         wait_hang_up(fd);
       },
       kBad},
      {"UnaskedSubprotocol", "",
       [](int fd) {
         std::string reply = upgrade_reply(read_head(fd), "HTTP/1.1 101 Switching Protocols", true);
         send_all(fd, reply.insert(reply.size() - 2, "Sec-WebSocket-Protocol: vesk\r\n"));
         wait_hang_up(fd);
       },
       kBad},
      {"NeverAnswers", "",
       [](int fd) {
         read_head(fd);
         wait_hang_up(fd);
       },
       "i/o timeout"},
      {"ConnectProxyClosesTheTunnel", "http", [](int fd) { read_head(fd); }, eof},
      {"ConnectProxyRefusesTheTunnel", "http",
       [](int fd) {
         read_head(fd);
         send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
         wait_hang_up(fd);
       },
       "proxy: 403 Forbidden"},
      {"ConnectProxyNeverAnswers", "http",
       [](int fd) {
         read_head(fd);
         wait_hang_up(fd);
       },
       "proxy: i/o timeout"},
      {"TunnelClosesDuringTheHandshake", "http",
       [tunnel_ok](int fd) {
         read_head(fd);
         send_all(fd, tunnel_ok);
         read_head(fd);
       },
       kBad},
      {"Socks5ProxyClosesAfterTheGreeting", "socks5", [](int fd) { read_n(fd, 3); }, eof},
      {"Socks5ProxyRefusesTheConnection", "socks5",
       [](int fd) {
         read_n(fd, 3);
         send_all(fd, std::string("\x05\x00", 2));
         read_n(fd, 4);
         send_all(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
         wait_hang_up(fd);
       },
       "socks5: connection refused"},
  };
}

void PrintTo(const BeforeUp& c, std::ostream* os) { *os << c.name; }

class Dial : public testing::TestWithParam<BeforeUp> {
 protected:
  void SetUp() override {
    for (const char* v : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) ::unsetenv(v);
  }
  void TearDown() override { SetUp(); }
};

TEST_P(Dial, FailsWithStatusOneAndTheFatalLine) {
  const BeforeUp& c = GetParam();
  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  std::optional<Exit> exit;
  {
    Scripted peer(c.script);
    // A loopback target never goes through a proxy, so the proxied cases name another host,
    // which only the proxy would ever resolve.
    std::string host = "127.0.0.1";
    std::int64_t port = peer.port();
    if (*c.proxy_scheme) {
      ::setenv("HTTP_PROXY", (std::string(c.proxy_scheme) + "://127.0.0.1:" + std::to_string(peer.port())).c_str(), 1);
      host = "game.example";
      port = 7636;
    }
    SessionTimings timings;
    timings.dial_deadline = 300ms;  // only the cases that never answer wait for it
    exit = run_session(hub.container, hub.values, host, port, timings);
  }
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 1);
  ASSERT_GT(exit->text.size(), 20u);
  EXPECT_EQ(exit->text.substr(20), "Error connecting to Websocket Server:" + c.reason + "\n");
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  EXPECT_FALSE(hub.values.ended.raised());
}

INSTANTIATE_TEST_SUITE_P(Faults, Dial, testing::ValuesIn(before_up_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DialRefused, ThroughAProxyThatIsNotThere) {
  for (const char* v : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) ::unsetenv(v);
  for (const std::string scheme : {"http", "socks5"}) {
    ::setenv("HTTP_PROXY", (scheme + "://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
    sessiontest::Hub& hub = sessiontest::Hub::make();
    const auto exit = run_session(hub.container, hub.values, "game.example", 7636, SessionTimings{});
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
