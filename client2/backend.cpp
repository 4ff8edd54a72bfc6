#include "client2/backend.hpp"

#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "client2/command_reader.hpp"
#include "client2/log.hpp"
#include "client2/response_interpreter.hpp"
#include "client2/session_end.hpp"
#include "net/connection.hpp"
#include "rendezvous/tasks.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kInterruptLine =
    "Received SIGINT interrupt signal. Closing all pending connections";
constexpr std::string_view kTimeoutLine = "Timeout in closing receiving channel. Exiting....";
// How long a failed write waits for the reader to fail with the same connection.
constexpr auto kReaderGrace = std::chrono::milliseconds(100);

// The driver's events by name: each is one case of its one Select, switched on and off by
// name (SessionLoop::arm). The order is the order of adding.
enum Event : int {
  kCommand,    // a typed command on cmd: written
  kUpdate,     // the server says the state changed (GetUpdate): one more state wanted
  kArrived,    // a state result came: the state request out is answered
  kInterrupt,  // SIGINT, kept until taken: the leave
  kDone,       // the interpreter has ended (left, a failed read): the session ends at once
  kMatch,      // a match became known: the ticker joins the wait
  kTick,       // the poll period
  kWritten,    // the write under way has completed
  kRedraw,     // the redraw request after a state request, taken by the refresher
  kEventCount
};

// What the write under way is; its failure has a line of its own for each.
enum class Writing { none, command, state, poll, leave };

std::string_view failure_text(Writing w) {
  switch (w) {
    case Writing::command: return "Error during writing to websocket:";
    case Writing::state: return "Error during writing to websocker:";
    case Writing::poll: return "Error writing to websocket:";
    case Writing::leave: return "Error during closing websocket:";
    case Writing::none: break;
  }
  return {};
}

// The running session: the only writer on the connection. One write at a time; the loop goes
// on waiting while it is under way, with the cases that would start another write switched
// off, so SIGINT, the interpreter's end and the server's updates are taken meanwhile and the
// interpreter, which hands the updates over, is never held by a write the server does not take.
class SessionLoop {
 public:
  SessionLoop(UIContainer& container, SessionValues& values, net::Connection& conn,
              const vesk::Uuid& id, const SessionTimings& timings)
      : container_(container),
        values_(values),
        conn_(conn),
        id_(id),
        timings_(timings),
        ticker_(std::chrono::duration_cast<Clock::duration>(timings.period)) {
    // No priority: when several are ready the wait takes any one of them.
    const int added[] = {
        events_.recv(values_.cmd, command_),      events_.recv(container_.GetUpdate, update_),
        events_.latch(values_.state_arrived),     events_.latch(values_.interrupt),
        events_.signal(values_.done),             events_.signal(values_.match_found),
        events_.tick(ticker_),                    events_.latch(written_),
        events_.send(container_.Updated, redraw_),
    };
    static_assert(std::size(added) == kEventCount);
    for (int i = 0; i < kEventCount; ++i)
      if (added[i] != i) std::abort();  // the names no longer match the cases
  }
  ~SessionLoop() {
    if (values_.poll_ticks == &ticker_) values_.poll_ticks = nullptr;
  }
  SessionLoop(const SessionLoop&) = delete;
  SessionLoop& operator=(const SessionLoop&) = delete;

  // Returns once the session has ended, with why; the connection is then closed. The loop
  // never returns with a write under way: its completion points here.
  asio::awaitable<std::string> run() {
    while (!ended_) {
      arm();
      const auto deadline = next_deadline();
      const int k = deadline ? co_await events_.wait_until(*deadline) : co_await events_.wait();
      take(k);
      if (!ended_) start_next_write();
    }
    values_.poll_ticks = nullptr;
    conn_.close();
    if (writing_ != Writing::none) {
      for (int i = 0; i < kEventCount; ++i) events_.enable(i, i == kWritten);
      co_await events_.wait();
    }
    co_return reason_;
  }

 private:
  // Until a match is known every tick would find nothing to poll, so the ticker is left out
  // of the wait and an idle client sleeps; the ticks that fall due meanwhile are dropped, as
  // ticks that found no match would be. Once SIGINT is taken only the leave's events count;
  // an update that comes then waits with the interpreter, as nobody asks for states any more.
  void arm() {
    const bool leaving = leave_deadline_.has_value();
    const bool ending = leaving || grace_.has_value();
    const bool free = writing_ == Writing::none && !redraw_owed_ && !ending;
    const bool match_known = values_.match_found.raised();
    events_.enable(kCommand, free);
    events_.enable(kUpdate, !ending);
    events_.enable(kArrived, true);
    events_.enable(kInterrupt, !leaving);
    events_.enable(kDone, true);
    events_.enable(kMatch, !match_known);
    events_.enable(kTick, match_known && free);
    events_.enable(kWritten, writing_ != Writing::none);
    events_.enable(kRedraw, redraw_owed_);
    values_.poll_ticks = match_known && !ending ? &ticker_ : nullptr;
  }

  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> d = leave_deadline_;
    for (const auto& t : {grace_ ? std::optional(grace_->until) : std::nullopt, state_out_until_})
      if (t && (!d || *t < *d)) d = t;
    return d;
  }

  void take(int k) {
    switch (k) {
      case kCommand: start_write(Writing::command, vesk::to_json(command_)); return;
      case kUpdate:
        // Before the first state result there is nothing to refresh.
        if (container_.state()) state_wanted_ = true;
        return;
      case kArrived: state_out_until_.reset(); return;
      case kInterrupt: interrupted(); return;
      case kDone: interpreter_ended(); return;
      case kMatch: ticker_.skip(Clock::now()); return;
      case kTick: poll(); return;
      case kWritten: written(); return;
      case kRedraw: redraw_owed_ = false; return;
      case rendezvous::Select::timed_out: deadline_passed(); return;
      default: return;
    }
  }

  // The leave once SIGINT is taken and no write is under way; else, while a state is wanted
  // and none is asked for, the state request, made with the values of its moment.
  void start_next_write() {
    if (writing_ != Writing::none) return;
    if (leave_deadline_) {
      if (leave_started_) return;
      leave_started_ = true;
      // The leave carries the nil match id, whatever match is known.
      vesk::SessionCommand c;
      c.ID = id_;
      c.Command = "leave";
      start_write(Writing::leave, vesk::to_json(c));
      return;
    }
    if (!state_wanted_ || state_out_until_ || redraw_owed_ || grace_) return;
    state_wanted_ = false;
    if (!container_.state()) return;
    vesk::SessionCommand c;
    c.ID = id_;
    c.MatchID = values_.matchID;
    c.Command = "play";
    c.GameCommand = vesk::Command{values_.pid, "s", "g"};
    start_write(Writing::state, vesk::to_json(c));
  }

  void start_write(Writing what, std::string text) {
    writing_ = what;
    conn_.write_text(std::move(text), written_handler());
  }

  std::function<void(net::Error)> written_handler() {
    return [this](net::Error err) {
      // A poll that went out leaves nothing to do but to switch the held cases back on, which
      // the wait under way takes as it is: the idle client's one write costs no turn of ours.
      if (!err && writing_ == Writing::poll) {
        writing_ = Writing::none;
        arm();
        return;
      }
      write_error_ = std::move(err);
      written_.set();
    };
  }

  void written() {
    const Writing what = writing_;
    writing_ = Writing::none;
    net::Error err = std::move(write_error_);
    if (err) {
      write_failed(what, std::move(err));
      return;
    }
    if (what == Writing::state) {
      redraw_owed_ = true;
      // Updates that come until its answer ask for one state more, no matter how many. An
      // answer that never comes is given up after a period.
      state_out_until_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(timings_.period);
    }
  }

  // A write fails mostly because the connection did: the reader then fails at once too, and
  // its line is the session's end, as it is when the read fails first. Only a write that
  // fails on a connection whose reading goes on has a line of its own. The leave's failure
  // ends the session at once.
  void write_failed(Writing what, net::Error err) {
    if (what == Writing::leave) {
      reason_ = applog::printe(failure_text(what), err.text);
      ended_ = true;
      return;
    }
    grace_ = Grace{Clock::now() + kReaderGrace, what, std::move(err)};
  }

  // SIGINT: logged at once; the leave's one second runs from here, and the leave goes as
  // soon as no write is under way.
  void interrupted() {
    applog::print(kInterruptLine);
    reason_ = kInterruptReason;
    grace_.reset();  // a failed write's end gives way to the leave's
    leave_deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(timings_.leave_wait);
  }

  void interpreter_ended() {
    if (leave_deadline_)
      applog::print("Receiver Channel Closed! Exiting....");
    else
      reason_ = values_.done_reason;
    ended_ = true;
  }

  void deadline_passed() {
    const auto now = Clock::now();
    if (leave_deadline_ && now >= *leave_deadline_) {
      // The write before the leave, the leave itself or its answer did not come in time.
      applog::print(kTimeoutLine);
      ended_ = true;
      return;
    }
    if (grace_ && now >= grace_->until) {
      reason_ = applog::printe(failure_text(grace_->what), grace_->err.text);
      ended_ = true;
      return;
    }
    if (state_out_until_ && now >= *state_out_until_) state_out_until_.reset();
  }

  void poll() {
    if (values_.done.raised()) {
      reason_ = values_.done_reason;
      ended_ = true;
      return;
    }
    if (values_.matchID.is_nil()) return;
    // The same text for every poll of a match: made once.
    if (poll_text_.empty() || poll_match_ != values_.matchID) {
      vesk::SessionCommand c;
      c.ID = id_;
      c.MatchID = values_.matchID;
      c.Command = "poll";
      poll_text_ = vesk::to_json(c);
      poll_match_ = values_.matchID;
    }
    // Kept as it is until the write is done: a poll starts only with no write under way.
    writing_ = Writing::poll;
    conn_.write_kept_text(poll_text_, written_handler());
  }

  // The wait after a failed write for the reader to fail with the same connection.
  struct Grace {
    Clock::time_point until;
    Writing what;
    net::Error err;
  };

  UIContainer& container_;
  SessionValues& values_;
  net::Connection& conn_;
  const vesk::Uuid id_;
  const SessionTimings timings_;
  rendezvous::Ticker ticker_;
  rendezvous::Latch written_;
  rendezvous::Select events_;
  vesk::SessionCommand command_;  // where kCommand puts the command
  bool update_ = false;           // where kUpdate puts its value
  bool redraw_ = true;            // what kRedraw hands over

  bool ended_ = false;
  std::string reason_;
  Writing writing_ = Writing::none;
  net::Error write_error_;
  bool redraw_owed_ = false;
  bool state_wanted_ = false;
  std::optional<Clock::time_point> state_out_until_;  // a state request is out, unanswered
  std::optional<Clock::time_point> leave_deadline_;   // SIGINT taken
  bool leave_started_ = false;
  std::optional<Grace> grace_;
  vesk::Uuid poll_match_;
  std::string poll_text_;
};

}  // namespace

asio::awaitable<std::optional<Exit>> run_session(UIContainer& container, SessionValues& values,
                                                 std::string host, std::int64_t port,
                                                 SessionTimings timings) {
  const vesk::Result<vesk::Uuid> id = vesk::new_uuid();
  if (!id) co_return Exit{2, id.error() + "\n"};

  net::DialConfig config;
  config.deadline = timings.dial_deadline;
  config.user_timeout = timings.user_timeout;
  const auto executor = co_await asio::this_coro::executor;
  net::DialResult dialed = co_await net::dial(executor, std::move(host), port, config);
  if (!dialed.conn)
    co_return Exit{1, applog::line("Error connecting to Websocket Server:" + dialed.err.text)};
  const std::unique_ptr<net::Connection> conn = std::move(dialed.conn);

  // The session's own tasks: each ends, cancelled, when the session does, before the
  // connection they share goes.
  rendezvous::Tasks tasks(executor);
  tasks.spawn(receiveHandler(*conn, container, values));
  tasks.spawn(GetCommand(*id, values.cmd, container, values));
  tasks.spawn(watch_silence(*conn, container, values, timings.silence));
  co_await drive_session(container, values, *conn, *id, timings);
  co_await tasks.stop();
  co_return std::nullopt;
}

asio::awaitable<void> drive_session(UIContainer& container, SessionValues& values,
                                    net::Connection& conn, vesk::Uuid id,
                                    SessionTimings timings) {
  const std::string reason = co_await SessionLoop(container, values, conn, id, timings).run();
  values.end_reason = reason;
  // From now on nothing takes commands: the reader must not wait for us any more.
  values.ended.raise();
  // Shown at once rather than at the next typed line.
  co_await container.Output.send(session_ended_text(reason));
}

asio::awaitable<Exit> backend(UIContainer& container, SessionValues& values,
                              InterruptWatch& interrupts, Options options) {
  interrupts.subscribe(values.interrupt);
  if (auto e = co_await run_session(container, values, std::move(options.host), options.port,
                                    SessionTimings{}))
    co_return std::move(*e);
  co_await answer_after_end(container, values);
  co_return Exit{};  // never: the answering goes on for as long as the loop runs
}
