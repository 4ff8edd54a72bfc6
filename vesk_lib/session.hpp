#pragma once

#include <string>
#include <string_view>

#include "cmd.hpp"
#include "util.hpp"

namespace vesk {

// Words the client sends: "query", "join", "leave", "play", "poll".
using SessionCmd = std::string;
// Result texts the server sends ("found", "played", "update", ...).
using SessionResp = std::string;

// Every message the client sends.
struct SessionCommand {
  Uuid ID;                          // "player_id"
  Uuid MatchID;                     // "match_id"
  SessionCmd Command;               // "command"
  Ref<vesk::Command> GameCommand;   // "game_command", omitted when absent
};

// Every message the server sends.
struct SessionCommandResult {
  Uuid ID;                          // "player_id"
  Uuid MatchID;                     // "match_id"
  SessionResp Result;               // "result"
  Ref<CommandResult> GameResult;    // "game_result", omitted when absent
};

// Compact JSON, keys in declaration order, then one line feed; appended to out.
void write_json(std::string& out, const SessionCommand& command);
void write_json(std::string& out, const SessionCommandResult& result);
std::string to_json(const SessionCommand& command);
std::string to_json(const SessionCommandResult& result);

// Reads the first JSON value of the bytes; anything after it is ignored.
Result<SessionCommandResult> read_session_command_result(std::string_view bytes);
Result<SessionCommand> read_session_command(std::string_view bytes);

// "%v %v %v\n" forms: ID, Command or Result, then the inner record or "<nil>".
std::string session_command_form(const SessionCommand& command);
std::string session_command_result_form(const SessionCommandResult& result);

}  // namespace vesk
