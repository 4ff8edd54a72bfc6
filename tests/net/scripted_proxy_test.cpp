// The tunnels' bytes and failures, against proxies scripted in the test. The target is never
// on loopback (that never uses a proxy), and never needs to exist: the script plays the proxy
// and then the game server.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "net/ws_client.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;

net::DialConfig proxy_config(std::string proxy) {
  net::DialConfig config;
  config.deadline = 10s;
  config.env = [proxy](const std::string& name) {
    return name == "HTTP_PROXY" ? std::optional<std::string>(proxy) : std::nullopt;
  };
  // Only the proxy's address may be looked up; the target's name goes to the proxy.
  config.resolve = [](const std::string& host, std::uint16_t port, net::Error& err) {
    if (host != "127.0.0.1") err.text = "looked up " + host;
    return std::vector<boost::asio::ip::tcp::endpoint>{
        {boost::asio::ip::make_address("127.0.0.1"), port}};
  };
  return config;
}

std::string read_bytes(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  if (!peer::read_exact(fd, bytes.data(), size)) bytes = "<short>";
  return bytes;
}

// After the tunnel: the game server's part, one message to prove the bytes get through.
void serve_game(int fd, std::string& upgrade) {
  upgrade = peer::accept_upgrade(fd);
  peer::send_all(fd, peer::frame(1, "through"));
  peer::drain(fd);
}

void expect_message_through(net::WsClient& client) {
  std::string message;
  EXPECT_FALSE(client.read(message));
  EXPECT_EQ(message, "through");
  client.close();
}

TEST(HttpConnect, AsksTheProxyForTheTargetAndTalksThroughIt) {
  struct Case {
    std::string proxy_userinfo;
    std::string authorization;  // the header line expected, if any
  };
  const Case cases[] = {
      {"", ""},
      {"ann:s%3Acret@", "Proxy-Authorization: Basic " + peer::base64("ann:s:cret") + "\r\n"},
      {"ann@", "Proxy-Authorization: Basic " + peer::base64("ann:") + "\r\n"},
  };
  for (const auto& c : cases) {
    std::string connect, upgrade;
    {
      peer::RawServer proxy([&](int fd) {
        connect = peer::read_header(fd);
        peer::send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        serve_game(fd, upgrade);
      });
      net::Error err;
      auto client = net::WsClient::dial(
          "game.example", 9000,
          proxy_config("http://" + c.proxy_userinfo + "127.0.0.1:" + std::to_string(proxy.port())),
          err);
      ASSERT_TRUE(client) << err.text;
      expect_message_through(*client);
    }
    EXPECT_EQ(connect, "CONNECT game.example:9000 HTTP/1.1\r\nHost: game.example:9000\r\n" +
                           c.authorization + "\r\n");
    EXPECT_EQ(peer::header_value(upgrade, "Host"), "game.example:9000");
    EXPECT_TRUE(upgrade.starts_with("GET /ws HTTP/1.1\r\n")) << upgrade;
  }
}

TEST(HttpConnect, FailsWithTheProxysReason) {
  struct Case {
    std::string reply;  // then the proxy hangs up
    std::string text;
  };
  const Case cases[] = {
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "proxy: 403 Forbidden"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       "proxy: 407 Proxy Authentication Required"},
      {"HTTP/1.0 502 Bad Gateway\r\n\r\n", "proxy: 502 Bad Gateway"},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", "proxy: 101 Switching Protocols"},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "proxy: malformed reply"},
      {"", "proxy: " + boost::asio::error::make_error_code(boost::asio::error::eof).message()},
  };
  for (const auto& c : cases) {
    peer::RawServer proxy([&](int fd) {
      peer::read_header(fd);
      peer::send_all(fd, c.reply);
    });
    net::Error err;
    EXPECT_FALSE(net::WsClient::dial("game.example", 9000,
                                     proxy_config("127.0.0.1:" + std::to_string(proxy.port())), err));
    EXPECT_EQ(err.text, c.text);
  }
}

TEST(HttpConnect, GivesUpAtTheDeadlineWhenTheProxyNeverAnswers) {
  peer::RawServer proxy([](int fd) { peer::drain(fd); });
  auto config = proxy_config("127.0.0.1:" + std::to_string(proxy.port()));
  config.deadline = 300ms;
  net::Error err;
  EXPECT_FALSE(net::WsClient::dial("game.example", 9000, config, err));
  EXPECT_EQ(err.text, "proxy: i/o timeout");
}

TEST(Socks5, SendsTheHostNameAndTalksThroughIt) {
  struct Case {
    std::string host;
    std::string userinfo;
    std::string greeting;  // what the client offers
    std::string auth;      // its user/password request, if any
    std::string request;
  };
  const std::string port_bytes = "\x23\x28";  // 9000
  const Case cases[] = {
      {"game.example", "", std::string("\x05\x01\x00", 3), "",
       std::string("\x05\x01\x00\x03\x0c", 5) + "game.example" + port_bytes},
      {"game.example", "ann:s3cret@", std::string("\x05\x02\x00\x02", 4),
       std::string("\x01\x03", 2) + "ann" + "\x06" + "s3cret",
       std::string("\x05\x01\x00\x03\x0c", 5) + "game.example" + port_bytes},
      {"10.1.2.3", "", std::string("\x05\x01\x00", 3), "",
       std::string("\x05\x01\x00\x01\x0a\x01\x02\x03", 8) + port_bytes},
      {"[fd00::1]", "", std::string("\x05\x01\x00", 3), "",
       std::string("\x05\x01\x00\x04\xfd", 5) + std::string(14, '\0') + "\x01" + port_bytes},
  };
  for (const auto& c : cases) {
    std::string greeting, auth, request, upgrade;
    {
      peer::RawServer proxy([&](int fd) {
        greeting = read_bytes(fd, c.greeting.size());
        if (c.auth.empty()) {
          peer::send_all(fd, std::string("\x05\x00", 2));
        } else {
          peer::send_all(fd, std::string("\x05\x02", 2));
          auth = read_bytes(fd, c.auth.size());
          peer::send_all(fd, std::string("\x01\x00", 2));
        }
        request = read_bytes(fd, c.request.size());
        // A bound address given as a name, which the client must read past.
        peer::send_all(fd, std::string("\x05\x00\x00\x03\x04", 5) + "bind" + std::string("\x00\x50", 2));
        serve_game(fd, upgrade);
      });
      net::Error err;
      auto client = net::WsClient::dial(
          c.host, 9000,
          proxy_config("socks5://" + c.userinfo + "127.0.0.1:" + std::to_string(proxy.port())), err);
      ASSERT_TRUE(client) << c.host << ": " << err.text;
      expect_message_through(*client);
    }
    EXPECT_EQ(greeting, c.greeting) << c.host;
    EXPECT_EQ(auth, c.auth) << c.host;
    EXPECT_EQ(request, c.request) << c.host;
    EXPECT_EQ(peer::header_value(upgrade, "Host"), c.host + ":9000");
  }
}

TEST(Socks5, FailsWithTheMeaningOfTheReply) {
  struct Case {
    bool auth;
    std::string method;      // the proxy's choice
    std::string auth_reply;  // empty: no authentication step
    std::string reply;       // empty: the proxy hangs up before replying
    std::string text;
  };
  const std::string ok(std::string("\x05\x00", 2));
  const auto refused = [](char code) { return std::string("\x05", 1) + code + std::string("\x00\x01\0\0\0\0\0\0", 8); };
  const Case cases[] = {
      {false, ok, "", refused(1), "socks5: general SOCKS server failure"},
      {false, ok, "", refused(2), "socks5: connection not allowed by ruleset"},
      {false, ok, "", refused(3), "socks5: network unreachable"},
      {false, ok, "", refused(4), "socks5: host unreachable"},
      {false, ok, "", refused(5), "socks5: connection refused"},
      {false, ok, "", refused(6), "socks5: TTL expired"},
      {false, ok, "", refused(7), "socks5: command not supported"},
      {false, ok, "", refused(8), "socks5: address type not supported"},
      {false, ok, "", refused(42), "socks5: unknown reply"},
      {false, std::string("\x05\xff", 2), "", "", "socks5: no acceptable authentication methods"},
      {false, std::string("\x05\x02", 2), "", "", "socks5: no acceptable authentication methods"},
      {true, std::string("\x05\x02", 2), std::string("\x01\x01", 2), "",
       "socks5: username/password authentication failed"},
      {false, std::string("\x04\x00", 2), "", "", "socks5: unexpected protocol version 4"},
  };
  for (const auto& c : cases) {
    peer::RawServer proxy([&](int fd) {
      read_bytes(fd, c.auth ? 4 : 3);
      peer::send_all(fd, c.method);
      if (!c.auth_reply.empty()) {
        read_bytes(fd, 2 + 3 + 1 + 1);
        peer::send_all(fd, c.auth_reply);
      }
      if (c.reply.empty()) return;
      read_bytes(fd, 5 + 12 + 2);
      peer::send_all(fd, c.reply);
    });
    const std::string userinfo = c.auth ? "ann:x@" : "";
    net::Error err;
    EXPECT_FALSE(net::WsClient::dial(
        "game.example", 9000,
        proxy_config("socks5://" + userinfo + "127.0.0.1:" + std::to_string(proxy.port())), err));
    EXPECT_EQ(err.text, c.text);
  }
}

}  // namespace
