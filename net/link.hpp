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
// all there is. For a caller outside the io_context's run it also sends and receives itself,
// completing what it can at once without a turn through the io_context's queue.
#pragma once

#include <cerrno>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/buffer.hpp>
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

  explicit Link(boost::asio::io_context& ioc) : tcp_(ioc) { immediate_.reserve(4); }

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

  // From now on reads go through a buffer of bytes read ahead: the frames of a whole
  // message come in with one receive instead of one per header and payload piece, and a
  // read that finds its bytes here makes no system call. Without bytes at hand it is the
  // socket's own receive. Inside the io_context's run it is Asio's: tried at once and
  // otherwise waited for in the reactor, whose registration for input stands (a wait for
  // readiness would re-arm it with a system call each time). Outside it (see direct_io()) it
  // waits here instead, for the caller that watches the socket to try it (resume_receive())
  // or to hand it to the reactor before a run that may block (receive_in_reactor()). Such
  // reads know no timeout: the dial's reads, which its deadline bounds through the TCP
  // stream's timer, come before.
  void read_ahead() noexcept { read_ahead_ = true; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    ++reads_;
    Counted<std::decay_t<Handler>> counted{std::forward<Handler>(handler), &reads_};
    if (!read_ahead_) {
      tcp_.async_read_some(buffers, std::move(counted));
      return;
    }
    if (ahead_begin_ == ahead_end_ && boost::asio::buffer_size(buffers) > 0) {
      // A large read goes straight into the reader's own buffer, with no copy.
      const boost::asio::mutable_buffer first = *boost::asio::buffer_sequence_begin(buffers);
      if (first.size() >= sizeof ahead_) {
        receive(first, std::move(counted));
        return;
      }
      receive(boost::asio::buffer(ahead_), FillAhead<Buffers, decltype(counted)>{this, buffers, std::move(counted)});
      return;
    }
    complete(std::move(counted), {}, take_ahead(buffers));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (!closing_armed_ && probe_ && probe_(stream_)) {
      closing_armed_ = true;
      tcp_.expires_after(close_wait_);
    }
    ++writes_;
    Counted<std::decay_t<Handler>> counted{std::forward<Handler>(handler), &writes_};
    // Only the dial's writes and the closing's are timed; the others go straight to the
    // socket, without the timed stream's layer of operations around each send.
    if (read_ahead_ && !closing_armed_) {
      std::size_t sent = 0;
      if (direct_ && send_now(buffers, sent)) {
        complete(std::move(counted), {}, sent);
        return;
      }
      tcp_.socket().async_write_some(buffers, std::move(counted));
      return;
    }
    tcp_.async_write_some(buffers, std::move(counted));
  }

  // On while the caller runs operations outside the io_context's run (their initiations,
  // then run_immediate()). A write the socket takes at once, and a read whose bytes are at
  // hand, then complete through run_immediate() rather than through the io_context, whose
  // queue would first look into the reactor with a system call of its own; a read that must
  // wait for bytes waits here, not in the reactor.
  void direct_io(bool on) noexcept { direct_ = on; }

  // Runs the completions queued outside the io_context, in turn: one may start the next
  // operation, which may again complete at once.
  void run_immediate() {
    while (!immediate_.empty()) {
      Immediate next = std::move(immediate_.front());
      immediate_.erase(immediate_.begin());
      std::move(next.handler)(next.ec, next.n);
    }
  }

  // A read waits here for bytes (not in the reactor).
  bool receive_waiting() const noexcept { return waiting_.has_value(); }

  // Tries the read that waits here; true when it completed (to be run by run_immediate()).
  bool resume_receive() {
    if (!waiting_) return false;
    const ssize_t n = ::recv(tcp_.socket().native_handle(), waiting_->into.data(),
                             waiting_->into.size(), MSG_DONTWAIT);
    boost::system::error_code ec;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        more_at_hand_ = false;
        return false;
      }
      ec.assign(errno, boost::system::system_category());
    } else if (n == 0) {
      ec = boost::asio::error::eof;
    }
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    // A receive that filled its buffer most likely left more behind: the next is tried at once.
    more_at_hand_ = got == waiting_->into.size();
    complete(take_waiting().handler, ec, got);
    return true;
  }

  // Before a run of the io_context that may block: a read waiting here goes to the reactor,
  // so that whoever runs it sees its bytes come.
  void receive_in_reactor() {
    if (!waiting_) return;
    Waiting read = take_waiting();
    tcp_.socket().async_read_some(read.into, std::move(read.handler));
  }

  // The socket is being closed: a read waiting here ends as the reactor's would.
  void abort_receive() {
    if (!waiting_) return;
    complete(take_waiting().handler, boost::asio::error::operation_aborted, 0);
  }

  // A receive into the read-ahead buffer; public only for the associator below.
  template <class Buffers, class Handler>
  struct FillAhead {
    Link* link;
    Buffers buffers;
    Handler handler;

    void operator()(boost::system::error_code ec, std::size_t got) {
      std::size_t n = 0;
      if (!ec) {
        link->ahead_begin_ = 0;
        link->ahead_end_ = got;
        n = link->take_ahead(buffers);
      }
      std::move(handler)(ec, n);
    }
    friend bool asio_handler_is_continuation(FillAhead* self) {
      return boost_asio_handler_cont_helpers::is_continuation(self->handler);
    }
  };

 private:
  // Copies what was read ahead into buffers; the count copied.
  template <class Buffers>
  std::size_t take_ahead(const Buffers& buffers) {
    const std::size_t n = boost::asio::buffer_copy(
        buffers, boost::asio::buffer(ahead_ + ahead_begin_, ahead_end_ - ahead_begin_));
    ahead_begin_ += n;
    return n;
  }

  using Completion = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  struct Immediate {
    Completion handler;
    boost::system::error_code ec;
    std::size_t n;
  };
  struct Waiting {
    Completion handler;
    boost::asio::mutable_buffer into;
  };

  Waiting take_waiting() {
    Waiting read = std::move(*waiting_);
    waiting_.reset();
    return read;
  }

  // Outside the io_context's run a completion waits for run_immediate(); inside it, it goes
  // through the executor: a handler must never run inside its own initiation.
  template <class Handler>
  void complete(Handler&& handler, boost::system::error_code ec, std::size_t n) {
    if (direct_) {
      immediate_.push_back({Completion(std::forward<Handler>(handler)), ec, n});
      return;
    }
    boost::asio::post(get_executor(), boost::beast::bind_handler(std::forward<Handler>(handler), ec, n));
  }

  template <class Handler>
  void receive(boost::asio::mutable_buffer into, Handler&& handler) {
    if (!direct_) {
      tcp_.socket().async_read_some(into, std::forward<Handler>(handler));
      return;
    }
    waiting_.emplace(Waiting{Completion(std::forward<Handler>(handler)), into});
    // After a receive that left the socket empty, the caller's wait beside the socket tells
    // when to try: a receive now would most likely only say "not yet".
    if (more_at_hand_) resume_receive();
  }

  // One send without waiting; false, with nothing sent, when the socket would block or
  // fails (Asio's own write then waits, or reports the failure).
  template <class Buffers>
  bool send_now(const Buffers& buffers, std::size_t& sent) {
    iovec parts[kSendParts];
    std::size_t count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < kSendParts; ++it) {
      const boost::asio::const_buffer part = *it;
      if (part.size() == 0) continue;
      parts[count++] = {const_cast<void*>(part.data()), part.size()};
    }
    if (count == 0) return false;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(tcp_.socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent = static_cast<std::size_t>(n);
    return true;
  }

  static constexpr std::size_t kSendParts = 16;

  boost::beast::tcp_stream tcp_;
  bool direct_ = false;
  std::vector<Immediate> immediate_;
  std::optional<Waiting> waiting_;
  bool more_at_hand_ = true;
  bool read_ahead_ = false;
  char ahead_[16384];
  std::size_t ahead_begin_ = 0, ahead_end_ = 0;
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

// The handlers keep the executor, allocator and cancellation slot of the ones they wrap.
namespace net::detail {

template <template <class, class> class Associator, class Wrapped, class Handler, class DefaultCandidate>
struct ForwardedAssociator : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(const Wrapped& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const Wrapped& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

}  // namespace net::detail

template <template <class, class> class Associator, class Buffers, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, net::Link::FillAhead<Buffers, Handler>, DefaultCandidate>
    : net::detail::ForwardedAssociator<Associator, net::Link::FillAhead<Buffers, Handler>, Handler,
                                       DefaultCandidate> {};

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, net::Counted<Handler>, DefaultCandidate>
    : net::detail::ForwardedAssociator<Associator, net::Counted<Handler>, Handler, DefaultCandidate> {};
