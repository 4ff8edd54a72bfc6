// The layer under the WebSocket stream: the TCP stream, with the two ways the WebSocket
// library's own closing would wait without a limit taken out of it.
//
// When the library fails a connection (a frame it rejects, a message over the cap) or answers
// a close, it writes its close frame and then tears the connection down, which for TCP means
// reading until the server hangs up. Both waits are unbounded there, and the read reports its
// error only after both. Here every write made once the stream has left the open state runs
// against the close wait, and the teardown ends at once after shutting our send side: the
// read fails as soon as the close frame is out, and the socket itself is closed by close()
// (the session does so at its next tick) or by the connection's destruction.
//
// Every read and write on the socket passes here, so the layer also counts those under way:
// the connection's reader leaves Asio to wait beside the socket only while its one read is
// all there is.
#pragma once

#include <chrono>
#include <type_traits>
#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace net {

// A socket operation's handler that marks the operation ended before it runs on, so that the
// count of operations on the socket is exact whenever no handler is running.
template <class Handler>
struct Counted {
  Handler handler;
  int* pending;

  template <class... Args>
  void operator()(Args&&... args) {
    --*pending;
    std::move(handler)(std::forward<Args>(args)...);
  }

  // A step of a composed operation stays marked as one, so that Asio queues its completion on
  // the running thread instead of waking another.
  friend bool asio_handler_is_continuation(Counted* self) {
    return boost_asio_handler_cont_helpers::is_continuation(self->handler);
  }
};

class Link {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  // True once the stream above has begun closing; asked before each write.
  using ClosingProbe = bool (*)(const void* stream);

  explicit Link(boost::asio::io_context& ioc) : tcp_(ioc) {}

  executor_type get_executor() noexcept { return tcp_.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return tcp_; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return tcp_; }

  // From now on a write made while `probe(stream)` holds gives up, closing the socket, once
  // `wait` has passed since the first such write.
  void bound_closing_writes(ClosingProbe probe, const void* stream, std::chrono::milliseconds wait) {
    probe_ = probe;
    stream_ = stream;
    close_wait_ = wait;
  }

  // True when the only thing under way on the socket is one read waiting for bytes: no
  // write, no timer. Asked only by the thread that runs the handlers, between them.
  bool only_reading() const noexcept {
    return reads_ == 1 && writes_ == 0 && !closing_armed_ && tcp_.socket().is_open();
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    ++reads_;
    tcp_.async_read_some(buffers, Counted<std::decay_t<Handler>>{std::forward<Handler>(handler), &reads_});
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (!closing_armed_ && probe_ && probe_(stream_)) {
      closing_armed_ = true;
      tcp_.expires_after(close_wait_);
    }
    ++writes_;
    tcp_.async_write_some(buffers, Counted<std::decay_t<Handler>>{std::forward<Handler>(handler), &writes_});
  }

 private:
  boost::beast::tcp_stream tcp_;
  ClosingProbe probe_ = nullptr;
  const void* stream_ = nullptr;
  std::chrono::milliseconds close_wait_{};
  bool closing_armed_ = false;
  int reads_ = 0;
  int writes_ = 0;
};

// Found by the WebSocket stream through argument-dependent lookup, in place of the library's
// teardown for TCP, which would wait for the server to hang up.
inline void teardown(boost::beast::role_type, Link& link, boost::system::error_code& ec) {
  link.next_layer().socket().shutdown(boost::asio::socket_base::shutdown_send, ec);
  ec = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, Link& link, Handler&& handler) {
  boost::system::error_code ignored;
  link.next_layer().socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
  // Completed through the executor: a handler must never run inside its own initiation.
  boost::asio::post(link.get_executor(), boost::beast::bind_front_handler(
                                             std::forward<Handler>(handler), boost::system::error_code{}));
}

}  // namespace net

// The handler keeps the executor, allocator and cancellation slot of the one it wraps.
template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, net::Counted<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(const net::Counted<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const net::Counted<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};
