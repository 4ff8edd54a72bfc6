// The small text helpers whose output the user reads: quoting, host checks, close texts.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "net/close_text.hpp"
#include "net/host.hpp"
#include "net/quote.hpp"
#include "net/tunnel.hpp"
#include "support/ws_peer.hpp"

namespace {

TEST(Quote, EscapesWhatCouldReachTheTerminal) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"localhost", R"("localhost")"},
      {"a b", R"("a b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},          // printable UTF-8 stays
      {"\xc2\x9b" "2J", R"("\u009b2J")"},           // C1 control sequence introducer
      {"\xff\xfe", R"("\xff\xfe")"},                // not UTF-8
      {"\xc0\xaf", R"("\xc0\xaf")"},                // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},        // surrogate
      {"\xe2\x82", R"("\xe2\x82")"},                // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(net::quote(c.in), c.out) << c.out;
}

TEST(Host, AcceptsNamesAndAddressesOnly) {
  struct Case {
    std::string host;
    bool valid;
  };
  const Case cases[] = {
      {"localhost", true},
      {"game.example.com", true},
      {"a-b.c_d", true},
      {"example.com.", true},
      {"127.0.0.1", true},
      {"[::1]", true},
      {"[fe80::1:2]", true},
      {"", false},
      {".", false},
      {"a..b", false},
      {".a", false},
      {"a/b", false},
      {"user@host", false},
      {"host?x=1", false},
      {"host#frag", false},
      {"a b", false},
      {"a\tb", false},
      {"host\r\nX-Injected: 1", false},
      {"\x1b[2J", false},
      {"host:80", false},
      {"::1", false},
      {"[::1", false},
      {"[not-v6]", false},
      {"[127.0.0.1]", false},
      {std::string(64, 'a') + ".com", false},
      {std::string(63, 'a') + ".com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(net::is_valid_host(c.host), c.valid) << net::quote(c.host);
}

// What a URL would have to say as "[...]" gets its brackets; nothing else changes, so a host
// that is not one is still refused as it was given.
TEST(Host, BracketsABareIPv6Address) {
  struct Case {
    std::string given, url_host;
  };
  const Case cases[] = {
      {"::1", "[::1]"},
      {"fe80::1%lo", "[fe80::1%lo]"},
      {"2001:db8::7636", "[2001:db8::7636]"},
      {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]"},
      {"[::1]", "[::1]"},
      {"localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
      {"", ""},
      {"host:80", "host:80"},
      {"127.0.0.1:80", "127.0.0.1:80"},
      {"1::2::3", "1::2::3"},
      {"[::1]:80", "[::1]:80"},
      {"::1]", "::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::bracket_ipv6(c.given), c.url_host) << net::quote(c.given);
    if (c.url_host != c.given) {
      EXPECT_TRUE(net::is_valid_host(c.url_host)) << net::quote(c.given);
    }
  }
}

TEST(CloseText, NamesTheCodesOfTheProtocol) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string text;
  };
  const Case cases[] = {
      {1000, "", "websocket: close 1000 (normal)"},
      {1000, "bye", "websocket: close 1000 (normal): bye"},
      {1001, "", "websocket: close 1001 (going away)"},
      {1002, "", "websocket: close 1002 (protocol error)"},
      {1003, "", "websocket: close 1003 (unsupported data)"},
      {1004, "", "websocket: close 1004"},
      {1005, "", "websocket: close 1005 (no status)"},
      {1006, "unexpected EOF", "websocket: close 1006 (abnormal closure): unexpected EOF"},
      {1007, "", "websocket: close 1007 (invalid payload data)"},
      {1008, "", "websocket: close 1008 (policy violation)"},
      {1009, "", "websocket: close 1009 (message too big)"},
      {1010, "", "websocket: close 1010 (mandatory extension missing)"},
      {1011, "", "websocket: close 1011 (internal server error)"},
      {1012, "", "websocket: close 1012"},
      {1015, "", "websocket: close 1015 (TLS handshake error)"},
      {4000, "", "websocket: close 4000"},
      {4000, "game over", "websocket: close 4000: game over"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::close_text(c.code, c.reason), c.text);
  EXPECT_EQ(net::abnormal_closure_text(), "websocket: close 1006 (abnormal closure): unexpected EOF");
}

TEST(Base64, MatchesTheStandardAlphabetAndPadding) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"user:pa:ss", "dXNlcjpwYTpzcw=="},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::base64(c.in), c.out);
    EXPECT_EQ(peer::base64(c.in), c.out);  // the test server's own copy
  }
}

TEST(TestServer, ComputesTheAcceptValueOfTheProtocolsExample) {
  EXPECT_EQ(peer::accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
