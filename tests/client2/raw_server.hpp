// A scripted WebSocket peer for tests: it speaks raw bytes on a loopback socket, does the
// opening handshake by hand and unmasks the client's frames itself, so nothing in it is as
// lenient as the client under test. Every wait has a guard so a broken client fails the
// test instead of hanging it; the guards are far longer than anything should take.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rawws {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kGuard{10'000};

// Sec-WebSocket-Accept for a key.
inline std::string accept_value(std::string_view key) {
  namespace d = boost::beast::detail;
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  d::sha1_context ctx;
  d::init(ctx);
  d::update(ctx, text.data(), text.size());
  unsigned char digest[d::sha1_context::digest_size];
  d::finish(ctx, digest);
  std::string out(d::base64::encoded_size(sizeof digest), '\0');
  out.resize(d::base64::encode(out.data(), digest, sizeof digest));
  return out;
}

struct Frame {
  bool fin = false;
  int opcode = 0;
  bool masked = false;
  std::string payload;
};

class Server {
 public:
  Server() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Server() {
    close_client();
    ::close(listen_fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

  // Accepts one client and answers its opening request; the request is kept in request().
  bool accept_and_handshake() {
    if (!readable(listen_fd_, kGuard)) return false;
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return false;
    const auto deadline = Clock::now() + kGuard;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(deadline)) return false;
    request_ = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    const std::string name = "Sec-WebSocket-Key: ";
    const auto at = request_.find(name);
    if (at == std::string::npos) return false;
    const auto key = request_.substr(at + name.size(), request_.find("\r\n", at) - at - name.size());
    return send_raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                    accept_value(key) + "\r\n\r\n");
  }
  const std::string& request() const { return request_; }

  // The next frame from the client, unmasked; nothing on end of stream or after the guard.
  std::optional<Frame> read_frame(std::chrono::milliseconds guard = kGuard) {
    const auto deadline = Clock::now() + guard;
    if (!need(2, deadline)) return std::nullopt;
    Frame f;
    const auto b0 = static_cast<unsigned char>(buf_[0]);
    const auto b1 = static_cast<unsigned char>(buf_[1]);
    f.fin = (b0 & 0x80) != 0;
    f.opcode = b0 & 0x0f;
    f.masked = (b1 & 0x80) != 0;
    std::uint64_t len = b1 & 0x7f;
    std::size_t head = 2;
    const std::size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (!need(head + extra, deadline)) return std::nullopt;
    if (extra) {
      len = 0;
      for (std::size_t i = 0; i < extra; ++i) len = (len << 8) | static_cast<unsigned char>(buf_[head + i]);
      head += extra;
    }
    unsigned char mask[4] = {0, 0, 0, 0};
    if (f.masked) {
      if (!need(head + 4, deadline)) return std::nullopt;
      for (int i = 0; i < 4; ++i) mask[i] = static_cast<unsigned char>(buf_[head + i]);
      head += 4;
    }
    if (!need(head + len, deadline)) return std::nullopt;
    f.payload = buf_.substr(head, len);
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= static_cast<char>(mask[i % 4]);
    buf_.erase(0, head + len);
    return f;
  }

  // The next whole text message, frames joined; nothing if anything else comes first.
  std::optional<std::string> read_text(std::chrono::milliseconds guard = kGuard) {
    std::string all;
    for (bool first = true;; first = false) {
      auto f = read_frame(guard);
      if (!f || !f->masked || f->opcode != (first ? 1 : 0)) return std::nullopt;
      all += f->payload;
      if (f->fin) return all;
    }
  }

  // True if the client sent nothing during d (and did not hang up).
  bool quiet_for(std::chrono::milliseconds d) {
    if (!buf_.empty() || fd_ < 0) return false;
    return !readable(fd_, d);
  }

  // True if the client closed the TCP connection without sending anything more.
  bool hung_up(std::chrono::milliseconds guard = kGuard) {
    const auto deadline = Clock::now() + guard;
    while (buf_.empty()) {
      if (!readable_until(fd_, deadline)) return false;
      char c[512];
      const ssize_t n = ::read(fd_, c, sizeof c);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      buf_.append(c, static_cast<std::size_t>(n));
    }
    return false;
  }

  bool send_frame(int opcode, std::string_view payload, bool fin = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
      f += static_cast<char>(payload.size());
    } else if (payload.size() < 65536) {
      f += static_cast<char>(126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xff);
    } else {
      f += static_cast<char>(127);
      for (int i = 7; i >= 0; --i) f += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    }
    f += payload;
    return send_raw(f);
  }
  bool send_text(std::string_view payload) { return send_frame(1, payload); }
  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void close_client() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  static bool readable(int fd, std::chrono::milliseconds d) {
    return readable_until(fd, Clock::now() + d);
  }
  static bool readable_until(int fd, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  }
  bool fill(Clock::time_point deadline) {
    if (!readable_until(fd_, deadline)) return false;
    char c[4096];
    const ssize_t n = ::read(fd_, c, sizeof c);
    if (n <= 0) return false;
    buf_.append(c, static_cast<std::size_t>(n));
    return true;
  }
  bool need(std::size_t n, Clock::time_point deadline) {
    while (buf_.size() < n)
      if (!fill(deadline)) return false;
    return true;
  }

  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::string buf_;
  std::string request_;
};

}  // namespace rawws
