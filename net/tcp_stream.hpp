// The TCP layer under the WebSocket stream: Beast's basic_stream, with a rate policy that
// limits nothing: it tells the connection when a write has completed, and counts the reads
// that completed (a read that stops counting while bytes wait is held up). Once the WebSocket
// stream is closing, the only writes are its close frame, and the connection uses that moment
// to end the closing without waiting for the server to hang up (see connection.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/rate_policy.hpp>

namespace net {

class WriteWatch {
 public:
  // Runs after each completed write on the socket; empty: nothing runs.
  std::function<void()> after_write;
  // Reads completed on the socket so far.
  std::uint64_t reads = 0;

 private:
  friend class boost::beast::rate_policy_access;
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  std::size_t available_read_bytes() const noexcept { return kAll; }
  std::size_t available_write_bytes() const noexcept { return kAll; }
  void transfer_read_bytes(std::size_t) noexcept { ++reads; }
  void transfer_write_bytes(std::size_t) const {
    if (after_write) after_write();
  }
  void on_timer() const noexcept {}
};

// On the io_context's own executor rather than a type-erased one: every composed operation of
// a read or a write keeps a work guard and an executor of this type, and the erased one costs
// an indirect copy, move and destruction at each (about a tenth of an idle poll's instructions).
using TcpStream = boost::beast::basic_stream<boost::asio::ip::tcp,
                                             boost::asio::io_context::executor_type, WriteWatch>;

}  // namespace net
