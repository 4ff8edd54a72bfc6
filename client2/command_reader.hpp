// The command reader: each typed line becomes at most one command for the game server.
// The language is a number, then text: "0 query", "0 join", "0 leave", "1 <state command>",
// "2 <action command>". Lines that do not fit are dropped without a word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client2/hub.hpp"
#include "vesk_lib/session.hpp"

// s without its first character, a character being one UTF-8 sequence (one byte when the
// sequence is invalid); the empty text stays empty.
std::string trimFirstRune(std::string_view s);

// White space at both ends removed, white space being what Unicode calls so.
std::string_view trim_space(std::string_view s);

// The command for one line, given this client's id and the session values as they are now,
// or nothing when the line is dropped.
std::optional<vesk::SessionCommand> parse_command(std::string_view input, const vesk::Uuid& uid,
                                                  const vesk::Uuid& match_id, std::int64_t pid);

// Handles one line taken from Input: sends its command on resp, waiting until the session
// driver takes it. Once the driver has ended (values.ended), whatever was typed is dropped
// and the session's end with its reason is shown instead (session_ended_text), so the
// typing task is never held for ever.
boost::asio::awaitable<void> handle_line(const std::string& input, const vesk::Uuid& uid,
                                         rendezvous::Chan<vesk::SessionCommand>& resp,
                                         UIContainer& container, SessionValues& values);

// The task: takes lines from Input for ever. resp is the driver's command queue.
boost::asio::awaitable<void> GetCommand(vesk::Uuid uid,
                                        rendezvous::Chan<vesk::SessionCommand>& resp,
                                        UIContainer& container, SessionValues& values);
