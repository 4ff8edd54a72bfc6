// The real vesk-server under a limit of 64 file descriptors, with more connections waiting
// than it can take: it must wait for descriptors instead of spinning, keep its games going,
// and take a new player once descriptors are free again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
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

TEST(DescriptorLimit, TheServerWaitsForDescriptorsKeepsItsGameAndTakesANewPlayerAfter) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan checks an object's type by writing it through a pipe it opens, and takes a failure
  // to open one for a bad object: out of descriptors, its own check is what fails.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  std::string log = ::testing::TempDir() + "/vesk-" + std::to_string(getpid()) + "-fd.log";
  ServerProcess server(VESK_SERVER_BIN, {"-seed", "3"},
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

  for (int fd : crowd) close(fd);
  RawClient late(server.port());
  ASSERT_FALSE(late.handshake_error()) << late.handshake_error().message();
  late.write(make_command(id(3), {}, "query"));
  EXPECT_EQ(late.read_result(), "found");
  std::string text = read_file(log);
  EXPECT_EQ(count(text, "accept failed"), 1u) << text;
}

}  // namespace
}  // namespace vesk::server
