// Takes over the terminal as the client does, then lets an exception escape: from a task of
// the loop once the screen is up ("task"), or from a widget's key handler when any key
// arrives ("handler"). Nothing catches it, so the process dies through std::terminate, which
// must still hand the terminal back.
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tui/app.hpp"

namespace {

namespace asio = boost::asio;

class Root : public tui::Widget {
 public:
  explicit Root(bool throw_on_key) : throw_on_key_(throw_on_key) {}

  void draw(tui::Canvas& canvas, const tui::Rect& area) override {
    (void)canvas;
    (void)area;
    drawn_ = true;
  }

  bool handle(const tui::Event& event, const tui::Rect& area) override {
    (void)event;
    (void)area;
    if (throw_on_key_) throw std::runtime_error("thrown by the key handler");
    return false;
  }

  bool drawn() const { return drawn_; }

 private:
  bool throw_on_key_;
  bool drawn_ = false;
};

// The exception leaves the loop's run(), as any task's would in the client.
void rethrow(const std::exception_ptr& e) {
  if (e) std::rethrow_exception(e);
}

asio::awaitable<void> throw_once_drawn(const Root& root) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!root.drawn()) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  throw std::runtime_error("thrown by a task");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode != "task" && mode != "handler") {
    std::fputs("usage: exit_paths_thrower task|handler\n", stderr);
    return 2;
  }
  asio::io_context ioc(1);
  tui::App app(ioc);
  if (!app.open_error().empty()) {
    std::fprintf(stderr, "%s\n", app.open_error().c_str());
    return 2;
  }
  Root root(mode == "handler");
  if (mode == "task") asio::co_spawn(ioc, throw_once_drawn(root), rethrow);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        app.set_root(&root);
        const std::string error = co_await app.run();
        std::fprintf(stderr, "event loop ended: %s\n", error.c_str());
      },
      rethrow);
  ioc.run();
  return 0;
}
