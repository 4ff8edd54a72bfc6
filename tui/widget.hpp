// The base of every widget. Widgets draw into a Canvas inside the area they are given and
// answer events; the application calls both on its own thread, never at the same time.
// Widgets whose content other threads change guard it themselves.
#pragma once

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
  virtual void set_focused(bool focused) { focused_ = focused; }

 private:
  bool focused_ = false;
};

}  // namespace tui
