// The session driver: connects to the game server, starts the response interpreter and the
// command reader, then runs the session loop. Every task is a coroutine on the caller's loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client2/hub.hpp"
#include "client2/interrupt.hpp"
#include "client2/options.hpp"
#include "client2/silence_watch.hpp"

namespace net {
class Connection;
}

// The settings a test may shorten; the program uses these values.
struct SessionTimings {
  std::chrono::nanoseconds period{std::chrono::seconds(2)};       // between polls
  std::chrono::nanoseconds leave_wait{std::chrono::seconds(1)};   // for done after SIGINT
  std::chrono::milliseconds dial_deadline{std::chrono::seconds(45)};
  // Unanswered data or probes for this long break the connection (TCP_USER_TIMEOUT).
  std::chrono::milliseconds user_timeout{std::chrono::seconds(30)};
  SilenceTimings silence;
};

// The task: catches SIGINT from its start on (never given back), then runs the session with
// the options the entry read; once it has ended, answers every typed line with the end
// (answer_after_end), for ever; the screen keeps running. Returns only when the session
// could not start (missing randomness, a failed dial), with the exit to take: the entry owns
// the process's end, and restores the terminal before the line is written.
boost::asio::awaitable<Exit> backend(UIContainer& container, SessionValues& values,
                                     InterruptWatch& interrupts, Options options);

// Start-up from the UUID on, then the session loop. Returns nothing once a session has run
// and ended (connection closed, values.ended raised, and the session's tasks, the response
// interpreter, the command reader and the silence watch, ended with it), or the exit to take
// when it could not start (no randomness: 2; dial failure: 1 with its log line as the text).
boost::asio::awaitable<std::optional<Exit>> run_session(UIContainer& container,
                                                        SessionValues& values,
                                                        std::string host, std::int64_t port,
                                                        SessionTimings timings);

// The session loop alone, on an open connection whose reader and command tasks run already:
// writes commands, state requests and polls, turns an interrupt into the leave, ends when the
// interpreter has ended (values.done). Returns once the session has ended, with conn
// closed, values.end_reason set, values.ended raised and the session's end with its reason
// taken by the message pane (Output).
boost::asio::awaitable<void> drive_session(UIContainer& container, SessionValues& values,
                                           net::Connection& conn, vesk::Uuid id,
                                           SessionTimings timings);
