// The real vesk-server near its limit of file descriptors. With more connections waiting than
// it can take it must wait for descriptors instead of spinning, keep its games going, and take
// a new player once descriptors are free again; and idle connections without a match must
// give way to new players rather than keep them out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child.hpp"
#include "ws_test_client.hpp"

namespace vesk::server {
namespace {

using testing::make_command;
using testing::RawClient;
using testing::read_file;
using testing::ServerProcess;

using testing::id;
using testing::read_until;

// Polls until the condition holds; the bound only keeps a broken build from hanging the suite.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// User plus system CPU time of a process so far, from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses; the fields after it do not.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A bare TCP connection that never speaks: it costs the server a descriptor once accepted.
int open_bare(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A joined player on a connection of its own: a connection in a match, which the server keeps.
struct Joined {
  explicit Joined(int port, std::uint8_t n)
      : client(port, "/ws", 0, "127.0.0.1", std::chrono::seconds(2)) {
    SessionCommandResult found;
    if (client.handshake_error() || client.write(make_command(id(n), {}, "query")) ||
        !read_until(client, "found", &found))
      return;
    client.write(make_command(id(n), found.MatchID, "join"));
    for (int i = 0; i < 10 && !ok; ++i) {
      std::string result = client.read_result();
      if (result.rfind("error:", 0) == 0) return;
      ok = result.rfind("joined p", 0) == 0;
    }
  }
  RawClient client;
  bool ok = false;
};

TEST(DescriptorLimit, TheServerWaitsForDescriptorsKeepsItsGameAndTakesANewPlayerAfter) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan checks an object's type by writing it through a pipe it opens, and takes a failure
  // to open one for a bad object: out of descriptors, its own check is what fails.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  std::string log = ::testing::TempDir() + "/vesk-" + std::to_string(getpid()) + "-fd.log";
  ServerProcess server(VESK_SERVER_BIN, {"-seed", "3", "-max-per-address", "0"},
                       {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\""}, log);
  ASSERT_NE(server.port(), 0) << read_file(log);

  RawClient a(server.port()), b(server.port());
  SessionCommandResult found;
  a.write(make_command(id(1), {}, "query"));
  ASSERT_TRUE(read_until(a, "found", &found));
  Uuid m = found.MatchID;
  b.write(make_command(id(2), {}, "query"));
  ASSERT_TRUE(read_until(b, "found"));
  a.write(make_command(id(1), m, "join"));
  ASSERT_TRUE(read_until(a, "joined p1"));
  b.write(make_command(id(2), m, "join"));
  a.write(make_command(id(1), m, "play", "s", "ready"));
  b.write(make_command(id(2), m, "play", "s", "ready"));
  ASSERT_TRUE(read_until(a, "played"));

  // Players in matches are never closed to make room: they take the descriptors up to the
  // last. The first one the server cannot accept waits out its handshake's limit.
  std::vector<std::unique_ptr<Joined>> seated;
  for (std::uint8_t n = 10; n < 100; ++n) {
    seated.push_back(std::make_unique<Joined>(server.port(), n));
    if (!seated.back()->ok) break;
  }
  ASSERT_FALSE(seated.back()->ok) << "the server took more than its limit";
  std::vector<int> crowd;
  for (int i = 0; i < 100; ++i) crowd.push_back(open_bare(server.port()));
  for (int fd : crowd) ASSERT_GE(fd, 0);
  ASSERT_TRUE(eventually([&] { return read_file(log).find("accept failed") != std::string::npos; }))
      << read_file(log);

  double before = cpu_seconds(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double used = cpu_seconds(server.pid()) - before;
  EXPECT_LT(used, 0.3) << "CPU seconds in 3 s while out of descriptors";

  // The game already going is not held up.
  a.write(make_command(id(1), m, "play", "a", "draw"));
  EXPECT_TRUE(read_until(a, "played"));

  // Once players go, the idle crowd is let in and closed again to make room: a new player,
  // who comes after it, gets in while it is still there.
  seated.clear();
  RawClient late(server.port());
  ASSERT_FALSE(late.handshake_error()) << late.handshake_error().message();
  late.write(make_command(id(3), {}, "query"));
  EXPECT_EQ(late.read_result(), "found");
  for (int fd : crowd) close(fd);
  // A retry says nothing: a failed accept is logged again only after a connection was closed
  // to make room, and the next connection it took then had the last descriptor.
  std::string text = read_file(log);
  std::size_t shed = count(text, "without a match: near the limit of 64 file descriptors");
  EXPECT_GE(count(text, "accept failed"), 1u) << text;
  EXPECT_LE(count(text, "accept failed"), shed + 1) << text;
}

// One address holds a thousand idle connections under a common service limit of 1,024
// descriptors: players from elsewhere still start a game at once, not after the crowd's
// handshakes time out.
TEST(DescriptorLimit, AThousandIdleConnectionsFromOneAddressLockNobodyOut) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2048) GTEST_SKIP() << "too few descriptors";
  rlimit raised = own;
  raised.rlim_cur = std::min<rlim_t>(own.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  std::string log = ::testing::TempDir() + "/vesk-" + std::to_string(getpid()) + "-crowd.log";
  {
    ServerProcess server(VESK_SERVER_BIN, {"-seed", "3", "-max-per-address", "0"},
                         {"/bin/sh", "-c", "ulimit -n 1024 && exec \"$0\" \"$@\""}, log);
    ASSERT_NE(server.port(), 0) << read_file(log);
    std::vector<int> crowd;
    for (int i = 0; i < 1000; ++i) crowd.push_back(open_bare(server.port()));
    for (int fd : crowd) ASSERT_GE(fd, 0);

    auto start = std::chrono::steady_clock::now();
    constexpr auto kLimit = std::chrono::seconds(5);
    RawClient p(server.port(), "/ws", 0, "127.0.0.2", kLimit), q(server.port(), "/ws", 0, "127.0.0.3", kLimit);
    ASSERT_FALSE(p.handshake_error()) << p.handshake_error().message();
    ASSERT_FALSE(q.handshake_error()) << q.handshake_error().message();
    SessionCommandResult found;
    p.write(make_command(id(1), {}, "query"));
    ASSERT_TRUE(read_until(p, "found", &found));
    q.write(make_command(id(2), {}, "query"));
    ASSERT_TRUE(read_until(q, "found"));
    p.write(make_command(id(1), found.MatchID, "join"));
    ASSERT_TRUE(read_until(p, "joined p1"));
    q.write(make_command(id(2), found.MatchID, "join"));
    p.write(make_command(id(1), found.MatchID, "play", "s", "ready"));
    q.write(make_command(id(2), found.MatchID, "play", "s", "ready"));
    EXPECT_TRUE(read_until(p, "Sentinal turn"));
    EXPECT_TRUE(read_until(q, "Sentinal turn"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit);
    for (int fd : crowd) close(fd);
  }
  setrlimit(RLIMIT_NOFILE, &own);
}

}  // namespace
}  // namespace vesk::server
