// The command language, apart from any task: a number, then text: "0 query", "0 join",
// "0 leave", "1 <state command>", "2 <action command>". Lines that do not fit give no
// command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk_lib/session.hpp"
#include "vesk_lib/util.hpp"

// s without its first character, a character being one UTF-8 sequence (one byte when the
// sequence is invalid); the empty text stays empty.
std::string trimFirstRune(std::string_view s);

// White space at both ends removed, white space being what Unicode calls so.
std::string_view trim_space(std::string_view s);

// The command for one line, given this client's id and the session values as they are now,
// or nothing when the line is dropped.
std::optional<vesk::SessionCommand> parse_command(std::string_view input, const vesk::Uuid& uid,
                                                  const vesk::Uuid& match_id, std::int64_t pid);
