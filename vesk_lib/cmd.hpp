#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "deck.hpp"
#include "game_view.hpp"

namespace vesk {

// "s" state, "a" action, "d" debug.
using CmdType = std::string;

// A game command, carried inside a session command.
struct Command {
  std::int64_t PlayerID = 0;  // "player_id": the sender's player number
  CmdType Type;               // "type"
  std::string Cmd;            // "cmd"
};

// The server's answer to a game command.
struct CommandResult {
  std::int64_t PlayerID = 0;                               // "player_id"
  CmdType ResultType;                                      // "result_type"
  Ref<GameView> StateResult;                               // "state_result", omitted when absent
  Ref<Deck> ActionResult;                                  // "action_result", omitted when absent
  std::shared_ptr<const boost::json::value> DebugResult;   // "debug_result", omitted when absent
};

// "%v %v %v": PlayerID, Type, Cmd.
std::string command_form(const Command& command);
// Debug value printed as its storage address ("0x..."), not the value.
std::string command_result_form(const CommandResult& result);
void append_v(std::string& out, const Command& command);
void append_v(std::string& out, const CommandResult& result);

}  // namespace vesk
