// The session driver: reads the command line, connects to the game server, starts the
// response interpreter and the command reader, then runs the session loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "client2/hub.hpp"
#include "client2/options.hpp"

namespace net {
class WsClient;
}

// Runs the whole session with the process's own session values and returns when it ends;
// the screen keeps running. Option errors, -h, missing randomness and a failed dial end
// the process through tui::restore_and_exit, so the lines are seen on a restored terminal.
// SIGINT is caught from the start of this call on and is never given back.
void backend(UIContainer& container, int argc, char** argv);

// The settings a test may shorten; the program uses these values.
struct SessionTimings {
  std::chrono::nanoseconds period{std::chrono::seconds(2)};       // between polls
  std::chrono::nanoseconds leave_wait{std::chrono::seconds(1)};   // for done after SIGINT
  std::chrono::milliseconds dial_deadline{std::chrono::seconds(45)};
};

// Start-up from the UUID on, then the session loop. Returns nothing once a session has run
// and ended (connection closed, values.ended raised), or the exit to take when it could not
// start (no randomness: 2; dial failure: 1 with its log line as the text).
std::optional<Exit> run_session(UIContainer& container, SessionValues& values,
                                const std::string& host, std::int64_t port,
                                const SessionTimings& timings);

// The session loop alone, on an open connection whose reader and command tasks run already:
// writes commands and state requests, turns an interrupt into the leave, ends when the
// interpreter has ended (values.done). Returns once the session has ended, with conn
// closed, values.end_reason set, values.ended raised and the session's end with its reason
// taken by the message pane (Output).
void drive_session(UIContainer& container, SessionValues& values, net::WsClient& conn,
                   const vesk::Uuid& id, const SessionTimings& timings);
