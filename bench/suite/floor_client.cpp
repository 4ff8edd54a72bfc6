// The least a client can do with a state: one thread that dials the same WebSocket server as
// client2, blocks on a read of each frame, and makes one write of the new life value to its
// terminal. client_bench runs it beside client2 so that every latency and CPU figure has a
// floor measured on the same machine in the same minute.
//   floor_client -host H -port P
// It draws just what the harness waits for: "Awaiting player info" on the first row and the
// bottom-right corner of a frame; a state then rewrites the first row as "Your Life: N".
// Once a match is found it polls every 2 s as client2 does, so the idle figure has a floor too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollPeriod = std::chrono::seconds(2);

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A numeric IPv4 address only: the harness dials loopback, and a static program that resolves
// names needs the system's NSS modules at run time.
int dial(const char* host, const char* port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
  if (::inet_pton(AF_INET, host, &a.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The upgrade request and the wait for its answer; anything after the answer's blank line
// stays in `in` as the first frame bytes.
bool handshake(int fd, const std::string& host, const std::string& port, std::string& in) {
  const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host + ":" + port +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!write_all(fd, request)) return false;
  char buf[4096];
  for (;;) {
    const auto end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const bool ok = in.compare(0, 12, "HTTP/1.1 101") == 0;
      in.erase(0, end + 4);
      return ok;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// A client's frames are masked; the key need not be secret here, only present.
std::string masked_frame(int opcode, std::string_view payload) {
  static std::uint32_t seed = 0x9E3779B9u;
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  char key[4];
  std::memcpy(key, &seed, 4);
  out.append(key, 4);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}

// The text after `"key":"` up to the next quote, or empty.
std::string_view string_field(std::string_view json, std::string_view key) {
  const auto at = json.find(key);
  if (at == std::string_view::npos) return {};
  const auto begin = at + key.size();
  const auto end = json.find('"', begin);
  return end == std::string_view::npos ? std::string_view{} : json.substr(begin, end - begin);
}

class Floor {
 public:
  explicit Floor(int sock) : sock_(sock) {}

  // Runs until the server hangs up or closes.
  void run(std::string in) {
    in_ = std::move(in);
    while (take_frames()) {
      if (!wait_readable()) continue;
      char buf[65536];
      const ssize_t n = ::read(sock_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  // Blocks until the socket has bytes; false when it is time to poll instead.
  bool wait_readable() {
    if (poll_.empty()) return true;  // no match: the read itself blocks
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_poll_ - Clock::now()).count();
    pollfd p{sock_, POLLIN, 0};
    if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0) return true;
    if (Clock::now() >= next_poll_) {
      next_poll_ += kPollPeriod;
      write_all(sock_, poll_);
    }
    return false;
  }

  // Handles every complete frame in in_; false after a close frame.
  bool take_frames() {
    std::size_t at = 0;
    for (;;) {
      const std::string_view rest = std::string_view(in_).substr(at);
      if (rest.size() < 2) break;
      const auto b0 = static_cast<unsigned char>(rest[0]);
      std::uint64_t len = static_cast<unsigned char>(rest[1]) & 0x7f;  // the server never masks
      std::size_t head = 2;
      const std::size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
      if (rest.size() < head + extra) break;
      if (extra) len = 0;
      for (std::size_t i = 0; i < extra; ++i) len = (len << 8) | static_cast<unsigned char>(rest[head + i]);
      head += extra;
      if (rest.size() < head + len) break;
      const std::string_view payload = rest.substr(head, len);
      at += head + len;
      const int opcode = b0 & 0x0f;
      if (opcode == 8) return false;
      if (opcode == 9) write_all(sock_, masked_frame(10, payload));
      if (opcode == 1) on_text(payload);
    }
    in_.erase(0, at);
    return true;
  }

  void on_text(std::string_view text) {
    const auto life = text.find("\"life\":");
    if (life != std::string_view::npos) {
      const auto begin = life + 7;
      const auto end = text.find_first_not_of("-0123456789", begin);
      line_.assign("\rYour Life: ");
      line_.append(text.substr(begin, end - begin));
      line_.append("\x1b[K");
      write_all(1, line_);
      return;
    }
    if (poll_.empty() && text.find("\"result\":\"found\"") != std::string_view::npos) {
      const std::string json = "{\"id\":\"79c8c292-6b94-45b5-b498-82321e35049e\",\"match_id\":\"" +
                               std::string(string_field(text, "\"match_id\":\"")) + "\",\"command\":\"poll\"}\n";
      poll_ = masked_frame(1, json);
      next_poll_ = Clock::now() + kPollPeriod;
    }
  }

  int sock_;
  std::string in_, line_, poll_;
  Clock::time_point next_poll_{};
};

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", port = "8080";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-host") == 0) host = argv[i + 1];
    if (std::strcmp(argv[i], "-port") == 0) port = argv[i + 1];
  }
  // Raw like client2's terminal, so that its bytes take the same path through the line
  // discipline.
  termios saved{};
  const bool tty = ::tcgetattr(0, &saved) == 0;
  if (tty) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);
  }
  const int sock = dial(host.c_str(), port.c_str());
  std::string in;
  int status = 1;
  if (sock >= 0 && handshake(sock, host, port, in)) {
    write_all(1, "\x1b[H\x1b[2J\x1b[40;120H\xe2\x94\x98\x1b[1;1HAwaiting player info");
    Floor(sock).run(std::move(in));
    status = 0;
  } else {
    std::fprintf(stderr, "floor_client: cannot reach %s:%s\n", host.c_str(), port.c_str());
  }
  if (sock >= 0) ::close(sock);
  if (tty) ::tcsetattr(0, TCSANOW, &saved);
  return status;
}
