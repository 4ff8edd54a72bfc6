// The one owner of the terminal's state. Every mode it turns on records the step that undoes
// it; restore() undoes them newest first, once, from any thread, and tolerates a terminal
// that is gone.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

  // Opens /dev/tty and checks TERM through terminfo. Returns an empty text, or why this
  // terminal cannot be taken over. Touches nothing on the screen.
  std::string open();

  // Raw mode, alternate screen, hidden cursor, then mouse reporting and bracketed paste if
  // asked. Returns an empty text, or the error; on error what was done is undone.
  std::string take_over(bool mouse, bool paste);

  // Undoes what take_over() did, newest step first. Idempotent, any thread. Once restored,
  // write() sends nothing more, so a frame cannot land on the restored screen.
  void restore();

  // Writes all of bytes, in one write() unless the terminal takes less. False when the
  // terminal is gone or restored.
  bool write(std::string_view bytes);

  int fd() const { return fd_; }
  TerminalSize size() const;
  const RendererOptions& renderer_options() const { return renderer_options_; }

 private:
  bool send(std::string_view bytes, int wait_ms);
  std::string step(std::string_view enable, std::string undo);

  int fd_ = -1;
  int fallback_width_ = 80, fallback_height_ = 24;
  RendererOptions renderer_options_;
  std::recursive_mutex restore_mutex_;
  std::mutex write_mutex_;
  std::vector<std::function<void()>> undo_;
  bool taken_over_ = false;
  std::atomic<bool> restored_{false};
};

// The terminal that restore_and_exit() and the terminate handler restore: set while one is
// taken over. False, with nothing set, once restore_live_terminal() has run.
bool set_live_terminal(Terminal* terminal);
void clear_live_terminal(Terminal* terminal);
// Restores the live terminal, if any, and forgets it; for the ways out of the process, after
// which no terminal is taken over. Any thread; idempotent.
void restore_live_terminal();

}  // namespace tui
