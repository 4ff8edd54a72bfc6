#include "client2/session_end.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tui/canvas.hpp"

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct End {
  const char* name;
  std::string reason;  // as the session ended with it: a log line's text or a constant
  std::string shown;
};

class SessionEndedText : public testing::TestWithParam<End> {};

// The log line's wording stays on standard error; the pane says what it means.
TEST_P(SessionEndedText, SaysWhatHappenedInPlainWords) {
  EXPECT_EQ(session_ended_text(GetParam().reason), GetParam().shown);
}

// "Result: " and the text on the one line of the 98-column message pane, whatever the reason.
TEST_P(SessionEndedText, FitsThePaneOfAHundredColumnScreen) {
  const std::string line = "Result: " + session_ended_text(GetParam().reason);
  EXPECT_LE(static_cast<std::size_t>(tui::text_width(line)), kEndTextWidth) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, SessionEndedText,
    testing::Values(
        End{"Eof", "Error in receive: websocket: close 1006 (abnormal closure): unexpected EOF",
            "The connection to the server was lost; the session has ended. Press Ctrl+C to quit."},
        // A close names its code and the server's reason, or the code's name without one.
        End{"NormalClose", "Error in receive: websocket: close 1000 (normal)",
            "The server closed the connection (1000 normal). Press Ctrl+C to quit."},
        End{"CloseWithReason", "Error in receive: websocket: close 1001 (going away): maintenance",
            "The server closed the connection (1001 maintenance). Press Ctrl+C to quit."},
        End{"CloseWithUnnamedCode", "Error in receive: websocket: close 4000: full",
            "The server closed the connection (4000 full). Press Ctrl+C to quit."},
        End{"CloseWithUnnamedCodeAlone", "Error in receive: websocket: close 4001",
            "The server closed the connection (4001). Press Ctrl+C to quit."},
        End{"CloseWithoutCode", "Error in receive: websocket: close 1005 (no status)",
            "The server closed the connection; the session has ended. Press Ctrl+C to quit."},
        // The reason as long as a frame allows: cut at the pane's edge, the cut shown.
        End{"CloseWithLongReason",
            "Error in receive: websocket: close 1001 (going away): " + std::string(123, 'x'),
            "The server closed the connection (1001 " + std::string(26, 'x') +
                "\u2026). Press Ctrl+C to quit."},
        // Outside text, escaped even when the log line was not, and cut by columns, never
        // inside a character.
        End{"CloseWithBidiReason", "Error in receive: websocket: close 1008 (policy violation): A\u202eEVIL\u202c",
            "The server closed the connection (1008 A\\u202eEVIL\\u202c). Press Ctrl+C to quit."},
        End{"CloseWithWideReason",
            "Error in receive: websocket: close 4000: " + repeat("\u754c", 20),
            "The server closed the connection (4000 " + repeat("\u754c", 13) +
                "\u2026). Press Ctrl+C to quit."},
        End{"UnreadableMessage", "Error in receive: json: cannot unmarshal number into text field",
            "Reading from the server failed; the session has ended. Press Ctrl+C to quit."},
        End{"CommandNotSent", "Error during writing to websocket: broken pipe",
            "Sending to the server failed; the session has ended. Press Ctrl+C to quit."},
        End{"PollNotSent", "Error writing to websocket: connection closed by this client",
            "Sending to the server failed; the session has ended. Press Ctrl+C to quit."},
        End{"Left", std::string(kLeftReason),
            "The server said \"left\": you are out of the match. Press Ctrl+C to quit."},
        End{"Interrupt", std::string(kInterruptReason),
            "Interrupted: the client left the match and closed the connection. "
            "Press Ctrl+C to quit."},
        End{"NoReason", "", "The session has ended. Press Ctrl+C to quit."},
        End{"UnknownReason", std::string(300, 'y'), "The session has ended. Press Ctrl+C to quit."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
