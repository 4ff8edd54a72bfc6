#include "client2/backend.hpp"

#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "client2/command_reader.hpp"
#include "client2/interrupt.hpp"
#include "client2/log.hpp"
#include "client2/match_poller.hpp"
#include "client2/options.hpp"
#include "client2/response_interpreter.hpp"
#include "client2/session_end.hpp"
#include "net/ws_client.hpp"
#include "tui/app.hpp"

namespace {

// The running session: the only writer on the connection.
class SessionLoop {
 public:
  SessionLoop(UIContainer& container, SessionValues& values, net::WsClient& conn,
              const vesk::Uuid& id, const SessionTimings& timings)
      : container_(container), values_(values), conn_(conn), id_(id), timings_(timings) {}

  // Returns once the session has ended, with why; the connection is then closed.
  std::string run() {
    vesk::SessionCommand command;
    bool update = false;
    int interrupt = 0;
    // No priority: when several are ready the wait takes any one of them.
    rendezvous::Select events;
    const int on_command = events.recv(values_.cmd, command);
    const int on_update = events.recv(container_.GetUpdate, update);
    const int on_interrupt = events.recv(values_.interrupt, interrupt);
    // The polls are written on the interpreter's thread (client2/match_poller.hpp), so no
    // timer wakes this loop: the interpreter's end is an event of its own.
    const int on_done = events.signal(values_.done);
    for (bool running = true; running;) {
      const int k = events.wait();
      if (k == on_command) running = write(command, "Error during writing to websocket:");
      if (k == on_update) running = request_state();
      if (k == on_interrupt) running = leave();
      if (k == on_done) running = interpreter_ended();
    }
    values_.polls.close();
    conn_.close();
    return reason_;
  }

 private:
  bool write(const vesk::SessionCommand& c, std::string_view failure) {
    if (const net::Error err = conn_.write_text(vesk::to_json(c))) {
      reason_ = applog::printe(failure, err.text);
      return false;
    }
    return true;
  }

  bool request_state() {
    // Before the first state result there is nothing to refresh.
    if (!container_.state()) return true;
    vesk::SessionCommand c;
    c.ID = id_;
    c.MatchID = values_.matchID.load();
    c.Command = "play";
    c.GameCommand = vesk::Command{values_.pid.load(), "s", "g"};
    if (!write(c, "Error during writing to websocker:")) return false;
    container_.Updated.send(true);
    return true;
  }

  // Left, or a failed read or poll: nothing more will come. The reason was logged there.
  bool interpreter_ended() {
    reason_ = values_.done_reason.load();
    return false;
  }

  // Always ends the session. The leave carries the nil match id, whatever match is known.
  bool leave() {
    applog::print("Received SIGINT interrupt signal. Closing all pending connections");
    reason_ = kInterruptReason;
    // No poll may follow the leave.
    values_.polls.close();
    vesk::SessionCommand c;
    c.ID = id_;
    c.Command = "leave";
    if (!write(c, "Error during closing websocket:")) return false;
    if (values_.done.wait_for(timings_.leave_wait))
      applog::print("Receiver Channel Closed! Exiting....");
    else
      applog::print("Timeout in closing receiving channel. Exiting....");
    return false;
  }

  UIContainer& container_;
  SessionValues& values_;
  net::WsClient& conn_;
  const vesk::Uuid id_;
  const SessionTimings timings_;
  std::string reason_;
};

}  // namespace

std::optional<Exit> run_session(UIContainer& container, SessionValues& values,
                                const std::string& host, std::int64_t port,
                                const SessionTimings& timings) {
  const vesk::Result<vesk::Uuid> id = vesk::new_uuid();
  if (!id) return Exit{2, id.error() + "\n"};

  net::DialConfig config;
  config.deadline = timings.dial_deadline;
  net::Error err;
  // Shared with the interpreter, which may still hold it after the session has ended.
  std::shared_ptr<net::WsClient> conn = net::WsClient::dial(host, port, config, err);
  if (!conn) return Exit{1, applog::line("Error connecting to Websocket Server:" + err.text)};

  const auto start = MatchPoller::Clock::now();
  std::thread([conn, uid = *id, period = timings.period, start, &container, &values] {
    MatchPoller poller(*conn, uid, values,
                       std::chrono::duration_cast<MatchPoller::Clock::duration>(period), start);
    receiveHandler(*conn, container, values, &poller);
  }).detach();
  std::thread([uid = *id, &container, &values] {
    GetCommand(uid, values.cmd, container, values);
  }).detach();

  drive_session(container, values, *conn, *id, timings);
  return std::nullopt;
}

void drive_session(UIContainer& container, SessionValues& values, net::WsClient& conn,
                   const vesk::Uuid& id, const SessionTimings& timings) {
  const std::string reason = SessionLoop(container, values, conn, id, timings).run();
  values.end_reason.store(reason);
  // From now on nothing takes commands: the reader must not wait for us any more.
  values.ended.raise();
  // Shown at once rather than at the next typed line.
  container.Output.send(session_ended_text(reason));
}

void backend(UIContainer& container, int argc, char** argv) {
  SessionValues& values = session_values();
  subscribe_interrupt(values.interrupt);

  const auto parsed = parse_options(std::vector<std::string>(argv, argv + argc));
  if (const Exit* e = std::get_if<Exit>(&parsed)) tui::restore_and_exit(e->status, e->text);
  const Options& options = std::get<Options>(parsed);

  if (const auto e = run_session(container, values, options.host, options.port, SessionTimings{}))
    tui::restore_and_exit(e->status, e->text);
}
