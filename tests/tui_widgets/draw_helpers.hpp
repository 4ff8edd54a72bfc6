// Drawing a widget into a canvas and reading it back as text, for the widget tests.
#pragma once

#include <string>
#include <vector>

#include "tui/canvas.hpp"
#include "tui/widget.hpp"

namespace testing_draw {

inline std::vector<std::string> rows(const tui::Canvas& canvas) {
  std::vector<std::string> out;
  for (int y = 0; y < canvas.height(); ++y) out.push_back(canvas.row_text(y));
  return out;
}

inline std::vector<std::string> render(tui::Widget& widget, int width, int height) {
  tui::Canvas canvas(width, height);
  widget.draw(canvas, {0, 0, width, height});
  return rows(canvas);
}

// A widget that fills its area with one character and records what reaches it.
class Fill : public tui::Widget {
 public:
  explicit Fill(char32_t ch, bool can_focus = true) : ch_(ch), can_focus_(can_focus) {}
  void draw(tui::Canvas& canvas, const tui::Rect& area) override {
    last_area = area;
    for (int y = area.y; y < area.y + area.h; ++y)
      for (int x = area.x; x < area.x + area.w; ++x)
        canvas.put(x, y, ch_, tui::kWhite, tui::kBlack, area);
  }
  bool handle(const tui::Event& event, const tui::Rect& area) override {
    events.push_back(event);
    last_area = area;
    return true;
  }
  bool focusable() const override { return can_focus_; }

  std::vector<tui::Event> events;
  tui::Rect last_area;

 private:
  char32_t ch_;
  bool can_focus_;
};

}  // namespace testing_draw
