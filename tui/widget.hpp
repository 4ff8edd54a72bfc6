// The base of every widget. Widgets draw into a Canvas inside the area they are given and
// answer events; the application calls both from whichever thread holds its loop's role
// (see App::run_here), never at the same time.
// Widgets whose content other threads change guard it themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "canvas.hpp"
#include "event.hpp"

namespace tui {

class Widget {
 public:
  virtual ~Widget() = default;

  virtual void draw(Canvas& canvas, const Rect& area) = 0;
  // Returns true when the event was handled. Mouse coordinates are screen cells.
  virtual bool handle(const Event& event, const Rect& area) {
    (void)event;
    (void)area;
    return false;
  }
  virtual bool focusable() const { return false; }

  bool focused() const { return focused_; }
  virtual void set_focused(bool focused) {
    focused_ = focused;
    touch();
  }

  // A widget that counts every change to what it draws answers true, and a container that
  // keeps the last frame then draws it again only when revision() has moved or its area
  // changed. The others are drawn every frame.
  virtual bool tracks_changes() const { return false; }
  std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }
  // True when draw() paints every cell of its area, so it may draw over the last frame
  // instead of a blank canvas.
  virtual bool covers_area() const { return false; }

 protected:
  // After each change, once the change is visible to draw(): a container that reads the
  // new revision then draws the new content.
  void touch() { revision_.fetch_add(1, std::memory_order_release); }

 private:
  bool focused_ = false;
  std::atomic<std::uint64_t> revision_{0};
};

}  // namespace tui
