/*
 * Renders messages as text through formatv, whose append_v overloads pick each field's form;
 * MatchID is left out.
 */
#include "vesk_lib/session.hpp"

namespace vesk {

std::string session_command_form(const SessionCommand& command) {
  return formatv("%v %v %v\n", command.ID, command.Command, command.GameCommand);
}

std::string session_command_result_form(const SessionCommandResult& result) {
  return formatv("%v %v %v\n", result.ID, result.Result, result.GameResult);
}

}  // namespace vesk
