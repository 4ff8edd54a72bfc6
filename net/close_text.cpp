/*
 * Builds one line from a close code, its name in a small table and the optional reason; a
 * connection lost without a close frame takes the same path as code 1006.
 */
#include "net/close_text.hpp"

#include <array>
#include <utility>

namespace net {
namespace {

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 12> kNames{{
    {1000, "normal"},
    {1001, "going away"},
    {1002, "protocol error"},
    {1003, "unsupported data"},
    {1005, "no status"},
    {1006, "abnormal closure"},
    {1007, "invalid payload data"},
    {1008, "policy violation"},
    {1009, "message too big"},
    {1010, "mandatory extension missing"},
    {1011, "internal server error"},
    {1015, "TLS handshake error"},
}};

}  // namespace

std::string close_text(std::uint16_t code, std::string_view reason) {
  std::string text = "websocket: close " + std::to_string(code);
  // An unlisted code simply gets no name: 4000 with reason "bye" gives "websocket: close 4000:
  // bye".
  for (const auto& [known, name] : kNames) {
    if (known == code) {
      text += " (";
      text += name;
      text += ')';
    }
  }
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

// Gives "websocket: close 1006 (abnormal closure): unexpected EOF".
std::string abnormal_closure_text() { return close_text(1006, "unexpected EOF"); }

}  // namespace net
