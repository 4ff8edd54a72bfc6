// vesk-wire decode: shows what the client makes of server messages, one per input line.
// vesk-wire -version: its name and version.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "vesk_lib/session.hpp"

namespace {

int usage() {
  std::cerr << "usage: vesk-wire decode < messages\n"
               "  Reads one server message a line and prints its text form,\n"
               "  or \"error: \" and the read error.\n"
               "usage: vesk-wire -version\n";
  return 2;
}

void decode_line(std::string_view line, std::string& out) {
  auto result = vesk::read_session_command_result(line);
  if (result)
    out += vesk::session_command_result_form(*result);
  else
    out += "error: " + result.error() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view word = argc == 2 ? argv[1] : "";
  if (word == "-version" || word == "--version") {
    std::cout << "vesk-wire " VESK_VERSION "\n";
    return 0;
  }
  if (word != "decode") return usage();
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    // An empty line separates nothing and is no message; a line of blanks is one.
    if (line.empty()) continue;
    out.clear();
    decode_line(line, out);
    std::cout << out << std::flush;
  }
  return 0;
}
