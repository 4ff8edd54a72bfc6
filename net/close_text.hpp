// The texts a failed read reports, which the session shows the user as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// "websocket: close " + code + " (name)" for the codes RFC 6455 names, + ": " + reason when
// there is one. A close frame without a code reads as 1005.
std::string close_text(std::uint16_t code, std::string_view reason);

// The parts of a close_text, read back: the code, the name RFC 6455 gives it (empty for
// others) and the reason (empty when there was none). Nothing for a text of another form.
struct CloseParts {
  std::uint16_t code = 0;
  std::string_view name;
  std::string_view reason;
};
std::optional<CloseParts> parse_close_text(std::string_view text);

// A connection that ended without a close frame, at a frame boundary or in the middle of one.
std::string abnormal_closure_text();

}  // namespace net
