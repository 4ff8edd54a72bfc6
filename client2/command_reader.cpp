/*
 * Turns typed lines into commands for the session driver, one at a time. GetCommand passes each
 * line to handle_line, which parses it against the session values of that moment and offers the
 * command until the driver takes it or the session ends. answer_after_end is the loop for the time
 * after that.
 */
#include "client2/command_reader.hpp"

#include "client2/session_end.hpp"

boost::asio::awaitable<void> handle_line(const std::string& input, const vesk::Uuid& uid,
                                         rendezvous::Chan<vesk::SessionCommand>& resp,
                                         UIContainer& container, SessionValues& values) {
  if (values.ended.raised()) {
    co_await container.Output.send(session_ended_text(values.end_reason));
    co_return;
  }
  auto c = parse_command(input, uid, values.matchID, values.pid);
  if (!c) co_return;
  // The driver may end while we wait for it to take the command.
  rendezvous::Select s;
  s.send(resp, *c);
  // The wait yields the index of the case that completed, so equality means the session ended
  // before the driver took the command.
  const int on_ended = s.signal(values.ended);
  if (co_await s.wait() == on_ended)
    co_await container.Output.send(session_ended_text(values.end_reason));
}

boost::asio::awaitable<void> GetCommand(vesk::Uuid uid,
                                        rendezvous::Chan<vesk::SessionCommand>& resp,
                                        UIContainer& container, SessionValues& values) {
  for (;;) {
    const std::string line = co_await container.Input.recv();
    co_await handle_line(line, uid, resp, container, values);
  }
}

boost::asio::awaitable<void> answer_after_end(UIContainer& container, SessionValues& values) {
  for (;;) {
    co_await container.Input.recv();
    co_await container.Output.send(session_ended_text(values.end_reason));
  }
}
