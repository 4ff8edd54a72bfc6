#include "client2/session_end.hpp"

#include <array>
#include <utility>

namespace {

constexpr std::string_view kQuit = " Press Ctrl+C to quit.";

// Reasons by their start, the first that matches wins: a close frame with code 1006 is what
// the connection reports when the TCP connection ended without one, so it reads as lost.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kByStart{{
    {"Error in receive: websocket: close 1006",
     "The connection to the server was lost; the session has ended."},
    {"Error in receive: websocket: close ",
     "The server closed the connection; the session has ended."},
    {"Error in receive:", "Reading from the server failed; the session has ended."},
    // Every write failure's log line starts "Error" too: a command, a poll, the leave.
    {"Error", "Sending to the server failed; the session has ended."},
}};

std::string_view what_happened(std::string_view reason) {
  if (reason == kLeftReason) return "The server said \"left\": you are out of the match.";
  if (reason == kInterruptReason)
    return "Interrupted: the client left the match and closed the connection.";
  for (const auto& [start, text] : kByStart)
    if (reason.starts_with(start)) return text;
  return "The session has ended.";
}

}  // namespace

std::string session_ended_text(std::string_view reason) {
  std::string out(what_happened(reason));
  out += kQuit;
  return out;
}
