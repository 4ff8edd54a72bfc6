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

// Reads the first JSON value of the bytes; anything after it is ignored. Keys match a field
// exactly or else without regard to letter case (Unicode simple folding), one by one in
// document order, so the last of several keys for one field wins; unknown keys are skipped.
// null empties references, lists and the debug value and leaves every other field as it
// is; null alone gives an all-empty record. A record or list met twice is filled again in
// place. Invalid UTF-8 bytes in text, and escapes of half a surrogate pair, become U+FFFD.
//
// Which error a bad message reports: malformed JSON anywhere in the first value outweighs
// every field error, since the parser reads the value to its end whatever was met on the
// way. A UUID error ends the filling at once and stands. A value of the wrong type is
// dropped, what it holds unread, and reading goes on: the first of them is reported unless
// a UUID error comes later.
//
// The error text says which rule broke:
//   "incomplete JSON", "syntax error", ... : Boost.JSON's message for malformed input
//                                            (empty or blank input is incomplete)
//   "json: cannot unmarshal <value> into <target>" : a value of the wrong JSON type, where
//       <value> is "string", "bool", "array", "object", "number", or "number " and the
//       number's text when it is no integer in int64 range (or, in a debug value, beyond
//       the range of a double); <target> is the record's name for the whole message,
//       <kind> field "<key>" for a field (kind: integer, text, boolean, UUID, list,
//       board row, debug, or the record's name), <Record> item of "<key>" for a list item
//   "invalid UUID length: %d", "invalid UUID format", "invalid urn prefix: %q" : a UUID
//       field's text, as parse_uuid reports it
// Nesting deeper than 10,000 levels (each array and object, the message's own object
// included) fails with Boost.JSON's "too deep" message, and so does nesting that would leave
// less than 64 KiB of the reading thread's stack (vesk_lib/stack_room.hpp). Only the parser recurses per level:
// a debug value is built, written and destroyed with stacks of its own, save the part a
// failed read leaves, which Boost.JSON destroys no deeper than the parse went.
Result<SessionCommandResult> read_session_command_result(std::string_view bytes);
Result<SessionCommand> read_session_command(std::string_view bytes);

// "%v %v %v\n" forms: ID, Command or Result, then the inner record or "<nil>".
std::string session_command_form(const SessionCommand& command);
std::string session_command_result_form(const SessionCommandResult& result);

}  // namespace vesk
