// The trial server under a crowd of bad clients: 10,000 connections opened and dropped in
// every state of the opening handshake, and peers that flood it with malformed messages,
// while a game goes on; that game must not notice, and memory must come back down.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "server/ws_server.hpp"
#include "ws_test_client.hpp"

namespace vesk::server {
namespace {

using testing::make_command;
using testing::RawClient;

class ServerOnThread {
 public:
  ServerOnThread() {
    ServerConfig config;
    config.port = 0;
    config.seed = 9;
    config.handshake_timeout = std::chrono::milliseconds(300);
    config.max_per_address = 0;  // the whole crowd comes from loopback
    server_ = std::make_unique<WsServer>(io_, config);
    ok_ = !server_->listen();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerOnThread() {
    io_.stop();
    thread_.join();
  }
  ServerOnThread(const ServerOnThread&) = delete;
  ServerOnThread& operator=(const ServerOnThread&) = delete;
  int port() const { return ok_ ? server_->port() : 0; }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<WsServer> server_;
  bool ok_ = false;
  std::thread thread_;
};

using testing::id;
using testing::read_until;

// The process's resident memory in KiB, from /proc.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Ends a connection with a reset instead of a FIN, as a crashed client's does.
void drop_hard(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

const std::string kRequest =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// One connection dropped at one of several points of its life, chosen by n.
bool open_and_drop(int port, int n) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  switch (n % 4) {
    case 0: break;                                                       // before any byte
    case 1: ::send(fd, kRequest.data(), kRequest.size() / 2, MSG_NOSIGNAL); break;  // mid-request
    case 2: ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL); break;      // upgraded
    case 3: ::send(fd, "\x81\x05", 2, MSG_NOSIGNAL); break;                       // junk first
  }
  if (n % 2) drop_hard(fd); else ::close(fd);
  return true;
}

TEST(ServerUnderBadClients, AGameGoesOnThroughTenThousandDroppedConnections) {
  ServerOnThread server;
  ASSERT_NE(server.port(), 0);
  RawClient a(server.port()), b(server.port());
  ASSERT_FALSE(a.handshake_error());
  ASSERT_FALSE(b.handshake_error());
  SessionCommandResult found;
  a.write(make_command(id(1), {}, "query"));
  ASSERT_TRUE(read_until(a, "found", &found));
  const Uuid match = found.MatchID;
  b.write(make_command(id(2), {}, "query"));
  ASSERT_TRUE(read_until(b, "found"));
  a.write(make_command(id(1), match, "join"));
  ASSERT_TRUE(read_until(a, "joined p1"));

  // Warm up, so the allocator's own growth is not counted as the server's.
  for (int n = 0; n < 500; ++n) ASSERT_TRUE(open_and_drop(server.port(), n));
  [[maybe_unused]] const long before = resident_kib();

  int answered = 0;
  std::thread malformed([&] {
    RawClient noisy(server.port());
    for (int n = 0; n < 2000; ++n) {
      if (noisy.write(n % 2 ? "{\"player_id\":" : "not json")) return;
      if (noisy.read_result() != "generic error") return;
      ++answered;
    }
  });
  for (int n = 0; n < 10'000; ++n) ASSERT_TRUE(open_and_drop(server.port(), n)) << n;
  malformed.join();
  EXPECT_EQ(answered, 2000);

  // The game did not notice: its players are still heard and answered.
  b.write(make_command(id(2), match, "join"));
  EXPECT_TRUE(read_until(b, "joined p2"));
  a.write(make_command(id(1), match, "play", "s", "ready"));
  b.write(make_command(id(2), match, "play", "s", "ready"));
  EXPECT_TRUE(read_until(a, "played"));
  EXPECT_TRUE(read_until(b, "played"));
  // Connections are accepted in order: once a new one is answered, every dropped one before
  // it has been taken in and seen to end.
  RawClient last(server.port());
  last.write(make_command(id(3), {}, "query"));
  EXPECT_TRUE(read_until(last, "found"));

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A connection's state is KiBs; 10,000 of them kept would be tens of MiB, while the
  // growth seen is a few hundred KiB. The sanitizers hold freed memory back on purpose, so
  // only a plain build can tell.
  const long after = resident_kib();
  RecordProperty("rss_growth_kib", std::to_string(after - before));
  EXPECT_LT(after - before, 8 * 1024) << before << " KiB before, " << after << " KiB after";
#endif
}

}  // namespace
}  // namespace vesk::server
