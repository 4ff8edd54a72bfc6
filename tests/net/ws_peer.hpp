// The other end of the connection for the tests: a server that reads and writes raw bytes on
// a plain socket, so that the client's exact bytes (header order, masking, frame sizes) are
// what the test sees, with nothing lenient in between.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace peer {

// Accepts one connection on a loopback port of its own and runs the script on it in a thread.
class RawServer {
 public:
  using Script = std::function<void(int fd)>;
  explicit RawServer(Script script, const char* address = "127.0.0.1");
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::uint16_t port() const { return port_; }
  bool ok() const { return listener_ >= 0; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A loopback port nothing listens on right now.
std::uint16_t free_port();

bool send_all(int fd, std::string_view bytes);
bool read_exact(int fd, void* data, std::size_t size);
// Reads up to and including the blank line that ends an HTTP header.
std::string read_header(int fd);
// The value of a header line of an HTTP message, empty when absent.
std::string header_value(std::string_view message, std::string_view name);
// Blocks until the peer closes its side; returns the bytes it sent meanwhile.
std::string drain(int fd);

std::string sha1(std::string_view bytes);
std::string base64(std::string_view bytes);
std::string accept_value(std::string_view key);

// Reads the client's handshake and answers 101 with the correct accept value; returns the
// request as read.
std::string accept_upgrade(int fd);

struct Frame {
  bool fin = false;
  int opcode = 0;
  bool masked = false;
  std::string payload;  // unmasked
};
std::optional<Frame> read_frame(int fd);
// An unmasked frame, as a server sends it.
std::string frame(int opcode, std::string_view payload, bool fin = true);
std::string close_payload(std::uint16_t code, std::string_view reason = "");
// The code of a close frame's payload; 0 for an empty payload.
std::uint16_t close_code(std::string_view payload);

// Closes with RST instead of FIN.
void reset(int fd);

}  // namespace peer
