// The two ways this program writes to a descriptor outside the event loop, each written once.
// Both use only async-signal-safe calls, so the deadly-signal rescue may use them too.
#pragma once

#include <string_view>

namespace tui {

// Writes all of bytes to a blocking descriptor (standard error), again after EINTR, and gives
// up at the first error: there is nowhere left to report it. False when nothing was written.
bool write_all(int fd, std::string_view bytes);

// Writes all of bytes to a descriptor that does not block (the terminal), waiting at most
// stall_ms each time it takes nothing, so a terminal that has stopped reading holds the
// caller up for a bounded time. True when all went out.
bool write_bounded(int fd, std::string_view bytes, int stall_ms = 100);

}  // namespace tui
