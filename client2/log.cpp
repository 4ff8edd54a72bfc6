#include "client2/log.hpp"

#include <cstdio>
#include <utility>

#include "tui/fd_write.hpp"
#include "vesk_lib/util.hpp"

namespace applog {
namespace {

// The logger runs on the loop's thread, as everything of the client does: one line is one
// write, and no other line can come between its pieces. Process-wide, as the one logger is;
// what it tells the screen is handed to it by the program's entry.
int out_fd = 2;
std::function<void()> after_write;

// Expects text that is already escaped, so the only raw line break is the one added at the end.
std::string prefixed(std::string_view escaped, std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = prefix;
  out += escaped;
  out += '\n';
  return out;
}

}  // namespace

std::string escape(std::string_view message) { return vesk::escape_for_log(message); }

std::string line(std::string_view message, std::time_t when) {
  return prefixed(escape(message), when);
}

std::string line(std::string_view message) { return line(message, std::time(nullptr)); }

std::string print(std::string_view message) {
  std::string shown = escape(message);
  const std::string text = prefixed(shown, std::time(nullptr));
  const bool written = tui::write_all(out_fd, text);
  // A line that never reached the terminal has painted nothing over the screen.
  if (after_write != nullptr && written) after_write();
  return shown;
}

std::string printe(std::string_view message, std::string_view error) {
  std::string joined(message);
  joined += ' ';
  joined.append(error);
  return print(joined);
}

void set_fd(int fd) { out_fd = fd; }
void set_after_write(std::function<void()> hook) { after_write = std::move(hook); }

}  // namespace applog
