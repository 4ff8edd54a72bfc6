// The base of every widget. Widgets draw into a Canvas inside the area they are given and
// answer events. Every member runs on the event loop's thread (see App), so none takes a lock.
#pragma once

#include <cstdint>

#include "canvas.hpp"
#include "event.hpp"

namespace tui {

class Widget {
 public:
  virtual ~Widget() = default;

  virtual void draw(Canvas& canvas, const Rect& area) = 0;
  // Draws again where the canvas still holds this widget's last drawing, in the same area
  // and written over by nothing since: a widget that covers its area may then write only
  // the cells that changed. By default, the whole drawing.
  virtual void draw_over_last(Canvas& canvas, const Rect& area) { draw(canvas, area); }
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
  std::uint64_t revision() const { return revision_; }
  // True when draw() paints every cell of its area, so it may draw over the last frame
  // instead of a blank canvas.
  virtual bool covers_area() const { return false; }

 protected:
  // After each change to what draw() shows.
  void touch() { ++revision_; }

 private:
  bool focused_ = false;
  std::uint64_t revision_ = 0;
};

}  // namespace tui
