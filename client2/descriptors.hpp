// The descriptors the client starts with. A program started with standard input, output or
// error closed would hand those numbers to the first descriptors it opens (the loop's eventfd
// became descriptor 2, and log lines went into it), and a limit on open files too small for
// the client would make a descriptor fail somewhere deep inside the loop's set-up.
#pragma once

#include <string>

namespace descriptors {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null. Runs first in main,
// before anything opens a descriptor. False when /dev/null cannot be opened.
bool open_standard();

// The most descriptors the client holds at once: standard input, output and error, the loop's
// epoll, eventfd and timerfd, the signal pipe's two ends, /dev/tty, the terminal description
// while it is read, the name lookup's eventfd and the sockets of a dial's attempts.
inline constexpr int kNeeded = 16;

// Empty when kNeeded descriptors can be open at once in this process, else the one-line text
// that says they cannot (ending in a line break).
std::string shortage();

}  // namespace descriptors
