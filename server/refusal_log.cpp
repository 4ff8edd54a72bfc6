/*
 * Turns a refused command into one printable log line. refusal_line passes both the reason and the
 * received text through escape_for_log, which walks its input with escape_one; that returns how
 * many bytes it took, so the walk moves on by whole characters and ends on a character boundary.
 */
#include "server/refusal_log.hpp"

#include <cstdint>

namespace vesk::server {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void hex_escape(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  // Highest digit first: 0x1b with two digits is shifted by 4, then by 0, and gives 1b.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// The length of the valid UTF-8 sequence at text[i], 0 when there is none. Overlong forms,
// surrogates and values above U+10FFFF are not valid.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i);
  // 0x80 to 0xbf only continue a sequence, and 0xc0 and 0xc1 could only start overlong forms, so
  // they all get length 0.
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (lead > 0xf4 || length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  std::uint8_t second = byte(i + 1);
  if (lead == 0xe0 && second < 0xa0) return 0;  // overlong
  if (lead == 0xed && second >= 0xa0) return 0;  // surrogate
  if (lead == 0xf0 && second < 0x90) return 0;  // overlong
  if (lead == 0xf4 && second >= 0x90) return 0;  // above U+10FFFF
  return length;
}

// Appends the character at text[i] as shown in the log; returns the bytes it took.
std::size_t escape_one(std::string& out, std::string_view text, std::size_t i) {
  auto c = static_cast<std::uint8_t>(text[i]);
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c < 0x20 || c == 0x7f) {
    hex_escape(out, "\\x", c, 2);
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (std::size_t length = utf8_length(text, i); length == 0) {
    // Only the one bad byte is taken, so a good character right after it survives: c3 28 gives
    // \xc3 and then (.
    hex_escape(out, "\\x", c, 2);
  } else if (length == 2 && c == 0xc2 && static_cast<std::uint8_t>(text[i + 1]) < 0xa0) {
    hex_escape(out, "\\u", static_cast<std::uint8_t>(text[i + 1]), 4);  // C1 control
    return 2;
  } else {
    out.append(text.substr(i, length));
    return length;
  }
  return 1;
}

}  // namespace

std::string escape_for_log(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(text.size() < max_bytes ? text.size() : max_bytes);
  std::size_t i = 0;
  while (i < text.size() && i < max_bytes) i += escape_one(out, text, i);
  // The loop tests only where a character starts, so one begun before the cut is kept whole: with
  // a limit of 4, a three-byte character at 3 ends at 6.
  if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string refusal_line(Side side, std::string_view received, std::string_view reason) {
  std::string who = side == kNoSide ? "no player" : "player " + std::to_string(side);
  return "refused command from " + who + " (" + escape_for_log(reason) +
         "): " + escape_for_log(received);
}

}  // namespace vesk::server
