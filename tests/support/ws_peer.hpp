// The other end of the connection for the tests: a WebSocket server that reads and writes raw
// bytes on a plain loopback socket, so that the client's exact bytes (header order, masking,
// frame sizes) are what the test sees, with nothing lenient in between. Every wait has a guard
// so a broken client fails the test instead of hanging it; the guards are far longer than
// anything should take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ws_codec.hpp"

namespace peer {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kGuard{10'000};

// A listening socket on a loopback port of its own. Connections the kernel takes into the
// backlog and nobody accepts make a server that never answers.
class Listener {
 public:
  explicit Listener(const char* address = "127.0.0.1");
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  // The next connection, with its sends guarded too; -1 after the guard.
  int accept(std::chrono::milliseconds guard = kGuard) const;
  // Wakes an accept blocked on another thread.
  void shut() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port nothing listens on right now.
std::uint16_t free_port();

// The building blocks of a script: each reads exactly what it says, or fails once the peer
// hangs up or the guard passes.
bool send_all(int fd, std::string_view bytes);
bool read_exact(int fd, void* data, std::size_t size, std::chrono::milliseconds guard = kGuard);
// Up to n bytes: fewer if the peer stopped first.
std::string read_bytes(int fd, std::size_t n, std::chrono::milliseconds guard = kGuard);
// Reads up to and including the blank line that ends an HTTP header.
std::string read_header(int fd, std::chrono::milliseconds guard = kGuard);
// Blocks until the peer closes its side; returns the bytes it sent meanwhile. Holding the
// TCP connection open this way is also how a script never answers.
std::string drain(int fd, std::chrono::milliseconds guard = kGuard);
// Reads the client's opening request and answers it; returns the request as read.
std::string accept_upgrade(int fd, const Answer& answer = {});
std::optional<Frame> read_frame(int fd, std::chrono::milliseconds guard = kGuard);
// Closes with RST instead of FIN.
void reset(int fd);

// Accepts one connection and runs the script on it in a thread; the script's end closes it.
class RawServer {
 public:
  using Script = std::function<void(int fd)>;
  explicit RawServer(Script script, const char* address = "127.0.0.1");
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::uint16_t port() const { return listener_.port(); }
  bool ok() const { return listener_.ok(); }

 private:
  Listener listener_;
  std::thread thread_;
};

// One client, accepted and played on the caller's thread.
class Server {
 public:
  Server() = default;
  ~Server() { close_client(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return listener_.port(); }

  // Accepts one client and answers its opening request; the request is kept in request().
  bool accept_and_handshake(const Answer& answer = {});
  const std::string& request() const { return request_; }

  // The next frame from the client, unmasked; nothing on end of stream or after the guard.
  std::optional<Frame> read_frame(std::chrono::milliseconds guard = kGuard);
  // The next whole masked text message, frames joined; nothing if anything else comes first.
  std::optional<std::string> read_text(std::chrono::milliseconds guard = kGuard);
  // True if the client sent nothing during d (and did not hang up).
  bool quiet_for(std::chrono::milliseconds d);
  // True if the client closed the TCP connection without sending anything more.
  bool hung_up(std::chrono::milliseconds guard = kGuard);

  bool send_frame(int opcode, std::string_view payload, bool fin = true);
  bool send_text(std::string_view payload) { return send_frame(kText, payload); }
  bool send_raw(std::string_view bytes);
  // The first `size` bytes of a frame only: closing next closes mid-frame.
  bool send_cut(std::string_view frame_bytes, std::size_t size) {
    return send_raw(frame_bytes.substr(0, size));
  }
  void close_client();
  // Closes with RST instead of FIN: the client's next write fails at once.
  void reset_client();
  // The client's socket, for a script that looks at what waits in it unread.
  int fd() const { return fd_; }

 private:
  Listener listener_;
  int fd_ = -1;
  std::string request_;
};

// A new server that is never destroyed: for a test whose session tasks may go on using it
// after a broken case has ended.
Server& kept_server();

// A Server played by a script on a thread of its own once the client is let in; up() from
// then on. A script that waits on the test polls stopping(), which stop() and the destructor
// raise; the destructor then waits for the script to end.
class PlayedServer {
 public:
  using Script = std::function<void(Server&, const PlayedServer&)>;
  explicit PlayedServer(Script script);
  ~PlayedServer();
  PlayedServer(const PlayedServer&) = delete;
  PlayedServer& operator=(const PlayedServer&) = delete;

  int port() const { return server_.port(); }
  bool up() const { return up_; }
  void stop() { stop_ = true; }
  bool stopping() const { return stop_; }
  // For a test that hangs up on the client itself.
  Server& server() { return server_; }

 private:
  Server server_;
  std::atomic<bool> up_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace peer
