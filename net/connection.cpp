#include "net/connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "net/close_text.hpp"

// Who runs the I/O.
//
// Every operation on the stream is asynchronous, on an io_context that no thread owns. A
// caller that is waiting for its own operation (the reader in read(), the writer in
// write_text(), a closer in close()) takes the single runner role, under mutex_, and runs
// handlers until its operation is done; it then gives the role up and wakes the other
// waiters, one of which takes it if its own operation is still pending. A caller that finds
// the role taken does not touch the stream: it posts its initiation, which wakes the runner
// out of epoll, and sleeps on turn_ until a handler run by the runner marks its operation
// done, or the role is free.
//
// The reader spends nearly all its time waiting for bytes, and a write posted to it would
// cost two thread switches. So once nothing is ready and its read is the only thing under
// way on the socket (Link::only_reading(): one read, no write, no timer), the reader gives
// the role up (parked_) and waits in ppoll on the socket and on wake_fd_, outside Asio; a
// writer then finds the role free and runs its own write. The reader takes the role back
// when the socket is readable or it is woken, and runs what is ready before it waits again.
// Operations started by a caller outside Asio's run (run_direct()) complete without a turn
// through the io_context when they can: a write the socket takes at once, a read whose
// bytes are at hand. A read that must wait for bytes then waits in the Link, not in the
// reactor: the parked reader's own wait tells when to receive, so bytes cost one wake-up
// and one receive, without a look into the reactor on either side. Before any run of the
// io_context that may block, the runner hands such a read to the reactor
// (Link::receive_in_reactor()), so that a writer stuck on a full socket still reads, as
// below. Once there, the reader's wait is level-triggered on the descriptor and Asio's own
// epoll is edge-triggered: whoever's epoll_wait sees the edge performs the pending receive
// there and then, so bytes the reader was woken for are either read by that runner or
// still reported to the reader's next run of the reactor. (Every read tries its receive
// once before it waits in the reactor, so an edge that came while no read was waiting
// loses nothing.) The reader is woken (wake_reader()) whenever it could not otherwise go
// on: its read completed on another thread; a runner gave the role up while handlers may
// still be ready or while the socket holds more than that one read (a pong or close frame
// waiting to be written, a timer armed, the socket closed by close(), which ppoll does not
// notice). A runner that gives the role up while the reader is parked first runs what is
// ready, so nothing is left queued with nobody to run it; otherwise the waiters it wakes on
// turn_ run it.
//
// Why nothing can race: the stream, the socket, their timers and Beast's internal state are
// touched only by initiations and handlers, and those run only on the thread that holds the
// role, of which there is at most one; the role passes between threads under mutex_, which
// orders one runner's handlers before the next's. The parked reader touches nothing but the
// descriptor number it took while it held the role, and the descriptor can be closed only by
// a later runner, which then wakes it. Pings answered with a pong and a close answered with a
// close are written by the read operation itself, inside those same handlers, so they take
// turns with a write of ours through Beast's own write lock, exactly as with one I/O thread.
// The reader runs only while it is in read(): a pending write never depends on the reader's
// thread, since its writer runs the handlers itself when nobody else does.
//
// A read_until() whose deadline passes gives the role up and leaves its read under way: the
// handlers it would have run stay queued for the next runner, and the next read takes the
// same operation up where it was (a handler that ran meanwhile has already marked it done).
// Writes take turns (writing_): Beast allows one at a time, and more than one thread writes
// (the reader's own thread among them, between its reads).
namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

constexpr std::size_t kFrameMax = 4096;
const char* const kClosedText = "connection closed by this client";
// Handlers run at most without waiting, before the reader parks or a runner gives the role
// up; what is still ready then is run by a woken reader or by the next runner.
constexpr int kDrainMax = 64;
// How long a woken reader watches for a writer to give the role up before it sleeps.
constexpr std::chrono::microseconds kRoleSpin{50};

}  // namespace

Connection::Connection(std::size_t read_message_max, std::chrono::milliseconds close_wait)
    : ws_(ioc_), close_wait_(close_wait), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  ws_.auto_fragment(true);
  ws_.write_buffer_bytes(kFrameMax);
  ws_.read_message_max(read_message_max);
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) close_seen_ = true;
  });
}

Connection::~Connection() {
  close();
  work_.reset();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Error Connection::run_dial(asio::awaitable<Error> steps) {
  Error result{"dial did not finish"};
  asio::co_spawn(ioc_, std::move(steps), [&result](std::exception_ptr failure, Error err) {
    result = failure ? Error{"dial failed"} : std::move(err);
  });
  ioc_.run();
  ioc_.restart();
  return result;
}

void Connection::start() {
  // Keeps run_one() waiting for the next handler instead of returning once nothing is pending.
  work_.emplace(ioc_.get_executor());
  ws_.next_layer().read_ahead();
  ws_.next_layer().bound_closing_writes(
      [](const void* stream) { return !static_cast<const Socket*>(stream)->is_open(); }, &ws_,
      close_wait_);
}

// Starts an operation and returns once `done` is set by its handler, or once `deadline`
// has passed (a read only: the operation then goes on). The initiation runs at once when
// nobody holds the role, otherwise on the runner's thread.
template <class Initiate>
void Connection::perform(Lock& lock, Initiate initiate, const bool& done, Caller caller,
                         const TimePoint* deadline) {
  if (running_) {
    asio::post(ioc_, std::move(initiate));
  } else {
    running_ = true;
    lock.unlock();
    run_direct(initiate);
    lock.lock();
    run_pending(lock, done, caller, deadline);
  }
  run_until(lock, done, caller, deadline);
}

// With the role held, outside the io_context's run: runs `start`, then every completion it
// left for run_immediate(), which may start and complete further operations in turn.
template <class Start>
void Connection::run_direct(Start&& start) {
  Link& link = ws_.next_layer();
  link.direct_io(true);
  start();
  link.run_immediate();
  link.direct_io(false);
}

namespace {

bool passed(const std::chrono::steady_clock::time_point* deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

}  // namespace

// With the role held: runs handlers until `done` or the deadline, then gives the role up.
// The reader may return without the role, when it was taken while it waited beside the
// socket.
void Connection::run_pending(Lock& lock, const bool& done, Caller caller,
                             const TimePoint* deadline) {
  while (!done && !passed(deadline)) {
    if (caller == Caller::reader && wake_fd_ >= 0 && (nothing_queued() || drain(lock, &done)) &&
        !done && ws_.next_layer().only_reading()) {
      bool readable = false;
      if (!park(lock, done, deadline, readable)) return;
      if (readable) {
        lock.unlock();
        run_direct([this] { ws_.next_layer().resume_receive(); });
        lock.lock();
      }
      continue;
    }
    if (done) break;
    lock.unlock();
    ws_.next_layer().receive_in_reactor();
    if (deadline)
      ioc_.run_one_until(*deadline);
    else
      ioc_.run_one();
    lock.lock();
  }
  give_up(lock);
}

void Connection::run_until(Lock& lock, const bool& done, Caller caller,
                           const TimePoint* deadline) {
  while (!done && !passed(deadline)) {
    if (running_) {
      if (deadline)
        turn_.wait_until(lock, *deadline);
      else
        turn_.wait(lock);
      continue;
    }
    running_ = true;
    run_pending(lock, done, caller, deadline);
  }
}

// With the role held. While the reader's read waits in the Link for bytes (and, as the
// caller checks, is all there is on the socket), nothing the reader must run can be queued in
// the io_context: an initiation posted meanwhile is run by its own caller, who waits for the
// role the reader gives up, and the reactor's note of bytes that came is not needed by a read
// that receives them itself. The reader may then wait beside the socket without a look into
// the reactor first.
bool Connection::nothing_queued() const { return ws_.next_layer().receive_waiting(); }

// With the role held: runs what is ready, without waiting for anything. True when nothing
// was left ready. With `until`, it stops as soon as that is set: a reader whose message is
// in need not look into the reactor once more, and whatever is still ready then is run by
// the next runner (its own next read, or a writer, which finds the role free).
bool Connection::drain(Lock& lock, const bool* until) {
  lock.unlock();
  bool empty = false;
  // Reading `until` here is safe: only handlers run by this thread, the role's holder, set it.
  for (int i = 0; i < kDrainMax && !empty && !(until && *until); ++i)
    empty = ioc_.poll_one() == 0;
  lock.lock();
  return empty;
}

// With the role held and the read waiting only for bytes: gives the role up and waits for
// the socket to become readable, for wake_reader() or for the deadline; `readable` tells
// whether the socket was. Returns true with the role taken back, false when the read ended
// meanwhile or the deadline passed while another caller held the role.
bool Connection::park(Lock& lock, const bool& done, const TimePoint* deadline, bool& readable) {
  pollfd waits[2] = {{beast::get_lowest_layer(ws_).socket().native_handle(), POLLIN, 0},
                     {wake_fd_, POLLIN, 0}};
  parked_ = true;
  running_ = false;
  turn_.notify_all();
  lock.unlock();
  timespec timeout{};
  if (deadline) {
    const auto left = std::max(*deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  }
  while (::ppoll(waits, 2, deadline ? &timeout : nullptr, nullptr) < 0 && errno == EINTR) {
  }
  readable = waits[0].revents != 0;
  if (waits[1].revents) {
    eventfd_t ignored;
    ::eventfd_read(wake_fd_, &ignored);
  }
  lock.lock();
  parked_ = false;
  if (running_ && !done) await_role(lock);
  while (running_ && !done) {
    if (!deadline) {
      turn_.wait(lock);
    } else if (turn_.wait_until(lock, *deadline) == std::cv_status::timeout) {
      return false;
    }
  }
  if (done) return false;
  running_ = true;
  return true;
}

// The bytes the reader woke for are most often an answer to what a writer has just sent,
// and that writer gives the role up a few microseconds after its write. Sleeping on turn_
// for it would cost the reader a second wake-up, dearer than watching the role for a while.
void Connection::await_role(Lock& lock) {
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kRoleSpin;
  while (running_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
}

void Connection::give_up(Lock& lock) {
  if (parked_ && !(drain(lock) && ws_.next_layer().only_reading())) wake_reader();
  running_ = false;
  turn_.notify_all();
}

// Called under mutex_.
void Connection::wake_reader() {
  if (parked_) ::eventfd_write(wake_fd_, 1);
}

Error Connection::read(std::string& message) {
  bool timed_out = false;
  return read_message(message, nullptr, timed_out);
}

Error Connection::read_until(std::string& message, TimePoint deadline, bool& timed_out) {
  return read_message(message, &deadline, timed_out);
}

Error Connection::read_message(std::string& message, const TimePoint* deadline,
                               bool& timed_out) {
  Lock lock(mutex_);
  timed_out = false;
  if (!reading_) {
    if (read_failure_) return read_failure_;
    reading_ = true;
    read_done_ = false;
    incoming_.clear();
    perform(
        lock,
        [this] {
          ws_.async_read(incoming_buffer_.emplace(incoming_),
                         [this](const error_code& ec, std::size_t) {
                           std::lock_guard guard(mutex_);
                           if (ec) read_failure_.text = read_error_text(ec);
                           read_done_ = true;
                           turn_.notify_all();
                           wake_reader();
                         });
        },
        read_done_, Caller::reader, deadline);
  } else {
    run_until(lock, read_done_, Caller::reader, deadline);
  }
  if (!read_done_) {
    timed_out = true;
    return {};
  }
  reading_ = false;
  // Moved, not copied: one copy of a message, at its own size, and none kept here.
  message = std::move(incoming_);
  incoming_ = std::string();
  if (read_failure_) message.clear();
  return read_failure_;
}

// Called under mutex_, inside the read's handler.
std::string Connection::read_error_text(const error_code& ec) const {
  if (close_seen_ || ec == websocket::error::closed) {
    const auto& reason = ws_.reason();
    const auto code = reason.code == websocket::close_code::none ? 1005 : reason.code;
    return close_text(static_cast<std::uint16_t>(code),
                      std::string_view(reason.reason.data(), reason.reason.size()));
  }
  if (closed_) return kClosedText;
  if (ec == asio::error::eof) return abnormal_closure_text();
  return ec.message();
}

// Once the connection is known to be gone, writes fail at once with the reason it went, not
// with the library's "operation canceled". Called under mutex_.
Error Connection::write_refusal() const {
  if (closed_) return {kClosedText};
  if (write_failure_) return write_failure_;
  return read_failure_;
}

Error Connection::write_text(std::string_view payload) {
  Lock lock(mutex_);
  while (writing_) turn_.wait(lock);
  return write_message(lock, payload);
}

std::optional<Error> Connection::write_text_if_free(std::string_view payload) {
  Lock lock(mutex_);
  if (writing_) return std::nullopt;
  return write_message(lock, payload);
}

// Beast allows one write at a time; the next writer waits for writing_ to end.
Error Connection::write_message(Lock& lock, std::string_view payload) {
  if (auto refusal = write_refusal()) return refusal;
  writing_ = true;
  bool done = false;
  Error result;
  perform(
      lock,
      [this, payload, &done, &result] {
        ws_.text(true);
        ws_.async_write(asio::buffer(payload.data(), payload.size()),
                        [this, &done, &result](const error_code& ec, std::size_t) {
                          std::lock_guard guard(mutex_);
                          if (ec) {
                            auto refusal = write_refusal();
                            write_failure_.text = refusal ? refusal.text : ec.message();
                            result = write_failure_;
                          }
                          done = true;
                          turn_.notify_all();
                        });
      },
      done, Caller::other);
  writing_ = false;
  turn_.notify_all();
  return result;
}

void Connection::close() {
  Lock lock(mutex_);
  if (closed_) return;
  closed_ = true;
  bool done = false;
  perform(
      lock,
      [this, &done] {
        auto& tcp = beast::get_lowest_layer(ws_);
        error_code ignored;
        tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tcp.close();
        ws_.next_layer().abort_receive();
        std::lock_guard guard(mutex_);
        done = true;
        turn_.notify_all();
        wake_reader();
      },
      done, Caller::other);
}

}  // namespace net
