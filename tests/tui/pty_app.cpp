// A small program on the toolkit for the end-to-end tests, which run it on a pseudo-terminal.
// Its screen shows its size, a counter that another thread advances and the keys typed, and
// on the next line what was typed when Enter or Escape came.
//   pty_app run       run until Ctrl+C; 'b' blocks the event loop for good, 'd' reports a
//                     damaged screen, 's' stops from another thread, 't' calls terminate
//   pty_app ticker    also requests 300 redraws from another thread
//   pty_app nohup     run, with SIGHUP's action replaced by nothing, so that a hang-up is
//                     seen only as the terminal's end of input
//   pty_app states    another thread makes 50 states, each a pane written (its change
//                     handler asks for a redraw) and a redraw asked for, in one batch, and
//                     waits for each to be drawn; then reports the frames they took
//   pty_app lend      another thread makes 100 states, each through run_here when the loop
//                     lends its role, and reports how many were drawn on its own thread
//                     before run_here returned; 'w' makes a handler ask another thread to
//                     call run_here while the loop is inside it, which must be refused
//   pty_app ending    a way out of the process has restored the terminal before run() takes
//                     it over, as another thread's restore_and_exit() may; run() must refuse
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "tui/app.hpp"
#include "tui/signals.hpp"
#include "tui/terminal.hpp"
#include "tui/text_view.hpp"

namespace {

class Echo : public tui::Widget {
 public:
  void draw(tui::Canvas& canvas, const tui::Rect& area) override {
    std::string line = std::to_string(area.w) + "x" + std::to_string(area.h) + " n=" +
                       std::to_string(counter.load()) + " keys:";
    {
      std::lock_guard lock(mutex_);
      line += typed_;
    }
    drawn_counter = counter.load();
    ++frames;
    if (std::this_thread::get_id() != loop_thread) ++frames_elsewhere;
    canvas.fill(area, tui::kBlack);
    int used = canvas.print(0, 0, line, tui::kWhite, tui::kBlack, area);
    if (!done_.empty()) canvas.print(0, 1, "done:" + done_, tui::kWhite, tui::kBlack, area);
    if (counter == 300) canvas.print(0, 2, "all drawn", tui::kWhite, tui::kBlack, area);
    canvas.cursor = {used, 0, true};
  }
  bool handle(const tui::Event& event, const tui::Rect&) override {
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (key == nullptr) return false;
    if (key->key == tui::Key::Char && key->ch == U'b') {
      std::fprintf(stderr, "blocking\n");
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // like a blocked handler
    }
    if (key->key == tui::Key::Char && key->ch == U'd') {
      std::fprintf(stderr, "a log line over the screen\n");
      tui::mark_screen_damaged();
      return true;
    }
    if (key->key == tui::Key::Char && key->ch == U's') {
      stopper = std::thread([this] { app_->stop(); });
      return true;
    }
    if (key->key == tui::Key::Char && key->ch == U'w') {
      bool lent = true;
      std::thread([&] { lent = app_->run_here([] {}); }).join();
      std::fprintf(stderr, lent ? "lent inside a handler\n" : "refused inside a handler\n");
      return true;
    }
    if (key->key == tui::Key::Char && key->ch == U't') {
      std::thread([] { std::terminate(); }).join();
    }
    std::lock_guard lock(mutex_);
    if (key->key == tui::Key::Char) {
      tui::append_utf8(typed_, key->ch);
    } else if (key->key == tui::Key::Enter) {
      done_ = typed_ + (key->pasted ? "<pasted>" : "");
    } else if (key->key == tui::Key::Escape) {
      done_ = typed_ + "<escape>";
    }
    return true;
  }
  std::atomic<int> counter{0};
  std::atomic<int> drawn_counter{0};  // the counter as the last frame showed it
  std::atomic<int> frames{0};
  std::atomic<int> frames_elsewhere{0};  // drawn by a thread the loop lent its role to
  std::thread::id loop_thread = std::this_thread::get_id();
  tui::App* app_ = nullptr;
  std::thread stopper;  // joined before the application goes

 private:
  std::mutex mutex_;
  std::string typed_;
  std::string done_;  // what was typed when Enter came
};

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "run";
  tui::App app;
  if (!app.open_error().empty()) tui::restore_and_exit(2, app.open_error());
  Echo echo;
  echo.app_ = &app;
  app.set_root(&echo);
  std::thread ticker;
  if (mode == "ticker") {
    ticker = std::thread([&] {
      for (int i = 1; i <= 300; ++i) {
        echo.counter = i;
        app.request_redraw();
      }
    });
  }
  if (mode == "nohup") tui::watch_signal(SIGHUP, [] {});
  tui::TextView status;  // not on screen: only its change handler matters
  status.set_change_handler([&app] { app.request_redraw(); });
  if (mode == "states") {
    ticker = std::thread([&] {
      while (echo.frames == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const int before = echo.frames;
      // Each state is drawn as 2i - 1 after its pane is written and as 2i after the request
      // that ends it; the next one starts once the second is on screen.
      for (int i = 1; i <= 50; ++i) {
        {
          tui::RedrawBatch batch;
          echo.counter = 2 * i - 1;
          status.set_text("state " + std::to_string(i));
          // Time for a frame the pane's own request would cause, as filling the other
          // panes gives; none may come.
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
          while (echo.drawn_counter != 2 * i - 1 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          echo.counter = 2 * i;
          app.request_redraw();
        }
        while (echo.drawn_counter != 2 * i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      std::fprintf(stderr, "50 states took %d frames\n", echo.frames - before);
    });
  }
  if (mode == "lend") {
    ticker = std::thread([&] {
      while (echo.frames == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      int lent = 0, drawn_before_return = 0;
      for (int i = 1; i <= 100; ++i) {
        const bool here = app.run_here([&] {
          echo.counter = i;
          app.request_redraw();
        });
        if (here) {
          ++lent;
          if (echo.drawn_counter == i) ++drawn_before_return;
        } else {
          echo.counter = i;
          app.request_redraw();
        }
        while (echo.drawn_counter != i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::fprintf(stderr, "lent %s, %d of %d drawn before run_here returned, %s\n",
                   lent > 0 ? "at times" : "never", drawn_before_return, lent,
                   echo.frames_elsewhere == lent ? "each on its thread" : "frames elsewhere");
    });
  }
  if (mode == "ending") tui::restore_live_terminal();
  std::string result = app.run();
  if (ticker.joinable()) ticker.join();
  if (echo.stopper.joinable()) echo.stopper.join();
  std::fprintf(stderr, "run returned \"%s\"\n", result.c_str());
  return result.empty() ? 0 : 2;
}
