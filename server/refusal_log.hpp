// The server's log line for a refused command. The client only hears "generic error"; this
// line is where a player or an operator learns why.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/game.hpp"

namespace vesk::server {

// Commands are shown up to this many bytes, so a flood of big refused messages cannot make
// the log many times larger than the lines that matter.
inline constexpr std::size_t kLoggedCommandMax = 512;

// The text with every control character (C0, DEL and C1) and every byte that is not part of
// valid UTF-8 written as an escape, so a terminal following the log never obeys one. A
// backslash stays as it is: a command is JSON, whose own escapes read best unchanged, and a
// raw control character has no place in valid JSON. Cut after max_bytes of the input, on a
// character boundary, with the total length said.
std::string escape_for_log(std::string_view text, std::size_t max_bytes = kLoggedCommandMax);

// "refused command from player N (REASON): COMMAND", or "from no player" when the sender has
// not joined a side; COMMAND is the message as received.
std::string refusal_line(Side side, std::string_view received, std::string_view reason);

}  // namespace vesk::server
