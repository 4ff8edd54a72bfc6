/*
 * Prints commands and their results as text. Each form function runs the matching append_v on an
 * empty string.
 */
#include "vesk_lib/cmd.hpp"

#include <cstdint>

namespace vesk {
namespace {

// The address of the held value, not the value: "0x" and lower-case hex digits.
void append_address(std::string& out, const void* p) {
  constexpr char kHex[] = "0123456789abcdef";
  auto v = reinterpret_cast<std::uintptr_t>(p);
  // Two hex digits per byte fit the widest address; digits come lowest first, so the buffer fills
  // from its end: 0x2f stores 'f', then '2' before it.
  char buf[2 * sizeof v];
  char* end = buf + sizeof buf;
  char* pos = end;
  // The body runs once even for zero, giving "0x0".
  do {
    *--pos = kHex[v & 0xf];
    v >>= 4;
  } while (v != 0);
  out += "0x";
  out.append(pos, end);
}

}  // namespace

void append_v(std::string& out, const Command& command) {
  detail::formatv_into(out, "%v %v %v", command.PlayerID, command.Type, command.Cmd);
}

void append_v(std::string& out, const CommandResult& result) {
  detail::formatv_into(out, "%v %v\nState Result: %v\nAction Result: %v\nDebug: ",
                       result.PlayerID, result.ResultType, result.StateResult,
                       result.ActionResult);
  // Absence is tested here, since a null pointer would otherwise print as "0x0".
  if (result.DebugResult)
    append_address(out, result.DebugResult.get());
  else
    out += "<nil>";
  out += '\n';
}

std::string command_form(const Command& command) {
  std::string out;
  append_v(out, command);
  return out;
}

std::string command_result_form(const CommandResult& result) {
  std::string out;
  append_v(out, result);
  return out;
}

}  // namespace vesk
