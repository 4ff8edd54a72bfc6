// The program's two command-line options, read with the rules of a common flag syntax:
// "-name value", "-name=value", the same with "--"; the last occurrence wins; "--", a lone
// "-" or the first argument not starting with "-" ends the options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct Options {
  std::string host = "localhost";  // a bare IPv6 address in brackets, as the URL takes it
  std::int64_t port = 7636;
};

// How the process must end instead of going on: the status and the complete text for
// standard error.
struct Exit {
  int status = 0;
  std::string text;
};

// The usage text for a program invoked as program, ending in a line break.
std::string usage_text(std::string_view program);

// args[0] is the program name as invoked. The result is the options, or the exit to take:
// status 0 with the usage text for -h, -help or --help (any value); status 2 with the error
// line and the usage text for a bad option. Never touches the process.
std::variant<Options, Exit> parse_options(const std::vector<std::string>& args);

// Reads an integer as the options do: optional sign, then decimal, "0x", "0o", "0b" or a
// leading "0" for octal, "_" allowed between digits. Empty when it does not read; out_of_range
// tells a value that reads but does not fit in 64 bits.
struct IntParse {
  bool ok = false;
  bool out_of_range = false;
  std::int64_t value = 0;
};
IntParse parse_int64(std::string_view text);
