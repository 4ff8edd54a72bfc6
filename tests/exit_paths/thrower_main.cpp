// Takes over the terminal as the client does, then lets an exception escape: from a task
// thread once the screen is up ("task"), or from a widget's key handler on the event loop's
// thread when any key arrives ("handler"). Nothing catches it, so the process dies through
// std::terminate, which must still hand the terminal back.
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tui/app.hpp"

namespace {

class Root : public tui::Widget {
 public:
  explicit Root(bool throw_on_key) : throw_on_key_(throw_on_key) {}

  void draw(tui::Canvas& canvas, const tui::Rect& area) override {
    (void)canvas;
    (void)area;
    drawn_ = true;
    drawn_.notify_all();
  }

  bool handle(const tui::Event& event, const tui::Rect& area) override {
    (void)event;
    (void)area;
    if (throw_on_key_) throw std::runtime_error("thrown by the key handler");
    return false;
  }

  void wait_drawn() const { drawn_.wait(false); }

 private:
  bool throw_on_key_;
  std::atomic<bool> drawn_{false};
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode != "task" && mode != "handler") {
    std::fputs("usage: exit_paths_thrower task|handler\n", stderr);
    return 2;
  }
  tui::App app;
  if (!app.open_error().empty()) {
    std::fprintf(stderr, "%s\n", app.open_error().c_str());
    return 2;
  }
  Root root(mode == "handler");
  app.set_root(&root);
  if (mode == "task") {
    std::thread([&root] {
      root.wait_drawn();
      throw std::runtime_error("thrown by a task");
    }).detach();
  }
  const std::string error = app.run();
  std::fprintf(stderr, "event loop ended: %s\n", error.c_str());
  return 0;
}
