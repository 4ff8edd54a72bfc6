#include "client2/backend.hpp"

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
#include "tui/app.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kInterruptLine =
    "Received SIGINT interrupt signal. Closing all pending connections";
constexpr std::string_view kTimeoutLine = "Timeout in closing receiving channel. Exiting....";
// How long a failed write waits for the reader to fail with the same connection.
constexpr auto kReaderGrace = std::chrono::milliseconds(100);

// The running session: the only writer on the connection.
class SessionLoop {
 public:
  SessionLoop(UIContainer& container, SessionValues& values, net::Connection& conn,
              const vesk::Uuid& id, const SessionTimings& timings)
      : container_(container), values_(values), conn_(conn), id_(id), timings_(timings) {}

  // Returns once the session has ended, with why; the connection is then closed.
  asio::awaitable<std::string> run() {
    vesk::SessionCommand command;
    bool update = false;
    int interrupt = 0;
    rendezvous::Ticker ticker(std::chrono::duration_cast<Clock::duration>(timings_.period));
    // No priority: when several are ready the wait takes any one of them. Until a match is
    // known every tick would find nothing to poll, so the ticker is left out of the wait and
    // an idle client sleeps; the wait takes the first "found" instead, and the ticks that fell
    // due meanwhile are dropped as ticks that found no match would be.
    rendezvous::Select idle, polling;
    int on_command = 0, on_update = 0, on_interrupt = 0, on_done = 0, on_tick = 0;
    for (rendezvous::Select* events : {&idle, &polling}) {
      on_command = events->recv(values_.cmd, command);
      on_update = events->recv(container_.GetUpdate, update);
      on_interrupt = events->recv(values_.interrupt, interrupt);
      // The interpreter's end (left, a failed read) ends the session at once, not at a tick.
      on_done = events->signal(values_.done);
    }
    const int on_match = idle.signal(values_.match_found);
    on_tick = polling.tick(ticker);
    const int on_poll_failed = polling.signal(poll_failed_);
    polling_ = &polling;
    held_during_poll_[0] = on_command;
    held_during_poll_[1] = on_update;
    held_during_poll_[2] = on_tick;
    for (bool running = true; running;) {
      const bool match_known = values_.match_found.raised();
      rendezvous::Select& events = match_known ? polling : idle;
      const int k = co_await events.wait();
      if (!match_known && k == on_match) {
        ticker.skip(Clock::now());
        continue;
      }
      if (k == on_command)
        running = co_await write(vesk::to_json(command), "Error during writing to websocket:");
      if (k == on_update) running = co_await request_state();
      if (k == on_interrupt) {
        interrupted();
        running = false;
      }
      if (match_known && k == on_tick) running = poll();
      if (match_known && k == on_poll_failed)
        running = co_await write_failed("Error writing to websocket:", poll_error_);
      if (k == on_done) {
        reason_ = values_.done_reason;
        running = false;
      }
      // A SIGINT taken while a write was under way: the leave follows the write.
      if (leave_deadline_ && reason_.empty()) co_await leave();
      if (leave_deadline_) running = false;
    }
    conn_.close();
    // A poll still under way completes with the socket; its completion must find us.
    if (poll_out_) co_await poll_out_->wait();
    co_return reason_;
  }

 private:
  // Writes text, waiting for the write while watching the interpreter and SIGINT: a write the
  // server does not take must not hold the session. Once the interpreter has ended, or the
  // leave's time is up, the write is abandoned with the socket. False when the session ends.
  asio::awaitable<bool> write(std::string text, std::string_view failure) {
    const std::optional<net::Error> written = co_await send(std::move(text));
    if (!written) co_return false;
    if (*written) co_return co_await write_failed(failure, *written);
    co_return true;
  }

  // The write's outcome, or nullopt when the session ended while it waited (wait_for_write).
  asio::awaitable<std::optional<net::Error>> send(std::string text) {
    rendezvous::Signal written;
    net::Error err;
    // Both outlive the completion: every way out of the wait below waits for it.
    conn_.write_text(std::move(text), [&err, &written](net::Error e) {
      err = std::move(e);
      written.raise();
    });
    const bool waited = co_await wait_for_write(written);
    if (!waited) co_return std::nullopt;
    co_return err;
  }

  // A write fails mostly because the connection did: the reader then fails at once too, and
  // its line is the session's end, as it is when the read fails first. Only a write that
  // fails on a connection whose reading goes on has a line of its own.
  asio::awaitable<bool> write_failed(std::string_view failure, net::Error err) {
    const bool reader_failed = co_await values_.done.wait_for(kReaderGrace);
    reason_ = reader_failed ? values_.done_reason : applog::printe(failure, err.text);
    co_return false;
  }

  asio::awaitable<bool> wait_for_write(rendezvous::Signal& written) {
    int signo = 0;
    rendezvous::Select s;
    const int on_written = s.signal(written);
    s.signal(values_.done);  // any other case: the interpreter has ended
    const int on_interrupt = s.recv(values_.interrupt, signo);
    for (;;) {
      const int k = leave_deadline_ ? co_await s.wait_until(*leave_deadline_) : co_await s.wait();
      if (k == on_written) co_return true;
      if (k == on_interrupt) {
        if (!leave_deadline_) interrupted();
        continue;
      }
      if (k == rendezvous::Select::timed_out) {
        applog::print(kTimeoutLine);
        reason_ = kInterruptReason;
      } else if (leave_deadline_) {
        applog::print("Receiver Channel Closed! Exiting....");
        reason_ = kInterruptReason;
      } else {
        reason_ = values_.done_reason;
      }
      // The write cannot complete in time, or nobody reads the answers any more.
      conn_.close();
      co_await written.wait();
      co_return false;
    }
  }

  asio::awaitable<bool> request_state() {
    // Before the first state result there is nothing to refresh.
    if (!container_.state()) co_return true;
    vesk::SessionCommand c;
    c.ID = id_;
    c.MatchID = values_.matchID;
    c.Command = "play";
    c.GameCommand = vesk::Command{values_.pid, "s", "g"};
    if (!co_await write(vesk::to_json(c), "Error during writing to websocker:")) co_return false;
    co_await container_.Updated.send(true);
    co_return true;
  }

  // The one write the loop does not wait for in place, as it is the one an idle client makes
  // every period: the loop goes on waiting with the cases that would start another write (a
  // command, a state request, the next poll) switched off until the poll is out, which
  // switches them back on without a turn of the loop's own. Ending, an interrupt and a failed
  // poll are taken meanwhile, as for any write. False when the session ends.
  bool poll() {
    if (values_.done.raised()) {
      reason_ = values_.done_reason;
      return false;
    }
    if (values_.matchID.is_nil()) return true;
    // The same text for every poll of a match: made once.
    if (poll_text_.empty() || poll_match_ != values_.matchID) {
      vesk::SessionCommand c;
      c.ID = id_;
      c.MatchID = values_.matchID;
      c.Command = "poll";
      poll_text_ = vesk::to_json(c);
      poll_match_ = values_.matchID;
    }
    for (const int i : held_during_poll_) polling_->enable(i, false);
    poll_out_.emplace();
    conn_.write_text(poll_text_, [this](net::Error err) { poll_written(std::move(err)); });
    return true;
  }

  void poll_written(net::Error err) {
    if (err) {
      // The session ends on it: what was switched off stays off.
      poll_error_ = std::move(err);
      poll_failed_.raise();
    } else {
      for (const int i : held_during_poll_) polling_->enable(i, true);
    }
    // The end of run() may wait for this; it resumes in a later turn.
    poll_out_->raise();
  }

  // SIGINT: logged at once; the leave's one second runs from here.
  void interrupted() {
    applog::print(kInterruptLine);
    leave_deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(timings_.leave_wait);
  }

  // Always ends the session. The leave carries the nil match id, whatever match is known.
  asio::awaitable<void> leave() {
    reason_ = kInterruptReason;
    vesk::SessionCommand c;
    c.ID = id_;
    c.Command = "leave";
    const std::optional<net::Error> written = co_await send(vesk::to_json(c));
    if (!written) co_return;
    if (*written) {
      reason_ = applog::printe("Error during closing websocket:", written->text);
      co_return;
    }
    const auto left = *leave_deadline_ - Clock::now();
    if (co_await values_.done.wait_for(left > Clock::duration::zero() ? left : Clock::duration::zero()))
      applog::print("Receiver Channel Closed! Exiting....");
    else
      applog::print(kTimeoutLine);
  }

  UIContainer& container_;
  SessionValues& values_;
  net::Connection& conn_;
  const vesk::Uuid id_;
  const SessionTimings timings_;
  std::string reason_;
  std::optional<Clock::time_point> leave_deadline_;
  vesk::Uuid poll_match_;
  std::string poll_text_;
  // The poll under way: the wait that goes on meanwhile, and what it holds back.
  rendezvous::Select* polling_ = nullptr;
  int held_during_poll_[3] = {};
  std::optional<rendezvous::Signal> poll_out_;  // while a poll is under way; raised at its end
  net::Error poll_error_;
  rendezvous::Signal poll_failed_;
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

asio::awaitable<void> backend(UIContainer& container, SessionValues& values,
                              InterruptWatch& interrupts, Options options) {
  interrupts.subscribe(values.interrupt);
  if (const auto e = co_await run_session(container, values, std::move(options.host),
                                          options.port, SessionTimings{}))
    tui::restore_and_exit(e->status, e->text);
  co_await answer_after_end(container, values);
}
