// What the player is told once the session has ended. The log line that gave the reason
// goes to standard error, which on a terminal the next frame paints over, so the message
// pane carries the reason too, for as long as the screen stays up.
#pragma once

#include <string>
#include <string_view>

// "Session has ended (<reason>). Press Ctrl+C to quit."; without a reason, no parentheses.
std::string session_ended_text(std::string_view reason);

// The reasons that have no log line of their own to quote.
inline constexpr std::string_view kLeftReason = "left";
inline constexpr std::string_view kInterruptReason = "Received SIGINT interrupt signal";
