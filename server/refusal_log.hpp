// The server's log line for a refused command. The client only hears "generic error"; this
// line is where a player or an operator learns why.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/game.hpp"

namespace vesk::server {

// Commands are shown up to this many bytes, so a flood of big refused messages cannot make
// the log many times larger than the lines that matter.
inline constexpr std::size_t kLoggedCommandMax = 512;

// The text with everything but printable ASCII and printable Unicode written as an escape, so
// a line shows what it holds: controls (C0, DEL, C1) as \xHH or \u00HH, format characters
// (bidi controls, zero-width characters, the byte-order mark), separators other than the
// blank, private-use characters and noncharacters as \uHHHH or \UHHHHHHHH, and each byte that
// is not part of valid UTF-8 as \xHH. A backslash stays as it is: a command is JSON, whose own
// escapes read best unchanged, and a raw control character has no place in valid JSON. Cut
// after max_bytes of the input, on a character boundary, with the total length said.
std::string escape_for_log(std::string_view text, std::size_t max_bytes = kLoggedCommandMax);

// "refused command from player N (REASON): COMMAND", or "from no player" when the sender has
// not joined a side; COMMAND is the message as received.
std::string refusal_line(Side side, std::string_view received, std::string_view reason);

inline constexpr std::uint32_t kRefusalLinesPerSecond = 10;

// "refused N more commands from player N, not logged (...)": what a budget held back.
std::string held_back_line(Side side, std::uint64_t count);

// A connection's share of the log: at most kRefusalLinesPerSecond refusal lines in each
// second from the first of them; the rest are counted and said in one line when the next
// second's first refusal comes or the connection ends. One client cannot fill a disk.
class RefusalBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Counts a refusal at now; returns whether its line may be written. held_back is set to the
  // lines held back in the second that just ended, to be said first (0 when none).
  bool admit(Clock::time_point now, std::uint64_t& held_back);
  // The lines held back in the second still open, and starts their count again.
  std::uint64_t take_held_back();

 private:
  Clock::time_point window_start_{};
  bool started_ = false;
  std::uint32_t written_ = 0;
  std::uint64_t held_ = 0;
};

// The whole server's share of the log, beside each connection's, for every kind of line: many
// connections, each within its own share, or lines no connection's share covers (failed reads
// of oversized messages, say) could otherwise still fill a disk. A burst of kLogBurst lines,
// then kLogLinesPerSecond on average; what goes past is counted, and said in one line at the
// end of the second in which the first of it was dropped.
inline constexpr std::uint32_t kLogLinesPerSecond = 100;
inline constexpr std::uint32_t kLogBurst = 200;

// "dropped N log lines in the last second (...)": what the server's budget held back.
std::string dropped_line(std::uint64_t count);

class LogBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Counts a line at now; returns whether it may be written.
  bool admit(Clock::time_point now);
  // When the dropped lines are to be said: a second after the first of them; none when none.
  std::optional<Clock::time_point> report_due() const { return report_due_; }
  // The lines dropped since the last report, and starts their count again.
  std::uint64_t take_dropped();

 private:
  static constexpr Clock::duration kSpacing =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / kLogLinesPerSecond;
  // When the budget is back to full, as if every line so far had come kSpacing apart: a
  // line is admitted while that lies less than a burst's worth ahead of now.
  Clock::time_point full_at_{};
  std::uint64_t dropped_ = 0;
  std::optional<Clock::time_point> report_due_;
};

}  // namespace vesk::server
