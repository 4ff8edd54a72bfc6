/*
 * Plays the server end of a WebSocket connection over blocking sockets. RawServer listens, accepts
 * one client in a thread and hands its descriptor to a script, which combines the free functions:
 * accept_upgrade first, then read_frame for what arrives and send_all with frame for what goes
 * out. The handshake answer passes through header_value, accept_value, sha1 and base64. A closed
 * peer, a socket error and an expired timeout all look alike to a script: false, an empty optional
 * or a short string. RawServer owns the descriptor and closes it once the script returns.
 */
#include "ws_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace peer {
namespace {

// A script that waits on a client that misbehaves gives up instead of hanging the suite.
void limit_waits(int fd) {
  // Bounds each single recv or send at ten seconds, not the script as a whole.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Returns a listening descriptor, or -1 on failure. The port field stays 0 in the zeroed storage,
// so bind lets the kernel pick a free port; port is written only on success.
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
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Keeps an IPv6 listener from also taking IPv4 clients as mapped addresses.
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

// n must lie in 1 to 31, since a shift by 32 is undefined; sha1 uses 1, 5 and 30.
std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

// On failure no thread starts and ok() is false. listener_ and port_ are set before the thread
// exists, so it can read listener_ without a lock.
RawServer::RawServer(Script script, const char* address) {
  listener_ = listen_on(address, port_);
  if (listener_ < 0) return;
  thread_ = std::thread([this, script = std::move(script)] {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    limit_waits(fd);
    script(fd);
    ::close(fd);
  });
}

// The order matters: the descriptor is closed only after the join, so its number can't be reused
// while the thread may still be in accept4. The join also waits for a running script to finish.
RawServer::~RawServer() {
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);  // wakes an accept that never came
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

// Binds only to learn a free number, then releases it; returns 0 when that fails.
std::uint16_t free_port() {
  std::uint16_t port = 0;
  const int fd = listen_on("127.0.0.1", port);
  if (fd >= 0) ::close(fd);
  return port;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A size of 0 succeeds without touching the socket, which read_frame needs for empty payloads.
bool read_exact(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const auto n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_header(int fd) {
  // Reading one byte at a time leaves whatever follows the blank line in the socket for
  // read_frame.
  std::string header;
  char c = 0;
  while (!header.ends_with("\r\n\r\n") && read_exact(fd, &c, 1)) header += c;
  return header;
}

std::string header_value(std::string_view message, std::string_view name) {
  // The leading line break ties the match to the start of a line and skips the request line. Case
  // must match, with one space after the colon.
  const std::string needle = "\r\n" + std::string(name) + ": ";
  const auto at = message.find(needle);
  if (at == std::string_view::npos) return {};
  const auto start = at + needle.size();
  return std::string(message.substr(start, message.find("\r\n", start) - start));
}

std::string drain(int fd) {
  std::string bytes;
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::string sha1(std::string_view bytes) {
  std::array<std::uint32_t, 5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string data(bytes);
  const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  // Pads to a multiple of 64 with eight bytes left for the bit length. A 24-character key plus the
  // 36-character GUID makes 60 bytes: 61 with the marker, zeros up to 120, then 128, so two
  // blocks.
  data += '\x80';
  while (data.size() % 64 != 56) data += '\0';
  for (int i = 7; i >= 0; --i) data += static_cast<char>(bits >> (i * 8));
  for (std::size_t block = 0; block < data.size(); block += 64) {
    std::array<std::uint32_t, 80> w{};
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 4; ++j)
        w[i] = (w[i] << 8) | static_cast<unsigned char>(data[block + 4 * i + j]);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    // Copies h, so the rounds leave it intact until their result is added below, modulo 2^32.
    auto [a, b, c, d, e] = h;
    for (int i = 0; i < 80; ++i) {
      const std::uint32_t f = i < 20 ? (b & c) | (~b & d) : i < 40 ? b ^ c ^ d
                              : i < 60 ? (b & c) | (b & d) | (c & d) : b ^ c ^ d;
      const std::uint32_t k = i < 20 ? 0x5A827999 : i < 40 ? 0x6ED9EBA1 : i < 60 ? 0x8F1BBCDC : 0xCA62C1D6;
      const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::string digest;
  for (auto word : h)
    for (int i = 3; i >= 0; --i) digest += static_cast<char>(word >> (i * 8));
  return digest;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const auto v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                   (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left gives two characters and "==", two give three and "=". A 20-byte digest is six
  // groups plus two bytes, so 28 characters.
  if (const auto rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string accept_value(std::string_view key) {
  return base64(sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

std::string accept_upgrade(int fd) {
  const std::string request = read_header(fd);
  send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " +
                   accept_value(header_value(request, "Sec-WebSocket-Key")) + "\r\n\r\n");
  return request;
}

std::optional<Frame> read_frame(int fd) {
  std::array<unsigned char, 2> head{};
  if (!read_exact(fd, head.data(), 2)) return std::nullopt;
  Frame f;
  f.fin = (head[0] & 0x80) != 0;
  f.opcode = head[0] & 0x0f;
  f.masked = (head[1] & 0x80) != 0;
  std::uint64_t length = head[1] & 0x7f;
  // 126 announces a two-byte length and 127 an eight-byte one, high byte first: 0x01 0x2C gives (1
  // << 8) | 0x2C = 300.
  if (length >= 126) {
    std::array<unsigned char, 8> ext{};
    const std::size_t n = length == 126 ? 2 : 8;
    if (!read_exact(fd, ext.data(), n)) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
  }
  std::array<unsigned char, 4> mask{};
  if (f.masked && !read_exact(fd, mask.data(), 4)) return std::nullopt;
  f.payload.resize(length);
  if (!read_exact(fd, f.payload.data(), length)) return std::nullopt;
  if (f.masked)
    for (std::size_t i = 0; i < length; ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ mask[i % 4]);
  return f;
}

// Uses the shortest length form: 125 fits the second byte, 126 becomes 126, 0, 126, and 65536
// needs the eight-byte form. Those values leave the mask bit clear.
std::string frame(int opcode, std::string_view payload, bool fin) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>(std::uint64_t{payload.size()} >> (i * 8));
  }
  out += payload;
  return out;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xff);
  out += reason;
  return out;
}

// The casts stop sign extension: for 1000, bytes 0x03 0xE8, a signed 0xE8 would set the high bits
// too. A lone byte also gives 0.
std::uint16_t close_code(std::string_view payload) {
  if (payload.size() < 2) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                    static_cast<unsigned char>(payload[1]));
}

void reset(int fd) {
  // Zero linger makes the later close drop unsent data and send RST. The descriptor stays open
  // here; RawServer closes it after the script.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace peer
