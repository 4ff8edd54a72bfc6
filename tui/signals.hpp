// The terminal's rescue from the signals that end the process. Their handlers cannot wait
// for the event loop (a crash may come from inside it), so each restores the terminal itself
// with async-signal-safe calls only, from what the take-over recorded here, then ends the
// process by the same signal as its default action would, status and core dump included.
#pragma once

#include <termios.h>

#include <span>
#include <string_view>

namespace tui {

// From now on, until disarm_signal_restore(), a deadly signal writes undo to fd (each stall
// waited on for a bounded time) and sets fd's modes back to saved. The first call also
// installs the handlers, for every deadly signal not ignored at that time. Loop thread only.
void arm_signal_restore(int fd, const termios& saved, std::string_view undo);
// Before the terminal is restored by other means: a signal then only ends the process.
void disarm_signal_restore();
// Whether part of a frame may still be unwritten, so that the terminal could be inside a
// control sequence when the rescue's bytes come.
void note_output_pending(bool pending);

// The signals that end the process (and may dump core) by default and that this rescue
// catches; SIGINT, SIGTERM, SIGHUP and SIGPIPE are not among them.
std::span<const int> deadly_signals();

}  // namespace tui
