// A hand far longer than any pane can show: the refresher keeps cells only for the columns
// that can start inside the widest possible pane, and what is drawn stays the same as with a
// cell for every card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client2/view_refresher.hpp"
#include "screen_helpers.hpp"
#include "vesk_lib/card.hpp"

namespace {

constexpr int kWidest = 65535;  // no terminal is wider

// Cards of every form width, with empty positions among them.
std::vector<vesk::Ref<vesk::Card>> long_hand(int n) {
  std::vector<vesk::Ref<vesk::Card>> hand;
  for (int i = 0; i < n; ++i) {
    if (i % 7 == 3) {
      hand.emplace_back();
      continue;
    }
    vesk::Card c;
    c.Type = i % 9;
    c.Power = (i % 5 == 0) ? -(i % 1000) : i % 100000;
    c.Sick = i % 2 == 0;
    hand.emplace_back(c);
  }
  return hand;
}

TEST(HandCut, DrawsAtTheWidestPaneAsACellForEveryCardWouldAndKeepsFewCells) {
  for (const int cards : {60000, 200000}) {
    vesk::GameView view;
    view.Player = vesk::Player{};
    view.Player->Hand = long_hand(cards);
    Screen screen;
    show_state(&view, screen.playerside, screen.board, screen.hand);

    tui::Table every;
    every.set_borders(true);
    for (int col = 0; col < cards; ++col) {
      const auto& card = (*view.Player->Hand)[static_cast<std::size_t>(col)];
      every.set_cell(0, col, {card ? vesk::card_form(*card) : " ", tui::Color::rgb(255, 255, 255), tui::Align::Center});
    }
    for (const int width : {kWidest, kWidest - 1, 1000}) {
      tui::Canvas cut(width, 3), full(width, 3);
      screen.hand.draw(cut, {0, 0, width, 3});
      every.draw(full, {0, 0, width, 3});
      for (int y = 0; y < 3; ++y) EXPECT_EQ(cut.row_text(y), full.row_text(y)) << cards << " cards, width " << width;
    }
    // A column takes at least two places (a one-character form and its border).
    EXPECT_LE(screen.hand.column_count(), kWidest / 2) << cards;
    EXPECT_GT(screen.hand.column_count(), 1000) << cards;
  }
}

}  // namespace
