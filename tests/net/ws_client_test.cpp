// The client against a scripted server that reads and writes raw bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/error.hpp>
#include <gtest/gtest.h>

#include "net/ws_client.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace websocket = boost::beast::websocket;

// Proxies named in the environment the tests run in must not change what they see.
net::DialConfig test_config() {
  net::DialConfig config;
  // Long enough that a loaded machine does not trip it, short enough that a hung dial ends the
  // test. Tests about the deadline itself set their own value on a copy of this config.
  config.deadline = 10s;
  config.env = [](const std::string&) { return std::optional<std::string>(); };
  return config;
}

// A null result means the dial failed, and err then holds the reason. The default config is built
// afresh on each call, so a test that changes its own copy affects no other dial.
std::unique_ptr<net::WsClient> dial_port(std::uint16_t port, net::Error& err,
                                         const net::DialConfig& config = test_config()) {
  return net::WsClient::dial("127.0.0.1", port, config, err);
}

// Each letter depends on its position, so a lost, repeated or swapped chunk changes the text and
// not just its length. The period of 26 does not divide 4096: the second 4096-byte chunk starts at
// 4096 % 26 = 14, the letter 'o', and so differs from the first.
std::string pattern(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// Reads a whole message from the client, answering nothing; pongs are skipped.
std::optional<std::string> read_message(int fd, std::vector<peer::Frame>* frames = nullptr) {
  std::string message;
  while (auto f = peer::read_frame(fd)) {
    if (f->opcode == 0xA) continue;
    if (frames) frames->push_back(*f);
    message += f->payload;
    if (f->fin) return message;
  }
  return std::nullopt;
}

// True only when the shell could be started and the command exited with 0; a failed start and a
// nonzero exit look the same to the caller.
bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Handshake, SendsExactlyTheseHeaderLinesInThisOrder) {
  std::string request;
  std::string after;
  std::uint16_t port = 0;
  {
    // The handler runs alongside the test body and fills the outer strings through references. The
    // inner block ends the lives of client and server before those strings are examined. The same
    // shape recurs wherever a test inspects what its server received.
    peer::RawServer server([&](int fd) {
      request = peer::accept_upgrade(fd);
      after = peer::drain(fd);
    });
    port = server.port();
    net::Error err;
    auto client = dial_port(port, err);
    ASSERT_TRUE(client) << err.text;
    client->close();
  }
  // The key differs from dial to dial, so it is taken from the request itself and put back into
  // the expected text. Its form is checked separately below.
  const std::string key = peer::header_value(request, "Sec-WebSocket-Key");
  EXPECT_EQ(request, "GET /ws HTTP/1.1\r\n"
                     "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
                     "User-Agent: " BOOST_BEAST_VERSION_STRING "\r\n"
                     "Connection: Upgrade\r\n"
                     "Sec-WebSocket-Key: " + key + "\r\n"
                     "Sec-WebSocket-Version: 13\r\n"
                     "Upgrade: websocket\r\n"
                     "\r\n");
  // Base64 turns 16 bytes into 24 characters: five groups of three bytes give 20, and the one byte
  // left over gives two more plus the padding "==".
  EXPECT_EQ(key.size(), 24u);
  EXPECT_TRUE(key.ends_with("==")) << key;  // 16 bytes
  EXPECT_EQ(after, "") << "closing must not send a close frame";
}

// Each case gets its own server and one dial. The accepted cases vary what the protocol leaves
// free, such as letter case, reason phrase and extra connection tokens. Every refusal must give
// the same error text, whether the reply is wrong, is not HTTP or breaks off.
TEST(Handshake, AcceptsOnlyAProperUpgrade) {
  struct Case {
    const char* name;
    std::string reply;  // "{accept}" stands for the correct accept value
    bool accepted;
  };
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string accept = "Sec-WebSocket-Accept: {accept}\r\n";
  const Case cases[] = {
      {"proper", "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept + "\r\n", true},
      {"any letter case",
       "HTTP/1.1 101 OK\r\nUpgrade: WebSocket\r\nConnection: UPGRADE\r\n" + accept + "\r\n", true},
      {"connection token list",
       "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n" + accept +
           "\r\n",
       true},
      {"status 200", "HTTP/1.1 200 OK\r\n" + upgrade + accept + "Content-Length: 0\r\n\r\n", false},
      {"status 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false},
      {"wrong accept",
       "HTTP/1.1 101 OK\r\n" + upgrade + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       false},
      {"no accept", "HTTP/1.1 101 OK\r\n" + upgrade + "\r\n", false},
      {"unasked extension",
       "HTTP/1.1 101 OK\r\n" + upgrade + accept + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
       false},
      {"unasked extension, empty",
       "HTTP/1.1 101 OK\r\n" + upgrade + accept + "Sec-WebSocket-Extensions:\r\n\r\n", false},
      {"unasked subprotocol",
       "HTTP/1.1 101 OK\r\n" + upgrade + accept + "Sec-WebSocket-Protocol: chat\r\n\r\n", false},
      {"no upgrade", "HTTP/1.1 101 OK\r\nConnection: Upgrade\r\n" + accept + "\r\n", false},
      {"other upgrade", "HTTP/1.1 101 OK\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n" + accept + "\r\n",
       false},
      {"no connection", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n" + accept + "\r\n", false},
      {"HTTP/1.0", "HTTP/1.0 101 OK\r\n" + upgrade + accept + "\r\n", false},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false},
      {"closed before the reply", "", false},
      {"closed mid-reply", "HTTP/1.1 101 Swit", false},
  };
  for (const auto& c : cases) {
    peer::RawServer server([&](int fd) {
      const std::string request = peer::read_header(fd);
      std::string reply = c.reply;
      // The accept value depends on the key the client has just sent, so it can only be filled in
      // after the request is read. The placeholder is 8 characters long, braces included. Replies
      // without it are sent unchanged.
      if (const auto at = reply.find("{accept}"); at != std::string::npos)
        reply.replace(at, 8, peer::accept_value(peer::header_value(request, "Sec-WebSocket-Key")));
      peer::send_all(fd, reply);
      // For a refused case the handler returns at once, which ends the connection. The cut-off
      // replies need this: the client must see the end of the stream rather than wait for more
      // bytes until its deadline.
      if (c.accepted) peer::drain(fd);
    });
    net::Error err;
    auto client = dial_port(server.port(), err);
    if (c.accepted) {
      EXPECT_TRUE(client) << c.name << ": " << err.text;
      if (client) client->close();
    } else {
      EXPECT_FALSE(client) << c.name;
      EXPECT_EQ(err.text, "websocket: bad handshake") << c.name;
    }
  }
}

TEST(Dial, GivesUpAtTheDeadlineWhenTheServerNeverAnswers) {
  // The connection is accepted and the request is read, so the time runs out while the client
  // waits for the reply and not while it connects.
  peer::RawServer server([](int fd) {
    peer::read_header(fd);
    peer::drain(fd);  // until the client gives up
  });
  auto config = test_config();
  config.deadline = 300ms;
  net::Error err;
  EXPECT_FALSE(dial_port(server.port(), err, config));
  EXPECT_EQ(err.text, "i/o timeout");
}

TEST(Dial, RefusesHostsThatAreNotHosts) {
  struct Case {
    std::string host;
    std::string text;
  };
  // The hosts hold real control bytes, while the expected texts are raw strings holding backslash
  // sequences, so the message must quote the host in escaped, printable form. A line break in a
  // host would otherwise split the Host header in two. A port inside the host is refused too,
  // since the port is a separate argument.
  const Case cases[] = {
      {"", R"(invalid host "")"},
      {"evil/ws?x=", R"(invalid host "evil/ws?x=")"},
      {"user@game.example", R"(invalid host "user@game.example")"},
      {"game.example#x", R"(invalid host "game.example#x")"},
      {"game example", R"(invalid host "game example")"},
      {"game\r\nX-Evil: 1", R"(invalid host "game\r\nX-Evil: 1")"},
      {"\x1b]0;title\a", R"(invalid host "\x1b]0;title\a")"},
      {"127.0.0.1:80", R"(invalid host "127.0.0.1:80")"},
      {"1::2::3", R"(invalid host "1::2::3")"},
      {"[::1]:80", R"(invalid host "[::1]:80")"},
  };
  for (const auto& c : cases) {
    net::Error err;
    // The port is a valid one, so the refusal can only come from the host.
    EXPECT_FALSE(net::WsClient::dial(c.host, 7636, test_config(), err));
    EXPECT_EQ(err.text, c.text);
  }
}

// A bare IPv6 address is dialled as if bracketed, and the request names it so.
TEST(Dial, TakesABareIPv6AddressAsIfBracketed) {
  // The first two spellings lead to the same Host value, while "0:0::1" keeps its own spelling
  // inside the brackets. The address is therefore not rewritten into its shortest form on its way
  // into the request.
  for (const std::string host : {"::1", "[::1]", "0:0::1"}) {
    std::string request;
    std::uint16_t port = 0;
    {
      peer::RawServer server(
          [&](int fd) {
            request = peer::accept_upgrade(fd);
            peer::drain(fd);
          },
          "::1");
      // A machine without IPv6 cannot bind the server to ::1, which says nothing about the client,
      // so the test is skipped instead of failed.
      if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
      port = server.port();
      net::Error err;
      auto client = net::WsClient::dial(host, port, test_config(), err);
      ASSERT_TRUE(client) << host << ": " << err.text;
      client->close();
    }
    EXPECT_EQ(peer::header_value(request, "Host"),
              (host == "0:0::1" ? "[0:0::1]:" : "[::1]:") + std::to_string(port));
  }
  // A zone is kept: the address is taken, whatever the network then says.
  net::Error err;
  // The port is a free one, so the dial is expected to fail. What matters is the kind of failure:
  // anything but the host being rejected as malformed.
  EXPECT_FALSE(net::WsClient::dial("fe80::1%lo", peer::free_port(), test_config(), err));
  EXPECT_EQ(err.text.find("invalid host"), std::string::npos) << err.text;
}

TEST(Dial, RefusesPortsOutsideTheRangeInsteadOfWrapping) {
  struct Case {
    std::int64_t port;
    std::string text;
  };
  // Cut down to 16 bits, several of these would become usable ports: 73172 would turn into 7636,
  // 70000 into 4464 and -1 into 65535. The message must show the number as it was passed in, up to
  // both ends of the 64-bit range, so the check has to come before any narrowing.
  const Case cases[] = {
      {65536, "invalid port 65536"},
      {70000, "invalid port 70000"},
      {65536 + 7636, "invalid port 73172"},
      {-1, "invalid port -1"},
      {INT64_MAX, "invalid port 9223372036854775807"},
      {INT64_MIN, "invalid port -9223372036854775808"},
  };
  for (const auto& c : cases) {
    net::Error err;
    EXPECT_FALSE(net::WsClient::dial("127.0.0.1", c.port, test_config(), err));
    EXPECT_EQ(err.text, c.text);
  }
}

TEST(Dial, ReportsARefusedConnection) {
  net::Error err;
  EXPECT_FALSE(dial_port(peer::free_port(), err));
  // The expected text comes from the library, so the test does not depend on how the platform
  // words the error.
  EXPECT_EQ(err.text, boost::asio::error::make_error_code(boost::asio::error::connection_refused).message());
}

TEST(Dial, TriesEachResolvedAddressInTurn) {
  std::string request;
  std::uint16_t port = 0;
  {
    peer::RawServer server(
        [&](int fd) {
          request = peer::accept_upgrade(fd);
          peer::drain(fd);
        },
        "::1");
    if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
    port = server.port();
    auto config = test_config();
    const auto closed = peer::free_port();
    // Stands in for name lookup and gives two endpoints in a fixed order. The first has a port
    // with no listener and is refused, so the dial succeeds only by going on to the second, where
    // the server listens.
    config.resolve = [closed](const std::string&, std::uint16_t p, net::Error&) {
      namespace ip = boost::asio::ip;
      return std::vector<ip::tcp::endpoint>{{ip::make_address("127.0.0.1"), closed},
                                            {ip::make_address("::1"), p}};
    };
    net::Error err;
    auto client = net::WsClient::dial("game.test", port, config, err);
    ASSERT_TRUE(client) << err.text;
    client->close();
  }
  // The request names the host as it was dialled, not the address that finally answered.
  EXPECT_EQ(peer::header_value(request, "Host"), "game.test:" + std::to_string(port));
}

// A failed lookup sets ec and yields no entries, so it counts as not having both. The service "1"
// is there only because resolve needs one; the port is not looked at.
bool localhost_has_both_addresses() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  bool v4 = false, v6 = false;
  for (const auto& entry : resolver.resolve("localhost", "1", ec)) {
    v4 = v4 || entry.endpoint().address().is_v4();
    v6 = v6 || entry.endpoint().address().is_v6();
  }
  return v4 && v6;
}

// Where the machine's hosts file gives localhost one address only, the test runs itself again
// in a mount namespace whose hosts file gives both.
TEST(Dial, ReachesAServerBoundToEitherLocalhostAddress) {
  if (!localhost_has_both_addresses()) {
    // The variable has two uses: its presence marks the run inside the namespace, and its value is
    // the file that run creates on success. If the addresses are still not both there in the inner
    // run, failing here stops the test from starting itself again without end.
    if (std::getenv("VESK_NET_HOSTS_DONE")) GTEST_FAIL() << "the hosts file did not take";
    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
    // characters.
    char hosts[] = "/tmp/vesk-net-hosts-XXXXXX";
    const int fd = mkstemp(hosts);
    if (fd < 0) GTEST_SKIP() << "no temporary file";
    const std::string lines = "127.0.0.1 localhost\n::1 localhost\n";
    const bool written = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    // The link is resolved here because inside the new shell /proc/self/exe would name the shell.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string done = std::string(hosts) + ".done";
    // The path after the quoted script becomes $0 of the inner shell, which then replaces itself
    // with this test program, filtered to this one test. The bind mount happens inside the new
    // mount namespace and goes away with it, so the machine's own hosts file stays as it was.
    const std::string command = "VESK_NET_HOSTS_DONE=" + done + " unshare -m sh -c 'mount --bind " +
                                hosts + " /etc/hosts && exec \"$0\" --gtest_filter=" +
                                testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                                "." + testing::UnitTest::GetInstance()->current_test_info()->name() +
                                "' " + self + " >/dev/null 2>&1";
    const int status = written ? std::system(command.c_str()) : -1;
    unlink(hosts);
    // An exit status of 0 is not enough, since a skipped test also gives it. The file is written
    // only at the very end of the test, so its existence proves that both dials were made.
    // Removing it checks and cleans up in one step.
    const bool ran = unlink(done.c_str()) == 0;
    // A nonzero status may mean a failed test or a system that does not permit mount namespaces.
    // Trying a bare unshare tells the two apart, and only the second is a reason to skip.
    if (status != 0 && !run_quietly("unshare -m true")) GTEST_SKIP() << "no mount namespaces";
    EXPECT_EQ(status, 0) << "failed in a namespace with both addresses for localhost";
    EXPECT_TRUE(ran) << "did not run in the namespace";
    return;
  }
  // The server listens on one address at a time while the client dials the name. In one of the two
  // rounds the address tried first has no listener, so the client has to move on to the other,
  // whichever order the lookup gives.
  for (const char* address : {"::1", "127.0.0.1"}) {
    peer::RawServer server([](int fd) {
      peer::accept_upgrade(fd);
      peer::drain(fd);
    }, address);
    ASSERT_TRUE(server.ok()) << address;
    net::Error err;
    auto client = net::WsClient::dial("localhost", server.port(), test_config(), err);
    ASSERT_TRUE(client) << address << ": " << err.text;
    client->close();
  }
  // The variable is set in the inner run only. A failed assertion in the loop returns before this
  // line, so the file appears only after both addresses were reached.
  if (const char* done = std::getenv("VESK_NET_HOSTS_DONE")) std::ofstream{done} << "ran\n";
}

TEST(Write, SendsMaskedFramesOfAtMost4096Bytes) {
  // The sizes sit on the edges: nothing at all, the last length that fits the short header (125)
  // and the first that does not (126), one full frame, and one byte more than that.
  const std::size_t sizes[] = {0, 1, 125, 126, 4096, 4097, 10'000, 70'000};
  std::vector<std::vector<peer::Frame>> frames(std::size(sizes));
  std::vector<std::string> received(std::size(sizes));
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      for (std::size_t i = 0; i < std::size(sizes); ++i)
        received[i] = read_message(fd, &frames[i]).value_or("<lost>");
      peer::drain(fd);
    });
    net::Error err;
    auto client = dial_port(server.port(), err);
    ASSERT_TRUE(client) << err.text;
    for (auto size : sizes) ASSERT_FALSE(client->write_text(pattern(size))) << size;
    client->close();
  }
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(received[i], pattern(sizes[i])) << sizes[i];
    // Rounds up to whole frames: 4096 gives 1, 4097 gives 2, 10000 gives 3 and 70000 gives 18. For
    // size 0 the division gives 0, yet an empty message still takes one frame, hence the minimum
    // of 1.
    EXPECT_EQ(frames[i].size(), std::max<std::size_t>(1, (sizes[i] + 4095) / 4096)) << sizes[i];
    for (std::size_t j = 0; j < frames[i].size(); ++j) {
      const auto& f = frames[i][j];
      EXPECT_TRUE(f.masked);
      EXPECT_LE(f.payload.size(), 4096u);
      // Only the first frame carries the text opcode 1. Those after it are continuations with
      // opcode 0, and the final bit is set on the last one alone.
      EXPECT_EQ(f.opcode, j == 0 ? 1 : 0) << sizes[i] << " frame " << j;
      EXPECT_EQ(f.fin, j + 1 == frames[i].size()) << sizes[i] << " frame " << j;
    }
  }
}

TEST(Read, ReturnsTextAndBinaryMessages) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The lengths 300 and 70000 are chosen for the wider length fields of the frame header: up to
  // 125 fits in the short form, up to 65535 in 16 bits, and anything more needs 64. The binary
  // case passes its length explicitly because its first byte is a NUL.
  const Case cases[] = {
      {"text", peer::frame(1, "hello"), "hello"},
      {"empty text", peer::frame(1, ""), ""},
      {"binary", peer::frame(2, std::string("\x00\xff\xfe", 3)), std::string("\x00\xff\xfe", 3)},
      {"fragmented", peer::frame(1, "hel", false) + peer::frame(0, "lo"), "hello"},
      {"ping between fragments",
       peer::frame(1, "hel", false) + peer::frame(9, "p") + peer::frame(0, "lo"), "hello"},
      {"16-bit length", peer::frame(1, pattern(300)), pattern(300)},
      {"64-bit length", peer::frame(2, pattern(70'000)), pattern(70'000)},
      {"UTF-8 text", peer::frame(1, "caf\xc3\xa9"), "caf\xc3\xa9"},
  };
  peer::RawServer server([&](int fd) {
    peer::accept_upgrade(fd);
    // All messages are sent back to back before the client has to read any, so one read must stop
    // at the end of its message and leave the following bytes for the next.
    for (const auto& c : cases) peer::send_all(fd, c.bytes);
    peer::drain(fd);
  });
  net::Error err;
  auto client = dial_port(server.port(), err);
  ASSERT_TRUE(client) << err.text;
  for (const auto& c : cases) {
    // The old content must be replaced, not appended to. The empty message shows this best, since
    // it has to leave an empty string behind.
    std::string message = "stale";
    EXPECT_FALSE(client->read(message)) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
  client->close();
}

TEST(Read, AnswersAPingWithAPongOfTheSamePayload) {
  std::optional<peer::Frame> pong;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      peer::send_all(fd, peer::frame(9, "are you there?"));
      // The server waits for the pong before it sends the text, so the client must answer while
      // its read is still waiting for a message. A pong put off until the read returns would leave
      // both sides waiting.
      pong = peer::read_frame(fd);
      peer::send_all(fd, peer::frame(1, "after"));
      peer::drain(fd);
    });
    net::Error err;
    auto client = dial_port(server.port(), err);
    ASSERT_TRUE(client) << err.text;
    std::string message;
    EXPECT_FALSE(client->read(message));
    EXPECT_EQ(message, "after");
    client->close();
  }
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xA);
  EXPECT_TRUE(pong->masked);
  EXPECT_EQ(pong->payload, "are you there?");
}

TEST(Read, FailsOnACloseAndAnswersWithTheSameCode) {
  struct Case {
    std::string payload;
    std::string text;
    std::uint16_t echoed;
  };
  // The expected text is the code, then its name in parentheses if it has one, then a colon and
  // the reason if one was sent. Code 4000 has no name, so it stands bare.
  const Case cases[] = {
      {peer::close_payload(1000), "websocket: close 1000 (normal)", 1000},
      {peer::close_payload(1000, "done"), "websocket: close 1000 (normal): done", 1000},
      {peer::close_payload(1001), "websocket: close 1001 (going away)", 1001},
      {peer::close_payload(1011, "oops"), "websocket: close 1011 (internal server error): oops", 1011},
      {peer::close_payload(4000), "websocket: close 4000", 4000},
      {peer::close_payload(4000, "bye"), "websocket: close 4000: bye", 4000},
      // Nothing to echo: the library answers a close without a code with 1000.
      {"", "websocket: close 1005 (no status)", 1000},
  };
  for (const auto& c : cases) {
    std::optional<peer::Frame> echo;
    {
      peer::RawServer server([&](int fd) {
        peer::accept_upgrade(fd);
        peer::send_all(fd, peer::frame(1, "last words"));
        peer::send_all(fd, peer::frame(8, c.payload));
        echo = peer::read_frame(fd);
      });
      net::Error err;
      auto client = dial_port(server.port(), err);
      ASSERT_TRUE(client) << err.text;
      std::string message;
      // The message sent ahead of the close must still be delivered; the close shows up only in
      // the next read.
      EXPECT_FALSE(client->read(message));
      EXPECT_EQ(message, "last words");
      EXPECT_EQ(client->read(message).text, c.text);
      EXPECT_EQ(client->read(message).text, c.text) << "a failed read fails again the same way";
    }
    ASSERT_TRUE(echo) << c.text;
    EXPECT_EQ(echo->opcode, 8);
    EXPECT_TRUE(echo->masked);
    EXPECT_EQ(echo->payload, peer::close_payload(c.echoed)) << "same code, no reason";
  }
}

TEST(Read, FailsAfterTheCloseWaitWhenTheServerKeepsTheConnectionOpen) {
  std::atomic<bool> client_done{false};
  peer::RawServer server([&](int fd) {
    peer::accept_upgrade(fd);
    peer::send_all(fd, peer::frame(8, peer::close_payload(1000)));
    peer::read_frame(fd);  // the echoed close; the connection then stays open
    // Holds the connection open until the client is done, but for no more than about 10 seconds
    // (500 times 20 ms), so a failed assertion in the test body cannot hang the server.
    for (int i = 0; i < 500 && !client_done; ++i) std::this_thread::sleep_for(20ms);
  });
  net::DialConfig config = test_config();
  config.close_wait = 200ms;
  net::Error err;
  auto client = dial_port(server.port(), err, config);
  ASSERT_TRUE(client) << err.text;
  std::string message;
  EXPECT_EQ(client->read(message).text, "websocket: close 1000 (normal)");
  client_done = true;
}

TEST(Read, FailsWhenTheConnectionEndsWithoutAClose) {
  struct Case {
    const char* name;
    std::string bytes;  // sent before the connection ends
    bool reset;
    std::string text;
  };
  const std::string eof = "websocket: close 1006 (abnormal closure): unexpected EOF";
  const std::string reset =
      boost::asio::error::make_error_code(boost::asio::error::connection_reset).message();
  // The cuts fall at different depths of a frame. Four bytes of the "hello" frame are its two
  // header bytes and "he". In the case before it, the single byte opens a text frame whose length
  // never comes. An orderly end gives the same 1006 text at every depth, while a reset keeps the
  // system's own error.
  const Case cases[] = {
      {"at a frame boundary", "", false, eof},
      {"mid-header", "\x81", false, eof},
      {"mid-payload", peer::frame(1, "hello").substr(0, 4), false, eof},
      {"mid-message", peer::frame(1, "hel", false), false, eof},
      {"reset", "", true, reset},
  };
  for (const auto& c : cases) {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      peer::send_all(fd, c.bytes);
      if (c.reset) peer::reset(fd);
    });
    net::Error err;
    auto client = dial_port(server.port(), err);
    ASSERT_TRUE(client) << err.text;
    std::string message;
    EXPECT_EQ(client->read(message).text, c.text) << c.name;
    // The second read repeats the first one's reason, so a caller that reads again still learns
    // how the connection ended.
    EXPECT_EQ(client->read(message).text, c.text) << c.name;
  }
}

TEST(Read, FailsAndClosesOnInvalidTextOrAnOversizedMessage) {
  struct Case {
    const char* name;
    std::size_t max;
    std::string bytes;
    std::string text;  // empty: the message is read
    std::uint16_t close_code;
  };
  const std::string bad_utf8 = "ok\xff\xfe";
  const auto library_text = [](websocket::error e) { return make_error_code(e).message(); };
  // The same bytes pass as binary, because only text has to be valid UTF-8. The cap is inclusive,
  // so 1024 bytes pass and 1025 fail. It applies to the joined message: two fragments of 1000 each
  // stay below it, but their sum of 2000 does not.
  const Case cases[] = {
      {"invalid UTF-8 text", 1024, peer::frame(1, bad_utf8), library_text(websocket::error::bad_frame_payload), 1007},
      {"the same bytes as binary", 1024, peer::frame(2, bad_utf8), "", 0},
      {"at the cap", 1024, peer::frame(2, pattern(1024)), "", 0},
      {"over the cap", 1024, peer::frame(2, pattern(1025)), library_text(websocket::error::message_too_big), 1009},
      {"over the cap in fragments", 1024,
       peer::frame(1, pattern(1000), false) + peer::frame(0, pattern(1000)),
       library_text(websocket::error::message_too_big), 1009},
  };
  for (const auto& c : cases) {
    std::optional<peer::Frame> reply;
    {
      peer::RawServer server([&](int fd) {
        peer::accept_upgrade(fd);
        peer::send_all(fd, c.bytes);
        // A close code of 0 marks the cases in which the message is read and no close frame is
        // expected, so the server then waits for the client to hang up.
        if (c.close_code) reply = peer::read_frame(fd);
        else peer::drain(fd);
      });
      auto config = test_config();
      config.read_message_max = c.max;
      net::Error err;
      auto client = dial_port(server.port(), err, config);
      ASSERT_TRUE(client) << err.text;
      std::string message;
      EXPECT_EQ(client->read(message).text, c.text) << c.name;
      client->close();
    }
    if (c.close_code) {
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->opcode, 8) << c.name;
      EXPECT_EQ(peer::close_code(reply->payload), c.close_code) << c.name;
    }
  }
}

}  // namespace

namespace {

TEST(Write, FailsWithTheReasonTheConnectionEnded) {
  struct Case {
    std::string bytes;  // the server's last words before it hangs up
    std::string text;
  };
  const Case cases[] = {
      {peer::frame(8, peer::close_payload(1001)), "websocket: close 1001 (going away)"},
      {"", "websocket: close 1006 (abnormal closure): unexpected EOF"},
  };
  for (const auto& c : cases) {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      peer::send_all(fd, c.bytes);
      // Takes the client's answering close off the socket before hanging up. Closing with unread
      // data can make TCP send a reset, and the client could then see that instead of an orderly
      // end.
      if (!c.bytes.empty()) peer::read_frame(fd);
    });
    net::Error err;
    auto client = dial_port(server.port(), err);
    ASSERT_TRUE(client) << err.text;
    std::string message;
    // The read comes first because it is what discovers the end of the connection. The write must
    // then report that same reason, not a broken-pipe error of its own.
    EXPECT_EQ(client->read(message).text, c.text);
    EXPECT_EQ(client->write_text("anyone there?").text, c.text);
  }
}

}  // namespace

namespace {

// Empty output also stands for a pipe that could not be opened and for a missing tool, as the exit
// status is ignored. Lines longer than the buffer arrive in pieces and are joined again.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(Dial, TurnsOnTcpKeepAliveAtTheConfiguredInterval) {
  // Atomic because the handler sets it while the test body polls it; 0 means the port is not known
  // yet.
  std::atomic<int> client_port{0};
  peer::RawServer server([&](int fd) {
    peer::accept_upgrade(fd);
    // The IPv6 structure is the larger one, so it has room for the peer's address in either
    // family.
    sockaddr_in6 sa{};
    socklen_t length = sizeof sa;
    getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    client_port = ntohs(sa.sin6_port);  // the same place in sockaddr_in
    peer::drain(fd);
  });
  auto config = test_config();
  config.keepalive = 7s;
  net::Error err;
  auto client = dial_port(server.port(), err, config);
  ASSERT_TRUE(client) << err.text;
  std::string line;
  // Tries for at least 2 seconds (200 times 10 ms), since the handler may not have stored the port
  // yet. The client stays open throughout, because a closed socket would no longer be listed as
  // established.
  for (int attempt = 0; attempt < 200 && line.empty(); ++attempt) {
    if (client_port != 0)
      line = command_output("ss -tnoH state established '( sport = :" +
                            std::to_string(client_port.load()) + " )' 2>/dev/null");
    if (line.empty()) std::this_thread::sleep_for(10ms);
  }
  client->close();
  if (line.empty()) GTEST_SKIP() << "ss cannot show the socket";
  const auto at = line.find("timer:(keepalive,");
  ASSERT_NE(at, std::string::npos) << line;
  // The timer shows the time left, such as 6.9sec, and atoi stops at the point, giving 6. As it
  // counts down from 7, a value from 1 to 7 fits. The Linux default of two hours would be shown in
  // minutes, such as 119min, and fail the upper bound.
  const int seconds = std::atoi(line.c_str() + at + std::strlen("timer:(keepalive,"));
  EXPECT_GT(seconds, 0) << line;
  EXPECT_LE(seconds, 7) << line;
}

TEST(Dial, LeavesNoDeadlineOnTheOpenConnection) {
  peer::RawServer server([](int fd) {
    peer::accept_upgrade(fd);
    // The reply contains the client's own text, so receiving it proves that both directions still
    // work after the wait.
    if (auto message = read_message(fd)) peer::send_all(fd, peer::frame(1, "still here: " + *message));
    peer::drain(fd);
  });
  auto config = test_config();
  // Shorter than the sleep below, so a timer left running from the dial would have fired before
  // the first write.
  config.deadline = 200ms;
  net::Error err;
  auto client = dial_port(server.port(), err, config);
  ASSERT_TRUE(client) << err.text;
  std::this_thread::sleep_for(400ms);  // well past the dial's deadline
  EXPECT_FALSE(client->write_text("hello"));
  std::string message;
  EXPECT_FALSE(client->read(message));
  EXPECT_EQ(message, "still here: hello");
  client->close();
}

}  // namespace
