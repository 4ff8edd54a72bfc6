// The WebSocket front of the trial server: one io_context thread, one session object per
// connection, the lobby behind them. Everything runs on that one thread, so the lobby needs
// no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace vesk::server {

struct ServerConfig {
  // A name (every address it resolves to is listened on), an IPv4 or an IPv6 address, the
  // latter bare or in brackets.
  std::string host = "127.0.0.1";
  std::uint16_t port = 7636;  // 0: the system picks one, see WsServer::port
  // Deals and ids from this seed, the same every run and so predictable to the players; from
  // the kernel's generator when none.
  std::optional<std::uint64_t> seed;
  // Limits that keep one bad client from costing much: slow handshakes are dropped, messages
  // above the size fail the read, and a client that stops reading is cut off once this many
  // results (or bytes) wait for it.
  std::chrono::milliseconds handshake_timeout{10'000};
  std::chrono::milliseconds idle_timeout{60'000};  // pings keep answering peers alive
  std::size_t read_message_max = 64 * 1024;
  std::size_t send_queue_max = 512;
  std::size_t send_queue_bytes_max = 4u << 20;
  // So that no one address can take every descriptor: at most this many connections from one
  // address at once (0: no limit), and once fewer than descriptor_margin descriptors are left
  // under the process's limit, each new connection first closes the one idle longest that has
  // no match, so a player from another address always gets in.
  std::size_t max_per_address = 16;
  std::size_t descriptor_margin = 32;
  // How long a seat reserved by "query" waits for its "join", a joined player for its
  // "ready", and a turn for its "end".
  std::chrono::milliseconds reserve_timeout{30'000};
  std::chrono::milliseconds ready_timeout{60'000};
  std::chrono::milliseconds turn_timeout{60'000};
  // On shutdown, how long the clients have to answer the close frame.
  std::chrono::milliseconds close_wait{2'000};
  // After a failed accept (out of descriptors, say) the next waits this long, twice as long
  // after each further failure up to the longest, so a full process table costs no CPU.
  std::chrono::milliseconds accept_pause_first{50};
  std::chrono::milliseconds accept_pause_longest{1'000};
  // Where log lines go, one call a line without its line feed; standard error when empty.
  std::function<void(const std::string&)> log;
};

class WsServer {
 public:
  WsServer(boost::asio::io_context& io, ServerConfig config);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Binds and listens on every address of the host, all on one port; accepting starts with
  // the io_context's run.
  boost::system::error_code listen();
  // The bound port, once listen succeeded.
  std::uint16_t port() const;
  // Stops accepting, sends every client a close frame with 1001 ("going away") and calls done
  // on the io_context's thread once every connection has ended or close_wait has passed,
  // whichever is first. Call on that thread.
  void shutdown(std::function<void()> done);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vesk::server
