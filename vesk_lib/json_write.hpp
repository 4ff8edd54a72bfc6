// The JSON writer behind write_json: compact, keys in record order, and this dialect's
// escaping ("<", ">" and "&" as \u003c \u003e \u0026, other controls as \u00xx except the
// five two-character escapes, U+2028 and U+2029 escaped, each invalid UTF-8 byte as \ufffd).
// Everything appends to the caller's text.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "vesk_lib/session.hpp"

namespace vesk::json_write {

void string(std::string& out, std::string_view text);
void any(std::string& out, const boost::json::value& value);
void card(std::string& out, const Card& card);
void board(std::string& out, const Board& board);
void deck(std::string& out, const Deck& deck);
void player(std::string& out, const Player& player);
void game_view(std::string& out, const GameView& view);
void command(std::string& out, const Command& command);
void command_result(std::string& out, const CommandResult& result);

}  // namespace vesk::json_write
