// The process-wide logger: one line per event on standard error, prefixed with the local
// date and time ("2006/01/02 15:04:05 ") and ended with a line break, written with a single
// write(2). Error texts may come from the network, so control characters and bytes that
// could start a terminal sequence are written as escapes: nothing received can drive the
// terminal the screen is drawn on.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace applog {

// Writes one line. Returns the message as written (escaped, without date and time), for
// showing the same text elsewhere. A line that cannot be written (standard error closed, a
// pipe whose reader has gone) is dropped: there is nowhere left to report that.
std::string print(std::string_view message);
// Writes message + " " + error.
std::string printe(std::string_view message, std::string_view error);

// The complete line print() would write at the given time, line break included.
std::string line(std::string_view message, std::time_t when);
std::string line(std::string_view message);

// The message with every control, format character, line or paragraph separator and invalid
// UTF-8 byte escaped (vesk::escape_for_log); everything else as is.
std::string escape(std::string_view message);

// Where lines go (standard error unless changed; for tests), and what runs after each line
// that reached it: the program's entry hands in the screen's repaint, since a line on the
// terminal is written over the screen. Nothing by default.
void set_fd(int fd);
void set_after_write(std::function<void()> hook);

}  // namespace applog
