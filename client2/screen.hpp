// The client's five panes and the grid that lays them out over the whole terminal. Built
// without a terminal, so tests can draw the very screen the program shows.
#pragma once

#include "tui/grid.hpp"
#include "tui/input_field.hpp"
#include "tui/table.hpp"
#include "tui/text_view.hpp"

// Below this terminal width the status pane, the board and the hand are not drawn.
inline constexpr int kFullScreenWidth = 100;

struct Screen {
  // Creates the grid (rows, columns, borders) and the panes with their settings; nothing is
  // placed in the grid yet.
  Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Puts the five panes in the grid, in layout order; commandinput takes the focus when the
  // grid becomes the root.
  void place_panes();

  tui::Grid grid;
  tui::TextView playerside;
  tui::Table board;
  tui::Table hand;
  tui::InputField commandinput;
  tui::TextView commandoutput;
};
