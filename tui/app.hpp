// The application: owns the terminal and runs the event loop (keys, mouse, resizes, redraws)
// on the thread that calls run().
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "widget.hpp"

namespace tui {

struct AppOptions {
  bool mouse = true;   // SGR mouse reporting
  bool paste = true;   // bracketed paste
  // Settings tests may shorten; the program keeps these values.
  std::chrono::milliseconds escape_timeout{25};
  std::chrono::milliseconds resize_merge{50};
};

class App {
 public:
  // Opens /dev/tty and checks TERM through terminfo at once, so a terminal that cannot be
  // taken over is known before any other task starts. Nothing is drawn yet.
  explicit App(AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Empty when the terminal can be taken over; otherwise why not.
  const std::string& open_error() const;

  // The widget drawn over the whole screen; it receives every key and mouse event that the
  // application does not handle itself (Ctrl+C).
  void set_root(Widget* root);

  // Takes over the terminal and runs until Ctrl+C or stop(). Restores the terminal before
  // returning. Returns an empty text on success, otherwise the error.
  std::string run();

  // Any thread. Queues a redraw; waits only while 100 requests are already pending.
  void request_redraw();
  // Any thread. Ends run() soon.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Process-wide, idempotent and thread-safe: restores the terminal if it was taken over,
// writes text to standard error (ending it with a line break if it has none), and ends the
// process with status, running no destructors. A second caller waits for the first.
[[noreturn]] void restore_and_exit(int status, std::string_view text);

// Something else wrote to the screen's terminal (a log line on standard error): the next
// frame repaints every cell. Any thread; also requests a redraw.
void mark_screen_damaged();

}  // namespace tui
