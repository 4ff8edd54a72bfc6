// The process's one signal watcher. A signal handler may do almost nothing, so it only
// writes the signal's number into a pipe; one thread reads it and runs the action watched
// for that signal, where taking locks and handing values over are allowed.
#pragma once

#include <functional>

namespace tui {

// From this call on, signo is caught and each delivery runs action on the watcher thread,
// one at a time, in the order delivered; deliveries that come faster than the watcher takes
// them may be merged. A later call for the same signal replaces its action; none withdraws
// it. The terminal's own (SIGTERM, SIGHUP, SIGWINCH) are watched by the first App. An action
// must not wait for another signal's action.
void watch_signal(int signo, std::function<void()> action);

}  // namespace tui
