// Drawing the client's screen without a terminal, for the screen tests.
#pragma once

#include <string>

#include "client2/screen.hpp"
#include "tui/canvas.hpp"

namespace screen_test {

inline std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The screen as the program has it once the grid is the root.
struct Placed {
  Placed() {
    screen.place_panes();
    screen.grid.set_focused(true);
  }
  tui::Canvas draw(int width, int height) {
    tui::Canvas canvas(width, height);
    screen.grid.draw(canvas, {0, 0, width, height});
    return canvas;
  }
  tui::Rect area(const tui::Widget& pane, int width, int height) const {
    return screen.grid.item_area(&pane, {0, 0, width, height});
  }
  Screen screen;
};

inline int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + 1))
    ++n;
  return n;
}

inline std::string all_text(const tui::Canvas& canvas) {
  std::string out;
  for (int y = 0; y < canvas.height(); ++y) out += canvas.row_text(y) + "\n";
  return out;
}

}  // namespace screen_test
