/*
 * Sizes the grid and styles the panes; place_panes() then gives the grid pointers to this object's
 * own members, so they must stay at their addresses.
 */
#include "client2/screen.hpp"

namespace {

constexpr const char* kInitialStatus = "Game has not started";

}  // namespace

Screen::Screen() {
  grid.set_rows({3, tui::kFlexible, tui::kFlexible, 3, 3});
  grid.set_columns({30, tui::kFlexible, 30});
  grid.set_borders(true);

  board.set_borders(true);
  hand.set_borders(true);
  playerside.set_text(kInitialStatus);
  playerside.set_align(tui::Align::Center);
  commandoutput.set_align(tui::Align::Left);
}

void Screen::place_panes() {
  // Spans both flexible rows, beside board and hand; row 0 gets no pane.
  grid.add_item(&playerside, 1, 0, 2, 1, 0, kFullScreenWidth, false);
  grid.add_item(&board, 1, 1, 1, 1, 0, kFullScreenWidth, false);
  grid.add_item(&hand, 2, 1, 1, 1, 0, kFullScreenWidth, false);
  grid.add_item(&commandinput, 3, 0, 1, 3, 0, 0, true);
  grid.add_item(&commandoutput, 4, 0, 1, 3, 0, 0, false);
}
