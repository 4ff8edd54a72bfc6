/*
 * Builds the text for a WebSocket close code and reason, and takes such a text apart again. Both
 * directions use the same prefix and name table, so a changed name alters what is written and what
 * is accepted together. Parsing consumes the text from the front: prefix, digits, name, reason.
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

std::string_view name_of(std::uint16_t code) {
  for (const auto& [known, name] : kNames)
    if (known == code) return name;
  return {};
}

constexpr std::string_view kStart = "websocket: close ";

}  // namespace

std::string close_text(std::uint16_t code, std::string_view reason) {
  std::string text(kStart);
  text += std::to_string(code);
  if (const std::string_view name = name_of(code); !name.empty()) {
    text += " (";
    text += name;
    text += ')';
  }
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

std::optional<CloseParts> parse_close_text(std::string_view text) {
  if (!text.starts_with(kStart)) return std::nullopt;
  text.remove_prefix(kStart.size());
  unsigned code = 0;
  std::size_t digits = 0;
  // Stopping at five digits keeps code at 99999 or less, so it can't overflow before the range
  // check; a sixth digit stays in text and fails the match below.
  for (; digits < text.size() && digits < 5 && text[digits] >= '0' && text[digits] <= '9'; ++digits)
    code = code * 10 + static_cast<unsigned>(text[digits] - '0');
  if (digits == 0 || code > 0xffff) return std::nullopt;
  text.remove_prefix(digits);
  CloseParts parts;
  parts.code = static_cast<std::uint16_t>(code);
  parts.name = name_of(parts.code);
  if (!parts.name.empty()) {
    const std::string named = " (" + std::string(parts.name) + ")";
    // A code in the table must carry its name: "websocket: close 1000" alone is refused, while
    // "websocket: close 4000: bye" passes with an empty name.
    if (!text.starts_with(named)) return std::nullopt;
    text.remove_prefix(named.size());
  }
  if (text.empty()) return parts;
  if (!text.starts_with(": ")) return std::nullopt;
  // This view points into the caller's text, which must outlive the returned parts.
  parts.reason = text.substr(2);
  return parts;
}

std::string abnormal_closure_text() { return close_text(1006, "unexpected EOF"); }

}  // namespace net
