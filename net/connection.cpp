#include "net/connection.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "net/close_text.hpp"
#include "net/stall_watch.hpp"

// How the connection is driven.
//
// Everything runs on the caller's event loop, one handler at a time, so no state here needs
// a lock. Beast allows one read and one write at a time on the stream: the caller's read() is
// that read (a second read while one is under way fails), and our writes go through a queue
// drained one entry at a time, each started by the last one's completion, so that a write and
// a ping never overlap. Pongs and the close echo are written by Beast's read itself, taking
// turns with the queue through Beast's own write lock.
//
// Two things Beast would otherwise wait for, and why it does not:
// - The closing. Once Beast has sent a close frame (echoing the server's, or failing the
//   connection for a frame it rejects) it reads until the server hangs up. The TCP layer's
//   rate policy tells us when a write completes; a completed write while the stream is no
//   longer open is that close frame, and we then shut the socket's receiving side, so the
//   reading ends at once (the kernel reports the end of the stream).
// - A write that cannot complete. A close frame that arrives while one of ours is on the wire
//   would wait for our write to end before its echo. The control callback sees the close
//   first and closes the socket: the write is abandoned, and the read fails with the close's
//   own text.
// - A write the peer does not take. The kernel's user timeout would end the connection once
//   the peer's window has stayed closed that long, live peer or not; so while a write of ours
//   has waited for a while (or bytes of ours wait in the kernel) the user timeout is off and
//   one timer, armed when a write starts and kept only while something of ours waits, watches
//   the peer (stall_watch.hpp). A dead peer fails the connection as the kernel's abort would,
//   with its text; a read held behind our write (a ping to answer, a frame to refuse, with
//   bytes waiting after it) fails the connection at once. Once nothing of ours waits, the
//   user timeout is back.
//
// The stream and the queue live in State, which every operation under way holds: destroying
// the Connection closes the socket, and the operations then complete on the loop as usual.
namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

constexpr std::size_t kFrameMax = 4096;
constexpr std::size_t kKeptRoom = 16 * 1024;
const char* const kClosedText = "connection closed by this client";
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The codes a close frame may carry, as IANA's registry has them. Beast refuses those of
// 1004-1006, 1015-2999 and below 1000 itself; the rest are left to us.
bool registered_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// The connection's stream runs on an io_context's executor; every loop of this program is one.
asio::io_context::executor_type loop_executor(const asio::any_io_executor& ex) {
  const auto* target = ex.target<asio::io_context::executor_type>();
  if (target == nullptr) std::abort();
  return *target;
}

}  // namespace

// One entry of the write queue: a text message, or a ping (which nobody waits for).
struct Connection::Pending {
  std::string payload;
  bool ping = false;
  std::function<void(Error)> done;  // for a message: runs on the loop once it is out or failed
  const std::string* kept = nullptr;  // the caller's own text, sent in place of payload
};

struct Connection::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor ex, const DialConfig& config)
      : ws(loop_executor(ex)),
        close_wait(config.close_wait),
        user_timeout(config.user_timeout),
        times(stall_times(config.user_timeout)),
        watch(std::move(ex)),
        judge(config.user_timeout) {}

  Socket ws;
  std::chrono::milliseconds close_wait;
  std::chrono::milliseconds user_timeout;  // zero: the dial set none, and nothing is watched
  StallTimes times;
  asio::steady_timer watch;  // armed only while a write of ours waits
  StallJudge judge;
  bool watch_armed = false;
  unsigned watch_generation = 0;  // a wait armed before the last arming or rest is stale
  bool stalled = false;  // the user timeout is off: the watch judges the peer
  bool backlog_seen = false;  // the last look found bytes of ours unsent, with no write on
  StallClock::time_point write_since;  // when the write on the wire began
  StallClock::time_point watch_due;
  Error aborted;  // the watch failed the connection
  std::deque<Pending> queue;
  std::function<void()> activity;
  bool writing = false;        // a write or ping of ours is on the wire
  bool reading = false;        // a read() is under way
  bool read_started = false;   // the dial is over: a closing may begin
  bool receive_shut = false;
  bool closed = false;         // close() was called
  bool close_seen = false;     // a close frame came from the server
  bool invalid_close = false;  // ... with a code the registry does not have
  Error read_failure;
  Error write_failure;

  void on_control(websocket::frame_type kind);
  void on_close_frame();
  void after_write();
  void enqueue(Pending&& pending);
  void send_front();
  void sent(const error_code& ec);
  void drop_socket();
  int fd();
  void write_starts();
  void write_ends();
  void arm_watch(StallClock::time_point at);
  void rest_watch();
  void on_watch();
  void leave_stall();
  void abort_with(int error);
  std::string read_error_text(const error_code& ec) const;
  Error write_refusal() const;
};

// The queue is drained one entry at a time, each started from the last one's completion: a
// write costs its own completion and nothing more, with no task of its own to start or wake.
void Connection::State::enqueue(Pending&& pending) {
  queue.push_back(std::move(pending));
  if (!writing) send_front();
}

void Connection::State::send_front() {
  while (!queue.empty()) {
    auto refusal = write_refusal();
    if (!refusal) break;
    Pending failed = std::move(queue.front());
    queue.pop_front();
    if (failed.done) failed.done(std::move(refusal));
  }
  if (queue.empty()) return;
  writing = true;
  Pending& front = queue.front();
  auto keep = shared_from_this();
  if (front.ping) {
    ws.async_ping({}, [keep](const error_code& ec) { keep->sent(ec); });
  } else {
    ws.text(true);
    ws.async_write(asio::buffer(front.kept != nullptr ? *front.kept : front.payload),
                   [keep](const error_code& ec, std::size_t) { keep->sent(ec); });
  }
  write_starts();
}

void Connection::State::sent(const error_code& ec) {
  writing = false;
  Pending done = std::move(queue.front());
  queue.pop_front();
  write_ends();
  Error result;
  // A ping that fails leaves its trace in the read, which fails the same way.
  if (ec && !done.ping) {
    auto refusal = write_refusal();
    if (!refusal && close_seen) refusal.text = read_error_text(ec);
    write_failure.text = refusal ? refusal.text : ec.message();
    result = write_failure;
  }
  send_front();
  if (done.done) done.done(std::move(result));
}

void Connection::State::on_control(websocket::frame_type kind) {
  if (kind == websocket::frame_type::close) on_close_frame();
  if (activity) activity();
}

// Beast has read the close frame and has not answered it yet.
void Connection::State::on_close_frame() {
  close_seen = true;
  const auto code = static_cast<std::uint16_t>(ws.reason().code);
  invalid_close = code != websocket::close_code::none && !registered_close_code(code);
  if (writing) {
    // The echo would wait for our write, which may never end.
    drop_socket();
    return;
  }
  // Bounds the writing of our close frame; the reading after it ends in after_write().
  beast::get_lowest_layer(ws).expires_after(close_wait);
  // Taking the write lock first, this close frame goes out in place of Beast's echo.
  if (invalid_close)
    ws.async_close(websocket::close_code::protocol_error, [keep = shared_from_this()](error_code) {});
}

void Connection::State::after_write() {
  if (!read_started || receive_shut || ws.is_open()) return;
  receive_shut = true;
  error_code ignored;
  beast::get_lowest_layer(ws).socket().shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
}

void Connection::State::drop_socket() {
  auto& tcp = beast::get_lowest_layer(ws);
  error_code ignored;
  tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  tcp.close();
}

std::string Connection::State::read_error_text(const error_code& ec) const {
  if (invalid_close) return make_error_code(websocket::error::bad_close_code).message();
  if (close_seen || ec == websocket::error::closed) {
    const auto& reason = ws.reason();
    const auto code = reason.code == websocket::close_code::none ? 1005 : reason.code;
    return close_text(static_cast<std::uint16_t>(code),
                      std::string_view(reason.reason.data(), reason.reason.size()));
  }
  if (aborted) return aborted.text;
  if (closed) return kClosedText;
  if (ec == asio::error::eof) return abnormal_closure_text();
  return ec.message();
}

// Once the connection is known to be gone, writes fail at once with the reason it went, not
// with the library's "operation canceled".
Error Connection::State::write_refusal() const {
  if (closed) return {kClosedText};
  if (aborted) return aborted;
  if (write_failure) return write_failure;
  return read_failure;
}

int Connection::State::fd() {
  auto& socket = beast::get_lowest_layer(ws).socket();
  return socket.is_open() ? socket.native_handle() : -1;
}

// Called once the write is started, and so once a write that the socket took at once has
// its completion queued: the look below comes after that completion, and only a write still
// on the wire then gets the watch (a timer armed and rested for every write would cost the
// loop's timer two system calls each time).
void Connection::State::write_starts() {
  write_since = StallClock::now();
  if (user_timeout.count() == 0 || watch_armed) return;
  asio::post(ws.get_executor(), [keep = shared_from_this(), since = write_since] {
    if (keep->writing && keep->write_since == since && !keep->watch_armed)
      keep->arm_watch(since + keep->times.stuck_after);
  });
}

// The user timeout comes back as soon as nothing of ours waits; bytes the kernel still holds
// leave that to the watch.
void Connection::State::write_ends() {
  if ((!watch_armed && !stalled) || !queue.empty()) return;
  int unsent = 0;
  if (const int socket = fd(); socket < 0 || ::ioctl(socket, SIOCOUTQNSD, &unsent) != 0) return;
  if (unsent != 0) return;
  if (stalled) leave_stall();
  // A write that went out leaves nothing to watch, and an idle loop nothing to wake for.
  rest_watch();
}

void Connection::State::arm_watch(StallClock::time_point at) {
  watch_armed = true;
  watch_due = at;
  watch.expires_at(at);
  watch.async_wait([keep = shared_from_this(), generation = ++watch_generation](error_code ec) {
    if (generation != keep->watch_generation) return;
    keep->watch_armed = false;
    if (!ec) keep->on_watch();
  });
}

void Connection::State::rest_watch() {
  if (!watch_armed) return;
  watch_armed = false;
  ++watch_generation;
  watch.cancel();
}

void Connection::State::on_watch() {
  if (closed || aborted) return;
  const auto now = StallClock::now();
  const auto link = sample_link(fd());
  if (!link) return;
  if (!writing && link->unsent == 0) {
    if (stalled) leave_stall();
    backlog_seen = false;
    return;  // idle: the timer rests until the next write
  }
  if (!stalled) {
    const bool stuck =
        (writing && now - write_since >= times.stuck_after) || (backlog_seen && link->unsent > 0);
    if (!stuck) {
      backlog_seen = link->unsent > 0;
      arm_watch(writing ? write_since + times.stuck_after : now + times.stuck_after);
      return;
    }
    stalled = true;
    set_user_timeout(fd(), std::chrono::milliseconds(0));
    judge.restart();
  }
  StallJudge::Check check;
  check.at = now;
  check.link = *link;
  check.reads = beast::get_lowest_layer(ws).rate_policy().reads;
  check.read_behind_write = reading && writing;
  check.on_time = now - watch_due < times.check_every / 2;
  switch (judge.judge(check)) {
    case StallJudge::Verdict::peer_gone: return abort_with(ETIMEDOUT);
    case StallJudge::Verdict::read_held: return abort_with(ECONNABORTED);
    case StallJudge::Verdict::none: break;
  }
  arm_watch(now + times.check_every);
}

void Connection::State::leave_stall() {
  stalled = false;
  if (const int socket = fd(); socket >= 0) set_user_timeout(socket, user_timeout);
}

// As the kernel's own abort would: the socket goes, and what is under way fails with the
// system's text for the error (a close frame seen first keeps its own text).
void Connection::State::abort_with(int error) {
  aborted.text = std::error_code(error, std::system_category()).message();
  drop_socket();
}

Connection::Connection(asio::any_io_executor ex, const DialConfig& config)
    : state_(std::make_shared<State>(std::move(ex), config)) {
  auto& ws = state_->ws;
  ws.auto_fragment(true);
  ws.write_buffer_bytes(kFrameMax);
  ws.read_message_max(config.read_message_max);
  // Both live inside the state, so a plain pointer to it outlives them.
  State* s = state_.get();
  ws.control_callback([s](websocket::frame_type kind, beast::string_view) { s->on_control(kind); });
  beast::get_lowest_layer(ws).rate_policy().after_write = [s] { s->after_write(); };
}

Connection::~Connection() { close(); }

Connection::Socket& Connection::socket() { return state_->ws; }

asio::awaitable<Error> Connection::read(std::string& message) {
  auto s = state_;
  // A small message is read into the room the last one left, so that an idle match's answers
  // cost no allocation; a large one's room is given back first rather than kept resident.
  if (message.capacity() > kKeptRoom) std::string().swap(message);
  message.clear();
  if (!s->read_failure && s->closed) s->read_failure.text = kClosedText;
  if (!s->read_failure && s->aborted) s->read_failure = s->aborted;
  if (s->read_failure) co_return s->read_failure;
  if (s->reading) co_return Error{"websocket: a read is already under way"};
  s->reading = true;
  s->read_started = true;
  auto buffer = asio::dynamic_buffer(message);
  auto [ec, size] = co_await s->ws.async_read(buffer, kNoThrow);
  s->reading = false;
  if (ec) {
    message.clear();
    s->read_failure.text = s->read_error_text(ec);
    // The connection is over: a write still on the wire is abandoned with the socket.
    s->drop_socket();
    co_return s->read_failure;
  }
  if (s->activity) s->activity();
  co_return Error{};
}

void Connection::write_text(std::string payload, std::function<void(Error)> done) {
  write_pending(Pending{std::move(payload), false, std::move(done)});
}

void Connection::write_kept_text(const std::string& payload, std::function<void(Error)> done) {
  write_pending(Pending{{}, false, std::move(done), &payload});
}

void Connection::write_pending(Pending&& pending) {
  if (auto refusal = state_->write_refusal()) {
    // Reported from the loop, as a completion always is.
    asio::post(state_->ws.get_executor(),
               [done = std::move(pending.done), refusal = std::move(refusal)]() mutable {
                 done(std::move(refusal));
               });
    return;
  }
  state_->enqueue(std::move(pending));
}

asio::awaitable<Error> Connection::write_text(std::string payload) {
  auto s = state_;
  if (auto refusal = s->write_refusal()) co_return refusal;
  // The completion may come after the caller's wait was cancelled: it then finds nobody.
  struct Outcome {
    explicit Outcome(asio::any_io_executor ex) : signal(std::move(ex)) {
      signal.expires_at(asio::steady_timer::time_point::max());
    }
    bool done = false;
    Error result;
    asio::steady_timer signal;  // never expires; cancelled once the write is done
  };
  auto outcome = std::make_shared<Outcome>(s->ws.get_executor());
  s->enqueue(Pending{std::move(payload), false, [outcome](Error result) {
                       outcome->done = true;
                       outcome->result = std::move(result);
                       outcome->signal.cancel();
                     }});
  if (!outcome->done) co_await outcome->signal.async_wait(kNoThrow);
  // Woken before its end only when the caller cancelled the wait; the write itself goes on.
  if (!outcome->done) co_return Error{make_error_code(asio::error::operation_aborted).message()};
  co_return outcome->result;
}

void Connection::ping() {
  if (state_->write_refusal()) return;
  state_->enqueue(Pending{std::string(), true, {}});
}

void Connection::set_activity_handler(std::function<void()> handler) {
  state_->activity = std::move(handler);
}

void Connection::close() {
  if (state_->closed) return;
  state_->closed = true;
  state_->drop_socket();
  state_->watch.cancel();
}

}  // namespace net
