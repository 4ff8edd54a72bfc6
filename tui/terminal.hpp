// The one owner of the terminal's state, on the event loop's thread. Every mode it turns on
// records the bytes that undo it; restore() sends them newest first, once, and tolerates a
// terminal that is gone or has stopped reading. Output never waits: write() sends what the
// terminal takes now and keeps the rest for flush(), which the loop calls once the terminal
// is writable again.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "renderer.hpp"

namespace tui {

struct TerminalSize {
  int width = 0, height = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class Terminal {
 public:
  Terminal() = default;
  ~Terminal();  // restores, if taken over
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Opens /dev/tty (not blocking) and checks TERM through terminfo. Returns an empty text,
  // or why this terminal cannot be taken over. Touches nothing on the screen.
  std::string open();

  // Raw mode, alternate screen, hidden cursor, then mouse reporting and bracketed paste if
  // asked. Returns an empty text, or the error; on error what was done is undone. Again
  // after restore(), it takes the terminal back as it then is (after a suspend).
  std::string take_over(bool mouse, bool paste);

  // Undoes what take_over() did: what is left of a frame, then the undo bytes, each waited
  // for at most 100 ms at a time, then the saved modes. Idempotent. Nothing is written
  // after it until the next take_over().
  void restore();
  bool taken_over() const { return taken_over_; }

  enum class Output { Done, Pending, Gone };
  // Appends bytes to what is still to be written and writes what the terminal takes now.
  // Pending: the rest waits for flush(). Gone: the terminal failed (or is not taken over);
  // what was left is dropped.
  Output write(std::string_view bytes);
  Output flush() { return write({}); }
  bool pending() const { return pending_pos_ < pending_.size(); }

  int fd() const { return fd_; }
  TerminalSize size() const;
  const RendererOptions& renderer_options() const { return renderer_options_; }

 private:
  bool send_bounded(std::string_view bytes);
  std::string step(std::string_view enable, std::string_view undo);
  void drop_pending();

  int fd_ = -1;
  int fallback_width_ = 80, fallback_height_ = 24;
  RendererOptions renderer_options_;
  termios saved_{};
  std::string undo_;  // newest step first
  bool taken_over_ = false;
  std::string pending_;
  std::size_t pending_pos_ = 0;
};

// The terminal that restore_and_exit() and the terminate handler restore: set while one is
// taken over. False, with nothing set, once restore_live_terminal() has run.
bool set_live_terminal(Terminal* terminal);
void clear_live_terminal(Terminal* terminal);
// Restores the live terminal, if any, and forgets it; for the ways out of the process, after
// which no terminal is taken over. Idempotent.
void restore_live_terminal();

}  // namespace tui
