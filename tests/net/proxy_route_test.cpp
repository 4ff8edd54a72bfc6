// Which way a dial goes for each host and environment.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "net/proxy.hpp"

namespace {

using Kind = net::ProxyRoute::Kind;
using Env = std::map<std::string, std::string>;

net::EnvLookup lookup_in(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

net::ProxyRoute direct() { return {}; }

net::ProxyRoute via(Kind kind, std::string host, std::uint16_t port, std::string user = "",
                    std::string password = "", bool auth = false) {
  return {kind, std::move(host), port, auth, std::move(user), std::move(password)};
}

TEST(ProxyRoute, FollowsTheEnvironment) {
  struct Case {
    const char* name;
    Env env;
    std::string host;
    std::uint16_t port;
    net::ProxyRoute route;
  };
  const Env http{{"HTTP_PROXY", "http://proxy.lan:3128"}};
  const net::ProxyRoute lan = via(Kind::http_connect, "proxy.lan", 3128);
  const Case cases[] = {
      {"no proxy set", {}, "game.example", 7636, direct()},
      {"upper case", http, "game.example", 7636, lan},
      {"lower case", {{"http_proxy", "http://proxy.lan:3128"}}, "game.example", 7636, lan},
      {"upper case wins", {{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}}, "g", 7636,
       via(Kind::http_connect, "a", 1)},
      {"empty upper is unset", {{"HTTP_PROXY", ""}, {"http_proxy", "http://b:2"}}, "g", 7636,
       via(Kind::http_connect, "b", 2)},
      {"both empty", {{"HTTP_PROXY", ""}, {"http_proxy", ""}}, "g", 7636, direct()},
      {"no scheme is http", {{"HTTP_PROXY", "proxy.lan:3128"}}, "g", 7636, lan},
      {"http default port", {{"HTTP_PROXY", "http://proxy.lan"}}, "g", 7636,
       via(Kind::http_connect, "proxy.lan", 80)},
      {"scheme in capitals", {{"HTTP_PROXY", "HTTP://proxy.lan:3128"}}, "g", 7636, lan},
      {"path ignored", {{"HTTP_PROXY", "http://proxy.lan:3128/"}}, "g", 7636, lan},
      {"socks5", {{"HTTP_PROXY", "socks5://sock.lan:1081"}}, "g", 7636,
       via(Kind::socks5, "sock.lan", 1081)},
      {"socks5 default port", {{"HTTP_PROXY", "socks5://sock.lan"}}, "g", 7636,
       via(Kind::socks5, "sock.lan", 1080)},
      {"user and password", {{"HTTP_PROXY", "http://ann:s%40cret@proxy.lan:3128"}}, "g", 7636,
       via(Kind::http_connect, "proxy.lan", 3128, "ann", "s@cret", true)},
      {"user only", {{"HTTP_PROXY", "socks5://ann@sock.lan:1"}}, "g", 7636,
       via(Kind::socks5, "sock.lan", 1, "ann", "", true)},
      {"IPv6 proxy", {{"HTTP_PROXY", "http://[fd00::1]:8080"}}, "g", 7636,
       via(Kind::http_connect, "fd00::1", 8080)},
      {"localhost", http, "localhost", 7636, direct()},
      {"LocalHost", http, "LocalHost", 7636, direct()},
      {"loopback v4", http, "127.0.0.1", 7636, direct()},
      {"loopback v4 other", http, "127.8.9.10", 7636, direct()},
      {"loopback v6", http, "[::1]", 7636, direct()},
      {"loopback mapped", http, "[::ffff:127.0.0.1]", 7636, direct()},
      {"not loopback", http, "10.0.0.1", 7636, lan},
      {"localhost subdomain is a name", http, "a.localhost", 7636, lan},
      {"no_proxy star", {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "*"}}, "g", 7636, direct()},
      {"lower no_proxy", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "g"}}, "g", 7636, direct()},
      {"empty NO_PROXY is unset", {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", ""}, {"no_proxy", "g"}}, "g",
       7636, direct()},
      {"NO_PROXY wins", {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "x"}, {"no_proxy", "g"}}, "g", 7636,
       via(Kind::http_connect, "p", 1)},
  };
  for (const auto& c : cases) {
    net::Error err;
    EXPECT_EQ(net::choose_route(c.host, c.port, lookup_in(c.env), err), c.route) << c.name;
    EXPECT_FALSE(err) << c.name << ": " << err.text;
  }
}

TEST(ProxyRoute, RefusesProxyValuesItCannotUse) {
  struct Case {
    std::string proxy;
    std::string text;
  };
  const Case cases[] = {
      {"https://proxy.lan:443", R"(proxy: unsupported scheme "https")"},
      {"socks4://proxy.lan", R"(proxy: unsupported scheme "socks4")"},
      {"http://proxy.lan:99999", R"(proxy: invalid port "99999")"},
      {"http://proxy.lan:0", R"(proxy: invalid port "0")"},
      {"http://proxy.lan:x", R"(proxy: invalid port "x")"},
      {"http://", R"(proxy: invalid address "")"},
      {"http://u:p@:80", R"(proxy: invalid address ":80")"},
  };
  for (const auto& c : cases) {
    net::Error err;
    net::choose_route("game.example", 7636, lookup_in({{"HTTP_PROXY", c.proxy}}), err);
    EXPECT_EQ(err.text, c.text) << c.proxy;
  }
}

TEST(NoProxy, MatchesHostsDomainsAddressesAndPorts) {
  struct Case {
    std::string list;
    std::string host;
    std::uint16_t port;
    bool excluded;
  };
  const Case cases[] = {
      {"", "game.example", 7636, false},
      {"*", "anything", 1, true},
      {"game.example", "game.example", 7636, true},
      {"game.example", "GAME.Example", 7636, true},
      {"GAME.EXAMPLE", "game.example", 7636, true},
      {"game.example", "eu.game.example", 7636, true},
      {".game.example", "game.example", 7636, true},
      {".game.example", "eu.game.example", 7636, true},
      {"*.game.example", "eu.game.example", 7636, true},
      {"game.example", "othergame.example", 7636, false},
      {"game.example", "game.example.org", 7636, false},
      {"a, b ,game.example", "game.example", 7636, true},
      {"a,,b", "game.example", 7636, false},
      {"game.example:7636", "game.example", 7636, true},
      {"game.example:7636", "game.example", 7637, false},
      {"10.1.2.3", "10.1.2.3", 7636, true},
      {"10.1.2.3", "10.1.2.4", 7636, false},
      {"10.1.2.3:7636", "10.1.2.3", 7636, true},
      {"10.1.2.3:80", "10.1.2.3", 7636, false},
      {"10.0.0.0/8", "10.200.3.4", 7636, true},
      {"10.0.0.0/8", "11.0.0.1", 7636, false},
      {"10.0.0.0/8", "ten.example", 7636, false},
      {"192.168.1.0/24", "192.168.1.255", 7636, true},
      {"fd00::/8", "[fd12::1]", 7636, true},
      {"fd00::/8", "[fe80::1]", 7636, false},
      {"fd00::1", "[fd00::1]", 7636, true},
      {"[fd00::1]:7636", "[fd00::1]", 7636, true},
      {"[fd00::1]:80", "[fd00::1]", 7636, false},
      {"10.0.0.0/8", "[fd00::1]", 7636, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(net::no_proxy_matches(c.list, c.host, c.port), c.excluded)
        << '"' << c.list << "\" vs " << c.host << ':' << c.port;
}

}  // namespace
