#include "client2/session_end.hpp"

#include <array>
#include <optional>
#include <utility>

#include "net/close_text.hpp"
#include "tui/canvas.hpp"
#include "vesk_lib/util.hpp"

namespace {

constexpr std::string_view kQuit = " Press Ctrl+C to quit.";
constexpr std::string_view kResult = "Result: ";
constexpr std::string_view kReceive = "Error in receive: ";
constexpr std::string_view kClosed = "The server closed the connection";
constexpr std::string_view kClosedEnd = ".";

// Reasons by their start, the first that matches wins: a close frame with code 1006 is what
// the connection reports when the TCP connection ended without one, so it reads as lost.
// A close frame of the server's own is told apart before these (closed_text).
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

// "The server closed the connection (1001 maintenance).": the code and the server's reason,
// or the code's name when it gave none. The reason is outside text, escaped as in the log
// line, and cut so that the line never wraps on the pane; for its room the words "the session
// has ended" of the other ends are left out here, where the close says as much.
std::optional<std::string> closed_text(std::string_view reason) {
  if (!reason.starts_with(kReceive)) return std::nullopt;
  const auto parts = net::parse_close_text(reason.substr(kReceive.size()));
  if (!parts || parts->code == 1006) return std::nullopt;
  // A close frame without a code reads as 1005, which the server never sent.
  if (parts->code == 1005 && parts->reason.empty()) return std::nullopt;
  const std::string_view why = parts->reason.empty() ? parts->name : parts->reason;
  std::string inner = std::to_string(parts->code);
  if (!why.empty()) {
    inner += ' ';
    inner += vesk::escape_for_log(why);
  }
  constexpr int kRoom = static_cast<int>(kEndTextWidth - kResult.size() - kClosed.size() -
                                         kClosedEnd.size() - kQuit.size()) - 3;  // " (" ")"
  std::string out(kClosed);
  out += " (";
  out += tui::cut_to_width(inner, kRoom);
  out += ')';
  out += kClosedEnd;
  return out;
}

}  // namespace

std::string session_ended_text(std::string_view reason) {
  std::string out;
  if (auto closed = closed_text(reason))
    out = std::move(*closed);
  else
    out = what_happened(reason);
  out += kQuit;
  return out;
}
