/*
 * Blocking WebSocket client and message helpers with which tests drive a server on the loopback
 * address. The constructor connects and optionally upgrades; tests then alternate writes and reads
 * on their own thread. Failures come back as values, so a test can expect a refusal or a hang-up.
 */
#include "ws_test_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace vesk::server::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

RawClient::RawClient(int port, const std::string& path, int receive_buffer, const std::string& from,
                     std::chrono::milliseconds read_limit)
    : ws_(io_) {
  auto& socket = ws_.next_layer();
  socket.open(tcp::v4());
  // Set before connecting, since TCP settles its window scaling in the handshake.
  if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  if (read_limit.count() > 0) set_read_timeout(read_limit);
  if (from != "127.0.0.1") socket.bind({asio::ip::make_address(from), 0}, handshake_error_);
  // The first failure is kept and skips the later steps.
  if (!handshake_error_)
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                   handshake_error_);
  // An empty path leaves a bare TCP connection that has sent no upgrade request.
  if (!handshake_error_ && !path.empty()) ws_.handshake("127.0.0.1", path, handshake_error_);
}

void RawClient::set_read_timeout(std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // The remainder under a second, in microseconds: 1500 ms gives 1 s and 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

boost::system::error_code RawClient::write(const std::string& text, bool binary) {
  boost::system::error_code ec;
  ws_.binary(binary);
  ws_.write(asio::buffer(text), ec);
  return ec;
}

Result<SessionCommandResult> RawClient::read() {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  ws_.read(buffer, ec);
  // The prefix tells a transport failure from a reply that could not be parsed.
  if (ec) return Result<SessionCommandResult>::failure("error: " + ec.message());
  return read_session_command_result(boost::beast::buffers_to_string(buffer.data()));
}

std::string RawClient::read_result() {
  auto r = read();
  return r ? r->Result : r.error();
}

SessionCommand make_command(const Uuid& who, const Uuid& match, const char* word, const char* type,
                            const char* text) {
  SessionCommand c;
  c.ID = who;
  c.MatchID = match;
  c.Command = word;
  if (type) c.GameCommand = Command{0, type, text};
  return c;
}

Uuid id(std::uint8_t n) {
  Uuid u;
  u.bytes.fill(n);
  // Sets the UUID version digit to 4, so even id(0) is not nil.
  u.bytes[6] = 0x40;
  return u;
}

// Discards every reply before the match, so waits must follow the order of arrival; a failed read
// or unparsable reply ends it with false.
bool read_until(RawClient& c, const std::string& text, SessionCommandResult* got) {
  for (;;) {
    auto r = c.read();
    if (!r) return false;
    if (r->Result == text) {
      if (got) *got = *r;
      return true;
    }
  }
}

}  // namespace vesk::server::testing
