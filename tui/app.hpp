// The application: owns the terminal and runs the event loop (keys, mouse, resizes, redraws)
// on the thread that calls run(), or a piece of it on a thread that finds the loop asleep
// (run_here()). The terminal is read on a thread of its own, which hands
// every event to the loop in order, except Ctrl+C, on which it acts itself.
#pragma once

#include <chrono>
#include <functional>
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

  // Before run(). Whenever fd is readable and the loop is free, the loop calls on_ready on
  // its own thread, so work another task hands over is done where the widgets are drawn,
  // with no thread of its own to wake. on_ready must clear what made fd readable and must
  // not block; a frame follows when it asked for a redraw.
  void watch(int fd, std::function<void()> on_ready);

  // Takes over the terminal and runs until Ctrl+C or stop(). Restores the terminal before
  // returning. Returns an empty text on success, otherwise the error.
  //
  // Ctrl+C (typed, not pasted) works whatever the loop is doing. While the loop is free it
  // ends run(), dropping the events not handled yet. While the loop is inside a handler of
  // the root widget, which may be waiting for good on another task, the process ends at once
  // instead, as restore_and_exit(0, "") does: no code after run() runs then.
  std::string run();

  // Any thread. Queues a redraw; waits only while 100 requests are already pending. Inside
  // a RedrawBatch it only notes the request for the batch's end.
  void request_redraw();
  // Any thread. When the loop is asleep, waiting for input or a wake-up, runs work here
  // as the loop would (with the widgets the loop's own), then the frame it asked for, and
  // returns true: a piece of the loop's work costs no thread switch. Returns false without
  // running anything while the loop is busy, inside a handler, or not running; the caller
  // then hands the work to the loop as usual (a watched descriptor). work must not block.
  bool run_here(const std::function<void()>& work);
  // Any thread. Ends run() soon.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes the redraws one thread asks for during a piece of work one frame: while a batch is
// open on a thread, that thread's redraw requests to any App (a text view's change handler's
// included) neither wait nor wake the loop, and closing the outermost batch makes one
// request to each App asked, as request_redraw() does. Requests from other threads go on as
// usual. Each App asked must outlive the batch.
class RedrawBatch {
 public:
  RedrawBatch();
  ~RedrawBatch();
  RedrawBatch(const RedrawBatch&) = delete;
  RedrawBatch& operator=(const RedrawBatch&) = delete;
};

// Process-wide, idempotent and thread-safe: restores the terminal if it was taken over,
// writes text to standard error (ending it with a line break if it has none), and ends the
// process with status, running no destructors. A second caller waits for the first.
[[noreturn]] void restore_and_exit(int status, std::string_view text);

// Something else wrote to the screen's terminal (a log line on standard error): the next
// frame repaints every cell. Any thread; also requests a redraw.
void mark_screen_damaged();

}  // namespace tui
