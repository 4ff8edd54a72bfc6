// Bytes from the terminal to events: keys (UTF-8, control keys, Alt+character, CSI and SS3
// keys with modifiers), SGR mouse reports and bracketed paste. No I/O: the caller feeds the
// bytes it read and tells the time, so a lone Escape can be told from the start of a sequence
// and a paste whose end never comes can end by itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event.hpp"

namespace tui {

class InputDecoder {
 public:
  using Clock = std::chrono::steady_clock;

  explicit InputDecoder(std::chrono::milliseconds escape_timeout = std::chrono::milliseconds{25},
                        std::chrono::milliseconds paste_timeout = std::chrono::seconds{1});

  // Decodes what it can; an unfinished sequence waits for more bytes or for its timeout.
  std::vector<Event> feed(std::string_view bytes, Clock::time_point now);
  // Gives up waiting on an unfinished sequence once escape_timeout has passed since its first
  // byte arrived: a lone ESC becomes Escape, anything longer is dropped. Ends a bracketed
  // paste once paste_timeout has passed without a byte: what came of it stays as pasted,
  // and what comes next is typed again. A terminal that cuts a paste short, or a start
  // marker typed by hand, would otherwise turn every later key into text.
  std::vector<Event> tick(Clock::time_point now);
  // When tick() should run next; empty while nothing waits.
  std::optional<Clock::time_point> deadline() const;

 private:
  enum class Step { Done, Incomplete };

  void decode(std::vector<Event>& out, bool timed_out);
  Step decode_one(std::vector<Event>& out, bool timed_out);
  Step decode_escape(std::vector<Event>& out, bool timed_out);
  Step decode_csi(std::vector<Event>& out);
  Step decode_ss3(std::vector<Event>& out);
  Step decode_text(std::vector<Event>& out, bool alt, std::size_t start);
  Step decode_paste(std::vector<Event>& out, bool timed_out);
  void emit_csi(std::string_view params, char final, std::vector<Event>& out);
  void emit_mouse(std::string_view params, char final, std::vector<Event>& out);
  void emit_key(std::vector<Event>& out, KeyEvent key);
  void consume(std::size_t n);
  void expire(std::vector<Event>& out, Clock::time_point now);

  std::chrono::milliseconds escape_timeout_;
  std::chrono::milliseconds paste_timeout_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::optional<Clock::time_point> waiting_since_;
  bool in_paste_ = false;
  Clock::time_point last_byte_;  // of the latest feed(); what a paste's timeout counts from
  bool discarding_ = false;  // inside a sequence too long to hold
  bool paste_after_cr_ = false;
};

}  // namespace tui
