// The direct dial over a name with several addresses: in what order they are tried, when each
// attempt starts, and that the first to connect wins with nothing of the others left behind.
// An address that never answers is a loopback listener whose backlog is full: the kernel then
// drops each new SYN without a word, as a broken network does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/connection.hpp"
#include "net/happy_eyeballs.hpp"
#include "net/ws_client.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

tcp::endpoint at(const char* address, std::uint16_t port = 7636) {
  return {make_address(address), port};
}

// Takes no connection and answers no SYN: one connection fills its backlog of one.
class SilentListener {
 public:
  explicit SilentListener(const char* address) {
    const tcp::endpoint where = at(address, 0);
    listener_ = ::socket(where.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = static_cast<socklen_t>(where.size());
    sockaddr_storage bound{};
    if (listener_ < 0 || ::bind(listener_, where.data(), length) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
      return;
    tcp::endpoint local;
    std::memcpy(local.data(), &bound, length);
    port_ = local.port();
    filler_ = ::socket(where.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, local.data(), length) != 0) port_ = 0;
  }
  ~SilentListener() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// A name that resolves to `endpoints`, dialled with no proxy.
net::DialConfig resolving_to(std::vector<tcp::endpoint> endpoints) {
  net::DialConfig config;
  config.deadline = 10s;
  config.env = [](const std::string&) { return std::optional<std::string>(); };
  config.resolve = [endpoints](const std::string&, std::uint16_t, net::Error&) { return endpoints; };
  return config;
}

// The sockets this process has open.
std::size_t open_sockets() {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++n;
  }
  return n;
}

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(Interleave, TakesTheFamiliesInTurnIPv6First) {
  struct Case {
    const char* name;
    std::vector<tcp::endpoint> given, tried;
  };
  const auto a4 = at("192.0.2.1"), b4 = at("192.0.2.2"), c4 = at("192.0.2.3");
  const auto a6 = at("2001:db8::1"), b6 = at("2001:db8::2"), c6 = at("2001:db8::3");
  const Case cases[] = {
      {"none", {}, {}},
      {"IPv4 only", {a4, b4, c4}, {a4, b4, c4}},
      {"IPv6 only", {a6, b6}, {a6, b6}},
      {"IPv4 listed first", {a4, b4, a6}, {a6, a4, b4}},
      {"more IPv6", {a6, b6, c6, a4}, {a6, a4, b6, c6}},
      {"mixed", {a4, a6, b4, b6, c4}, {a6, a4, b6, b4, c4}},
      {"IPv6 listed first", {a6, a4, b6, b4}, {a6, a4, b6, b4}},
  };
  for (const auto& c : cases) EXPECT_EQ(net::interleave_by_family(c.given), c.tried) << c.name;
}

// The first address never answers: the second is tried beside it once the attempt delay has
// passed, and connects, long before the first attempt would give up.
TEST(HappyEyeballs, ASilentAddressHoldsTheNextOneUpByTheAttemptDelayOnly) {
  SilentListener silent("::1");
  ASSERT_NE(silent.port(), 0);
  peer::RawServer server([](int fd) {
    peer::accept_upgrade(fd);
    peer::drain(fd);
  });
  ASSERT_TRUE(server.ok());
  const auto config = resolving_to({at("::1", silent.port()), at("127.0.0.1", server.port())});
  net::Error err;
  const auto start = Clock::now();
  auto client = net::WsClient::dial("game.test", server.port(), config, err);
  const auto took = since(start);
  ASSERT_TRUE(client) << err.text;
  EXPECT_GE(took, config.attempt_delay) << "the second attempt did not wait for the first one";
  std::cout << "connected over the second address " << took.count() << " ms after the start\n";
  client->close();
}

// A failure starts the next attempt at once, also while an earlier one still waits: only that
// gets the dial to the third address before its deadline, which falls before the attempt
// delay (or twice the delay) has passed.
TEST(HappyEyeballs, AFailedAttemptStartsTheNextAtOnce) {
  SilentListener silent("::1");
  ASSERT_NE(silent.port(), 0);
  struct Case {
    const char* name;
    std::uint16_t first;
    std::chrono::milliseconds attempt_delay, deadline;
  };
  const Case cases[] = {
      {"after a refusal", peer::free_port(), 60s, 10s},
      {"beside a silent attempt", silent.port(), 2s, 3500ms},
  };
  for (const auto& c : cases) {
    peer::RawServer server([](int fd) {
      peer::accept_upgrade(fd);
      peer::drain(fd);
    }, "::1");
    ASSERT_TRUE(server.ok());
    // Already in the order of the families' turns.
    auto config = resolving_to({at("::1", c.first), at("127.0.0.1", peer::free_port()),
                                at("::1", server.port())});
    config.attempt_delay = c.attempt_delay;
    config.deadline = c.deadline;
    net::Error err;
    auto client = net::WsClient::dial("game.test", server.port(), config, err);
    ASSERT_TRUE(client) << c.name << ": " << err.text;
    client->close();
  }
}

// Two silent addresses, then two that would connect: the third wins, the fourth is never
// tried, and once the connection is closed no descriptor and no wait of the dial is left.
TEST(HappyEyeballs, TheFirstToConnectWinsAndTheOthersAreDropped) {
  SilentListener silent6("::1"), silent4("127.0.0.1");
  ASSERT_NE(silent6.port(), 0);
  ASSERT_NE(silent4.port(), 0);
  peer::RawServer server([](int fd) {
    peer::accept_upgrade(fd);
    peer::drain(fd);
  }, "::1");
  peer::Listener untried("127.0.0.1");
  ASSERT_TRUE(server.ok() && untried.ok());
  auto config = resolving_to({at("::1", silent6.port()), at("127.0.0.1", silent4.port()),
                              at("::1", server.port()), at("127.0.0.1", untried.port())});
  config.attempt_delay = 100ms;
  const std::size_t before = open_sockets();
  boost::asio::io_context ioc;
  std::optional<net::DialResult> dialed;
  const auto start = Clock::now();
  boost::asio::co_spawn(ioc, net::dial(ioc.get_executor(), "game.test", server.port(), config),
                        [&](std::exception_ptr, net::DialResult result) { dialed = std::move(result); });
  while (!dialed && ioc.run_one() != 0) {
  }
  const auto took = since(start);
  ASSERT_TRUE(dialed && dialed->conn) << (dialed ? dialed->err.text : "the dial never ended");
  EXPECT_GE(took, 2 * config.attempt_delay);
  dialed->conn.reset();
  // Nothing of the dial waits any more: the loop runs out of work.
  ioc.run_for(2s);
  EXPECT_TRUE(ioc.stopped()) << "a wait of the dial outlived it";
  // The server's end of the connection goes once it has read the close.
  const auto guard = Clock::now() + peer::kGuard;
  while (open_sockets() != before && Clock::now() < guard) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(open_sockets(), before) << "a socket of the dial was left open";
  EXPECT_EQ(untried.accept(300ms), -1) << "an address after the winner was tried";
}

// When every address fails the dial says what today's dial says: the last failure, or the
// time-out when an attempt was still waiting at the deadline.
TEST(HappyEyeballs, WhenAllFailTheErrorIsTheLastFailureOrTheTimeout) {
  const std::string refused = make_error_code(boost::asio::error::connection_refused).message();
  {
    const auto config = resolving_to({at("::1", peer::free_port()), at("127.0.0.1", peer::free_port())});
    net::Error err;
    EXPECT_FALSE(net::WsClient::dial("game.test", 7636, config, err));
    EXPECT_EQ(err.text, refused);
  }
  {
    SilentListener silent("::1");
    ASSERT_NE(silent.port(), 0);
    auto config = resolving_to({at("127.0.0.1", peer::free_port()), at("::1", silent.port())});
    config.deadline = 1s;
    net::Error err;
    EXPECT_FALSE(net::WsClient::dial("game.test", 7636, config, err));
    EXPECT_EQ(err.text, "i/o timeout");
  }
}

// The lookup's thread takes no signal sent to the process: those belong to the loop's thread,
// where the interrupt and the terminal's rescue run. A fault stays its own.
TEST(LookupThread, StartsWithTheProcessSignalsBlocked) {
  sigset_t seen;
  sigemptyset(&seen);
  auto config = resolving_to({});
  config.resolve = [&seen](const std::string&, std::uint16_t port, net::Error&) {
    pthread_sigmask(SIG_BLOCK, nullptr, &seen);
    return std::vector<tcp::endpoint>{at("127.0.0.1", port)};
  };
  sigset_t caller_before, caller_after;
  pthread_sigmask(SIG_BLOCK, nullptr, &caller_before);
  net::Error err;
  EXPECT_FALSE(net::WsClient::dial("game.test", peer::free_port(), config, err));
  pthread_sigmask(SIG_BLOCK, nullptr, &caller_after);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGABRT,
                        SIGUSR1, SIGPIPE}) {
    EXPECT_EQ(sigismember(&seen, sig), 1) << strsignal(sig) << " is open on the lookup's thread";
    EXPECT_EQ(sigismember(&caller_after, sig), sigismember(&caller_before, sig))
        << strsignal(sig) << ": the dialling thread's mask moved";
  }
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    EXPECT_EQ(sigismember(&seen, fault), 0) << strsignal(fault) << " is blocked on the lookup's thread";
}

}  // namespace
