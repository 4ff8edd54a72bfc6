// What the player is told once the session has ended. The log line that gave the reason
// goes to standard error, which on a terminal the next frame paints over, so the message
// pane tells what happened too, for as long as the screen stays up: in plain words rather
// than the log line's, and short enough that "Result: " and the text fit on the pane's one
// line of a 100-column screen (kEndTextWidth), so that it never wraps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text for the end whose reason is given: the log line text of the failure that ended
// it, kLeftReason or kInterruptReason, or empty when no reason is known. It says what
// happened (for a close from the server, its code and reason) and that Ctrl+C quits; a reason it does not know gives the plain "The session has
// ended." with the same ending.
std::string session_ended_text(std::string_view reason);

// The reasons that have no log line of their own to quote.
inline constexpr std::string_view kLeftReason = "left";
inline constexpr std::string_view kInterruptReason = "Received SIGINT interrupt signal";

// The most columns "Result: " and an end text take: the message pane's inner width on a
// 100-column screen.
inline constexpr std::size_t kEndTextWidth = 98;
