// One WebSocket connection on the caller's event loop. Plain Beast: one read under way, one
// write on the wire at a time, Beast's own timers working. Every member is called on the
// loop's thread (the executor's); nothing here starts a thread, takes a lock or blocks.
//
// Operations may still be under way when the Connection is destroyed: the stream and its
// queue live in a state that every operation keeps alive until its completion has run, so
// destroying the Connection only closes the socket (which completes them with an error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/tcp_stream.hpp"
#include "net/ws_client.hpp"

namespace net {

class Connection {
 public:
  // No permessage-deflate: the stream is compiled without it, so it is never offered. The
  // TCP layer is Beast's basic_stream with a rate policy that watches writes (tcp_stream.hpp).
  using Socket = boost::beast::websocket::stream<TcpStream, false>;

  Connection(boost::asio::any_io_executor ex, const DialConfig& config);
  ~Connection();  // closes
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // For the dial and for tests (for example Beast's timeout option).
  Socket& socket();

  // The next text or binary message into `message` (replaced). One read at a time. Pings are
  // answered and closes echoed while it waits. Error texts: "websocket: close 1000 (normal)",
  // "...: reason", "websocket: close 1006 (abnormal closure): unexpected EOF", or the
  // system's text. After a failed read every later read fails at once with the same text, and
  // the socket is closed (a write still under way fails). A close from the server, or its end
  // of the stream, ends the read at once even while a write of ours cannot complete. Cancelling
  // the read (through its cancellation slot) fails the connection as a failed read does.
  boost::asio::awaitable<Error> read(std::string& message);
  // One text message, in frames of at most 4096 payload bytes, masked. Calls queue in order:
  // one write on the wire at a time (pings queue with them). Once a read has failed it fails
  // at once with the read's text. Completes with an error when close() is called meanwhile.
  // Beast's own control frames (a pong, the close) may go out between two of its frames, as
  // the protocol allows.
  boost::asio::awaitable<Error> write_text(std::string payload);
  // The same, for a caller that waits for more than the write at once: done runs on the loop
  // once the message is out or has failed (never inside this call).
  void write_text(std::string payload, std::function<void(Error)> done);
  // The same for a text the caller keeps as it is until done has run (one sent again and
  // again, made once): nothing is copied.
  void write_kept_text(const std::string& payload, std::function<void(Error)> done);
  // Sends a ping control frame (empty payload) after the writes queued before it; a failure
  // shows up in the read, not here. Never blocks the caller.
  void ping();
  // Runs on the loop each time anything arrives from the server: a whole message, a ping, a
  // pong or a close frame.
  void set_activity_handler(std::function<void()> handler);
  // Closes the TCP connection without a close message. Idempotent. A pending read and
  // pending writes then complete with an error.
  void close();

  struct State;  // the stream and the queue; defined in connection.cpp
  struct Pending;  // one entry of the queue

 private:
  void write_pending(Pending&& pending);
  std::shared_ptr<State> state_;
};

struct DialResult {
  std::unique_ptr<Connection> conn;
  Error err;
};

// Dials "ws://" + host + ":" + port + "/ws" on ex, through a proxy when the environment names
// one for this host, within config.deadline over all steps. On failure conn is null and err
// says why ("websocket: bad handshake", the proxy's reason, the system's text, or
// `invalid host "..."`). The name lookup may run on a thread of its own, abandoned at the
// deadline; nothing else runs off the loop.
boost::asio::awaitable<DialResult> dial(boost::asio::any_io_executor ex, std::string host,
                                        std::int64_t port, DialConfig config);

}  // namespace net
