/*
 * Plays the server's end of a connection over loopback sockets, with poll supplying the deadlines
 * and the codec's functions supplying the handshake and frame bytes. A Listener yields a
 * descriptor, the free functions read and write on it, and Server keeps one such client in fd_
 * between calls. RawServer and PlayedServer run a script on a thread of their own, and their
 * destructors join it. The handshake has to come before any frame is read, since both come off the
 * same byte stream.
 */
#include "ws_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace peer {
namespace {

// A script that waits on a client that misbehaves gives up instead of hanging the suite; the
// reads have deadlines of their own, the sends only this.
void limit_waits(int fd) {
  // Whole seconds only: 10000 ms gives 10. A guard under one second would give 0, which the socket
  // options take as no limit at all.
  timeval tv{kGuard.count() / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Also true on a hang-up or socket error, which the caller's next recv or accept then reports. The
// time left is worked out again after a signal and rounded up, so 0.4 ms waits 1 ms; past the
// deadline it still polls once without waiting.
bool readable_until(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Fills data from fd until it is full, the peer stops or the deadline passes; the bytes read.
std::size_t read_until(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size && readable_until(fd, deadline)) {
    const auto n = ::recv(fd, data + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The port is left zero in the zeroed address, so the kernel picks a free one and getsockname
// reads it back. On failure port keeps its old value.
int listen_on(const char* address, std::uint16_t& port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool v6 = std::strchr(address, ':') != nullptr;
  if (v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    sa->sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, address, &sa->sin6_addr) != 1) return -1;
    length = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
    sa->sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &sa->sin_addr) != 1) return -1;
    length = sizeof *sa;
  }
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps the IPv6 socket from also taking IPv4 connections on its port.
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

}  // namespace

Listener::Listener(const char* address) { fd_ = listen_on(address, port_); }

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::accept(std::chrono::milliseconds guard) const {
  if (fd_ < 0 || !readable_until(fd_, Clock::now() + guard)) return -1;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) limit_waits(fd);
  return fd;
}

// Only shuts the socket down: the descriptor stays open until the destructor, so its number cannot
// be reused while another thread still polls it.
void Listener::shut() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::uint16_t free_port() { return Listener().port(); }

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and end the test
    // binary.
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, void* data, std::size_t size, std::chrono::milliseconds guard) {
  return read_until(fd, static_cast<char*>(data), size, Clock::now() + guard) == size;
}

std::string read_bytes(int fd, std::size_t n, std::chrono::milliseconds guard) {
  std::string got(n, '\0');
  got.resize(read_until(fd, got.data(), n, Clock::now() + guard));
  return got;
}

std::string read_header(int fd, std::chrono::milliseconds guard) {
  // A byte at a time, so that nothing after the header is taken from the socket.
  const auto deadline = Clock::now() + guard;
  std::string header;
  char c = 0;
  while (!header.ends_with("\r\n\r\n") && read_until(fd, &c, 1, deadline) == 1) header += c;
  return header;
}

std::string drain(int fd, std::chrono::milliseconds guard) {
  const auto deadline = Clock::now() + guard;
  std::string bytes;
  std::array<char, 4096> buffer{};
  // Waits for one byte, then takes whatever else is already there without blocking: of 5 waiting
  // bytes, 1 comes from the first read and 4 from the second.
  for (std::size_t n; (n = read_until(fd, buffer.data(), 1, deadline)) > 0;) {
    bytes.append(buffer.data(), n);
    const auto more = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (more > 0) bytes.append(buffer.data(), static_cast<std::size_t>(more));
  }
  return bytes;
}

std::string accept_upgrade(int fd, const Answer& answer) {
  const std::string request = read_header(fd);
  if (answer.reply) send_all(fd, upgrade_reply(request, answer));
  return request;
}

// One deadline covers head and payload. Bytes read before a failure are gone, so after a partial
// frame the stream can't be picked up again.
std::optional<Frame> read_frame(int fd, std::chrono::milliseconds guard) {
  const auto deadline = Clock::now() + guard;
  std::string head(2, '\0');
  if (read_until(fd, head.data(), 2, deadline) != 2) return std::nullopt;
  // The second byte tells how long the head is: 0x85, masked with 5 payload bytes, means 6, so 4
  // more are read.
  const std::size_t size = head_size(static_cast<unsigned char>(head[1]));
  head.resize(size);
  if (read_until(fd, head.data() + 2, size - 2, deadline) != size - 2) return std::nullopt;
  const auto h = parse_head(head);
  Frame f{h->fin, h->opcode, h->masked, std::string(h->payload_size, '\0')};
  if (read_until(fd, f.payload.data(), f.payload.size(), deadline) != f.payload.size())
    return std::nullopt;
  if (f.masked) unmask(f.payload, h->mask);
  return f;
}

// Only arms the socket: zero linger makes the close that follows send RST and drop unsent data.
void reset(int fd) {
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

RawServer::RawServer(Script script, const char* address) : listener_(address) {
  if (!listener_.ok()) return;
  thread_ = std::thread([this, script = std::move(script)] {
    // No guard of its own: the destructor's shut() ends a wait for a client that never came.
    const int fd = listener_.accept(std::chrono::hours(24));
    if (fd < 0) return;
    script(fd);
    ::close(fd);
  });
}

// The shutdown must precede the join, or a thread still waiting for a client would hold it up. A
// script already running is not interrupted.
RawServer::~RawServer() {
  listener_.shut();
  if (thread_.joinable()) thread_.join();
}

bool Server::accept_and_handshake(const Answer& answer) {
  fd_ = listener_.accept();
  if (fd_ < 0) return false;
  request_ = read_header(fd_);
  if (header_size(request_) == 0 || header_value(request_, "Sec-WebSocket-Key").empty()) return false;
  return !answer.reply || send_raw(upgrade_reply(request_, answer));
}

std::optional<Frame> Server::read_frame(std::chrono::milliseconds guard) {
  if (fd_ < 0) return std::nullopt;
  return peer::read_frame(fd_, guard);
}

// The guard applies to each frame, not the whole message. Text "he" without fin, then continuation
// "llo" with fin, gives "hello"; a ping in between is consumed and gives nothing.
std::optional<std::string> Server::read_text(std::chrono::milliseconds guard) {
  std::string all;
  for (bool first = true;; first = false) {
    auto f = read_frame(guard);
    if (!f || !f->masked || f->opcode != (first ? kText : kContinuation)) return std::nullopt;
    all += f->payload;
    if (f->fin) return all;
  }
}

bool Server::quiet_for(std::chrono::milliseconds d) {
  return fd_ >= 0 && !readable_until(fd_, Clock::now() + d);
}

bool Server::hung_up(std::chrono::milliseconds guard) {
  if (fd_ < 0 || !readable_until(fd_, Clock::now() + guard)) return false;
  char c = 0;
  // A peek: bytes that came instead of the hang-up stay there for the next read.
  const auto n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool Server::send_frame(int opcode, std::string_view payload, bool fin) {
  return send_raw(frame(opcode, payload, fin));
}

bool Server::send_raw(std::string_view bytes) { return fd_ >= 0 && send_all(fd_, bytes); }

void Server::close_client() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Server::reset_client() {
  if (fd_ >= 0) reset(fd_);
  close_client();
}

// The thread starts in the initializer, which works because thread_ is declared last and the
// server and flags already exist. If the handshake fails, the script never runs and up() stays
// false.
PlayedServer::PlayedServer(Script script)
    : thread_([this, script = std::move(script)] {
        if (!server_.accept_and_handshake()) return;
        up_ = true;
        script(server_, *this);
      }) {}

PlayedServer::~PlayedServer() {
  stop();
  thread_.join();
}

Server& kept_server() {
  // The vector is never deleted, so its servers outlive static destruction. Holding them by
  // pointer keeps earlier references valid when it grows.
  static auto* const kept = new std::vector<std::unique_ptr<Server>>;
  return *kept->emplace_back(std::make_unique<Server>());
}

}  // namespace peer
