// The application: owns the terminal and runs its part of the process's one event loop.
// Every member runs on the thread that runs the io_context given at construction (the loop's
// thread); nothing here starts a thread or takes a lock. The terminal's input and output, the
// Escape timeout, the resize merge and the terminal's signals (SIGWINCH, SIGTERM, SIGHUP,
// SIGTSTP/SIGCONT) are all operations on that io_context. SIGINT is not the toolkit's.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "widget.hpp"

namespace tui {

struct AppOptions {
  bool mouse = true;  // SGR mouse reporting
  bool paste = true;  // bracketed paste
  // Settings tests may shorten; the program keeps these values.
  std::chrono::milliseconds escape_timeout{25};
  std::chrono::milliseconds resize_merge{50};
};

class App {
 public:
  // Opens /dev/tty and checks TERM through terminfo at once, so a terminal that cannot be
  // taken over is known before any other task starts. Nothing is drawn yet.
  explicit App(boost::asio::io_context& ioc, AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Empty when the terminal can be taken over; otherwise why not.
  const std::string& open_error() const;

  // The widget drawn over the whole screen; it receives every key and mouse event that the
  // application does not handle itself (Ctrl+C).
  void set_root(Widget* root);

  // Takes over the terminal and runs until Ctrl+C (typed, not pasted), stop() or the
  // terminal is gone; restores the terminal before it completes. Empty text on success,
  // otherwise the error.
  boost::asio::awaitable<std::string> run();

  // Coalesced: one frame after the work at hand, however many requests.
  void request_redraw();
  // Something else wrote to the screen's terminal (a log line on standard error): the next
  // frame repaints every cell. Nothing while run() is not running.
  void mark_damaged();

  // Runs work on the loop. Until it completes no event is handled and nothing is drawn (the
  // screen is frozen), but the terminal is still read: Ctrl+C then ends the process at once
  // as restore_and_exit(0, "") does. Once work completes, the events that came meanwhile
  // are handled in order (a handler may hold again: the rest then waits again), then a frame.
  // Holds may overlap: the screen thaws when the last one ends. An exception that ends work
  // is dropped (work reports its errors as values).
  void hold(boost::asio::awaitable<void> work);

  // Ends run() soon.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Process-wide and idempotent: restores the terminal if it was taken over, writes text to
// standard error (ending it with a line break if it has none), and ends the process with
// status, running no destructors. On the loop's thread (a terminate handler may call it too).
// The program's entry owns the process's end and calls it; the toolkit itself only for the
// ends that are the terminal's (SIGTERM, SIGHUP, Ctrl+C while the screen is held).
[[noreturn]] void restore_and_exit(int status, std::string_view text);

}  // namespace tui
