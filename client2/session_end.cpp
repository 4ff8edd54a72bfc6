/*
 * Joins the notice piece by piece; "left" gives "Session has ended (left). Press Ctrl+C to quit."
 */
#include "client2/session_end.hpp"

std::string session_ended_text(std::string_view reason) {
  std::string out = "Session has ended";
  if (!reason.empty()) {
    out += " (";
    out.append(reason);
    out += ')';
  }
  out += ". Press Ctrl+C to quit.";
  return out;
}
