// A small program on the toolkit for the end-to-end tests, which run it on a pseudo-terminal.
// Its screen shows its size, a counter and the keys typed, and on the next line what was
// typed when Enter or Escape came. Pasted keys are also counted, for the paste tests.
//   pty_app run     run until Ctrl+C. Keys: 'h' holds the screen until a byte arrives on
//                   standard input; 'd' reports a damaged screen; 's' stops; 't' calls
//                   terminate; 'm' asks for 50 redraws at once and reports the frames they
//                   took; 'q' reports the pasted keys counted so far
//   pty_app flood   also a timer that advances the counter every 2 ms and damages the
//                   screen, so that each frame repaints it all, and reports the counter on
//                   standard error every 100 steps; 'p' stops it
//   pty_app nohup   run with SIGHUP blocked, so that a hang-up is seen only as the
//                   terminal's end of input
//   pty_app ending  a way out of the process has restored the terminal before run() takes
//                   it over; run() must refuse
#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "tui/app.hpp"
#include "tui/canvas.hpp"
#include "tui/terminal.hpp"

namespace {

namespace asio = boost::asio;

// Waits for one byte on standard input: the test's word that a hold may end.
asio::awaitable<void> wait_for_stdin() {
  std::fprintf(stderr, "holding\n");
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, ::dup(0));
  co_await in.async_wait(asio::posix::descriptor_base::wait_read,
                         asio::as_tuple(asio::use_awaitable));
  char byte = 0;
  [[maybe_unused]] ssize_t n = ::read(in.native_handle(), &byte, 1);
  std::fprintf(stderr, "released\n");
}

// Recurses until the stack is gone: the fault then comes with no stack left to handle it on.
volatile bool g_deeper = true;
[[gnu::noinline]] int overflow_the_stack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!g_deeper) return frame[0];
  return overflow_the_stack(depth + 1) + frame[0];
}

class Echo : public tui::Widget {
 public:
  Echo(asio::io_context& ioc, tui::App& app) : ioc_(ioc), app_(app) {}

  void draw(tui::Canvas& canvas, const tui::Rect& area) override {
    std::string line = std::to_string(area.w) + "x" + std::to_string(area.h) +
                       " n=" + std::to_string(counter) + " keys:" + typed_;
    ++frames;
    canvas.fill(area, tui::kBlack);
    int used = canvas.print(0, 0, line, tui::kWhite, tui::kBlack, area);
    if (!done_.empty()) canvas.print(0, 1, "done:" + done_, tui::kWhite, tui::kBlack, area);
    canvas.cursor = {used, 0, true};
  }

  bool handle(const tui::Event& event, const tui::Rect&) override {
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (key == nullptr) return false;
    if (key->pasted) count(*key);
    if (key->key == tui::Key::Char && !key->pasted && act(key->ch)) return true;
    if (key->key == tui::Key::Char) {
      // Only the start of a long paste is shown; the counts keep the rest.
      if (typed_.size() < 64) tui::append_utf8(typed_, key->ch);
    } else if (key->key == tui::Key::Enter) {
      done_ = typed_ + (key->pasted ? "<pasted>" : "");
    } else if (key->key == tui::Key::Escape) {
      done_ = typed_ + "<escape>";
    }
    return true;
  }

  int counter = 0;
  int frames = 0;

 private:
  // The keys that act; true when ch is one.
  bool act(char32_t ch) {
    switch (ch) {
      case U'h':
        app_.hold(wait_for_stdin());
        return true;
      case U'd':
        std::fprintf(stderr, "a log line over the screen\n");
        app_.mark_damaged();
        return true;
      case U's':
        app_.stop();
        return true;
      case U't':
        std::terminate();
      case U'o':
        overflow_the_stack(0);
        return true;
      case U'm': {
        const int before = frames;
        ++counter;
        for (int i = 0; i < 50; ++i) app_.request_redraw();
        // Runs after the frame those requests make, as the last one was made before it.
        asio::post(ioc_, [this, before] {
          std::fprintf(stderr, "50 requests took %d frames\n", frames - before);
        });
        return true;
      }
      case U'q':
        std::fprintf(stderr, "chars=%llu enters=%llu hash=%016llx\n",
                     static_cast<unsigned long long>(chars_),
                     static_cast<unsigned long long>(enters_),
                     static_cast<unsigned long long>(hash_));
        return true;
      default:
        return false;
    }
  }

  // FNV-1a over each character's code and '\n' for Enter, so that order counts too.
  void count(const tui::KeyEvent& key) {
    std::uint32_t code = 0;
    if (key.key == tui::Key::Char) {
      ++chars_;
      code = static_cast<std::uint32_t>(key.ch);
    } else if (key.key == tui::Key::Enter) {
      ++enters_;
      code = '\n';
    } else {
      return;
    }
    hash_ = (hash_ ^ code) * 1099511628211ULL;
  }

  asio::io_context& ioc_;
  tui::App& app_;
  std::string typed_;
  std::string done_;  // what was typed when Enter came
  std::uint64_t chars_ = 0, enters_ = 0;
  std::uint64_t hash_ = 14695981039346656037ULL;
};

// Advances the counter every 2 ms, each step a full repaint, until 'p'.
asio::awaitable<void> flood(tui::App& app, Echo& echo, bool& stopped) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stopped) {
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (stopped) break;
    ++echo.counter;
    if (echo.counter % 100 == 0) std::fprintf(stderr, "n=%d\n", echo.counter);
    app.mark_damaged();
  }
  std::fprintf(stderr, "stopped at n=%d\n", echo.counter);
}

// Stops the flood on 'p' before the widget sees it.
class FloodKeys : public tui::Widget {
 public:
  FloodKeys(Echo& echo, bool& stopped) : echo_(echo), stopped_(stopped) {}
  void draw(tui::Canvas& canvas, const tui::Rect& area) override { echo_.draw(canvas, area); }
  bool handle(const tui::Event& event, const tui::Rect& area) override {
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (key != nullptr && key->key == tui::Key::Char && key->ch == U'p') stopped_ = true;
    return echo_.handle(event, area);
  }

 private:
  Echo& echo_;
  bool& stopped_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "run";
  if (mode == "nohup") {
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, nullptr);
  }
  asio::io_context ioc;
  tui::App app(ioc);
  if (!app.open_error().empty()) tui::restore_and_exit(2, app.open_error());
  Echo echo(ioc, app);
  bool stopped = false;
  FloodKeys flood_keys(echo, stopped);
  app.set_root(mode == "flood" ? static_cast<tui::Widget*>(&flood_keys) : &echo);
  if (mode == "flood") asio::co_spawn(ioc, flood(app, echo, stopped), asio::detached);
  if (mode == "ending") tui::restore_live_terminal();
  std::string result;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        result = co_await app.run();
        ioc.stop();
      },
      asio::detached);
  ioc.run();
  std::fprintf(stderr, "run returned \"%s\"\n", result.c_str());
  return result.empty() ? 0 : 2;
}
