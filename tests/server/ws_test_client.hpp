// A plain synchronous WebSocket client for poking the server with whatever bytes a test likes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "vesk_lib/session.hpp"

namespace vesk::server::testing {

class RawClient {
 public:
  // Connects from the loopback address from and, unless path is empty, performs the opening
  // handshake for it; with a read_limit, the handshake's reads and all later ones fail after it.
  RawClient(int port, const std::string& path = "/ws", int receive_buffer = 0,
            const std::string& from = "127.0.0.1",
            std::chrono::milliseconds read_limit = std::chrono::milliseconds(0));

  boost::system::error_code handshake_error() const { return handshake_error_; }
  boost::system::error_code write(const std::string& text, bool binary = false);
  boost::system::error_code write(const SessionCommand& command) { return write(to_json(command)); }
  // The next message's result, or the read error's message prefixed with "error: ".
  std::string read_result();
  Result<SessionCommandResult> read();
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws() { return ws_; }
  boost::asio::io_context& io() { return io_; }
  // Reads that wait longer fail; for tests whose failure on a wrong server is a wait for ever.
  void set_read_timeout(std::chrono::milliseconds limit);

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::system::error_code handshake_error_;
};

SessionCommand make_command(const Uuid& who, const Uuid& match, const char* word,
                            const char* type = nullptr, const char* text = "");

// A version 4 UUID whose bytes are all n (but the version's): one per player of a test.
Uuid id(std::uint8_t n);

// Reads until a result with this text arrives, kept in got; false when the connection ends
// first.
bool read_until(RawClient& c, const std::string& text, SessionCommandResult* got = nullptr);

}  // namespace vesk::server::testing
