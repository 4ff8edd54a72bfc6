// The test binary, which doubles as the target server the proxy tests start inside a network
// namespace of their own: `net_tests --echo-server ADDRESS PORT`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/ws_peer.hpp"

namespace {

// Echoes every text message of a connection until the client closes it; after the message
// "stop reading" it reads nothing more, holding the connection until the process is killed.
void echo_session(int fd) {
  peer::accept_upgrade(fd);
  std::string message;
  while (auto f = peer::read_frame(fd)) {
    if (f->opcode == 8) {
      peer::send_all(fd, peer::frame(8, f->payload.substr(0, 2)));
      return;
    }
    if (f->opcode > 2) continue;
    message += f->payload;
    if (f->fin && message == "stop reading") {
      for (;;) pause();
    }
    if (f->fin) {
      peer::send_all(fd, peer::frame(1, message));
      message.clear();
    }
  }
}

// Serves connections one after another until killed; "ready" on standard output once
// listening.
int echo_server(const char* address, int port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
      bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener, 8) != 0) {
    std::perror("echo server");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    echo_session(fd);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--echo-server") == 0)
    return echo_server(argv[2], std::atoi(argv[3]));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
