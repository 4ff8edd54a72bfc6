/*
 * Checks where the client's panes land, how their borders join, which colours they paint and how
 * keys and mouse presses reach them, all on an in-memory canvas. Each test builds a fresh Placed,
 * which places the panes and focuses the grid, then asks for pane areas or draws at a chosen size.
 * Expected values are absolute cell positions, so a change to one row or column size shifts
 * numbers in several tests. Events go through the grid with a rectangle of the same size as the
 * later drawing, because the layout is worked out from that rectangle.
 */
#include "client2/screen.hpp"

#include <gtest/gtest.h>

#include "screen_helpers.hpp"

namespace {

using screen_test::Placed;
using screen_test::rep;

// Across, 30 + 56 + 30 columns and four border lines make 120. Down, three rows of 3 and six
// border lines take 15 of the 40, leaving 25 for the board and hand rows, split 12 and 13.
TEST(Screen, At120x40PanesGetTheirTracks) {
  Placed p;
  EXPECT_EQ(p.area(p.screen.playerside, 120, 40), (tui::Rect{1, 5, 30, 26}));  // 12 + 1 + 13
  EXPECT_EQ(p.area(p.screen.board, 120, 40), (tui::Rect{32, 5, 56, 12}));
  EXPECT_EQ(p.area(p.screen.hand, 120, 40), (tui::Rect{32, 18, 56, 13}));
  EXPECT_EQ(p.area(p.screen.commandinput, 120, 40), (tui::Rect{1, 32, 118, 3}));
  EXPECT_EQ(p.area(p.screen.commandoutput, 120, 40), (tui::Rect{1, 36, 118, 3}));
}

TEST(Screen, At120x40BordersMeetInJunctions) {
  Placed p;
  const auto canvas = p.draw(120, 40);
  const std::string h = "─";
  // The top row holds no pane, so not even its border is drawn.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(canvas.row_text(y), rep(" ", 120)) << "row " << y;
  EXPECT_EQ(canvas.row_text(4), "┌" + rep(h, 30) + "┬" + rep(h, 56) + "┐" + rep(" ", 31));
  EXPECT_EQ(canvas.row_text(17), "│" + rep(" ", 30) + "├" + rep(h, 56) + "┤" + rep(" ", 31));
  EXPECT_EQ(canvas.row_text(30), "│" + rep(" ", 30) + "│" + rep(" ", 56) + "│" + rep(" ", 31));
  // The input pane spans all three columns while the third is empty above it, so its top line runs
  // on past the hand's corner at column 88 and turns down at 119.
  EXPECT_EQ(canvas.row_text(31), "├" + rep(h, 30) + "┴" + rep(h, 56) + "┴" + rep(h, 30) + "┐");
  EXPECT_EQ(canvas.row_text(32), "│" + rep(" ", 118) + "│");
  EXPECT_EQ(canvas.row_text(35), "├" + rep(h, 118) + "┤");
  EXPECT_EQ(canvas.row_text(39), "└" + rep(h, 118) + "┘");
}

TEST(Screen, InitialStatusIsCentred) {
  Placed p;
  const auto canvas = p.draw(120, 40);
  // substr counts bytes: each border character is 3 in UTF-8, so 3 + 30 + 3 = 36. The 20-letter
  // text gets 5 spaces on either side.
  EXPECT_EQ(canvas.row_text(5).substr(0, 36), "│     Game has not started     │");
}

TEST(Screen, PanesPaintBlackAndOutsideKeepsTheDefault) {
  Placed p;
  const auto canvas = p.draw(120, 40);
  // The input pane is left out because its first line is green, not black.
  const tui::Rect panes[] = {p.area(p.screen.playerside, 120, 40), p.area(p.screen.board, 120, 40),
                             p.area(p.screen.hand, 120, 40),
                             p.area(p.screen.commandoutput, 120, 40)};
  for (const auto& r : panes)
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x)
        ASSERT_EQ(canvas.at(x, y).bg, tui::kBlack) << x << "," << y;
  const auto none = tui::Color::terminal_default();
  EXPECT_EQ(canvas.at(5, 1).bg, none);     // row 0
  EXPECT_EQ(canvas.at(100, 10).bg, none);  // column 2
  EXPECT_EQ(canvas.at(0, 4).bg, none);     // grid lines
  EXPECT_EQ(canvas.at(0, 4).fg, tui::kWhite);
}

TEST(Screen, ExactlyHundredColumnsShowsEveryPane) {
  Placed p;
  const auto canvas = p.draw(100, 40);
  const std::string h = "─";
  EXPECT_EQ(canvas.row_text(4), "┌" + rep(h, 30) + "┬" + rep(h, 36) + "┐" + rep(" ", 31));
  EXPECT_EQ(p.area(p.screen.board, 100, 40).w, 36);
}

TEST(Screen, NinetyNineColumnsShowsOnlyInputAndMessages) {
  Placed p;
  const auto canvas = p.draw(99, 40);
  const std::string h = "─";
  for (int y = 0; y < 31; ++y) ASSERT_EQ(canvas.row_text(y), rep(" ", 99)) << "row " << y;
  EXPECT_EQ(canvas.row_text(31), "┌" + rep(h, 97) + "┐");
  EXPECT_EQ(canvas.row_text(35), "├" + rep(h, 97) + "┤");
  EXPECT_EQ(canvas.row_text(39), "└" + rep(h, 97) + "┘");
  EXPECT_EQ(p.area(p.screen.board, 99, 40), tui::Rect{});
  EXPECT_EQ(canvas.at(10, 10).bg, tui::Color::terminal_default());
}

// The input field's line is green only on its first line, brighter while focused.
TEST(Screen, InputLineColoursFollowTheFocus) {
  Placed p;
  // Draws afresh on each call, so the colour returned reflects the focus at that moment.
  auto line_colour = [&] {
    const auto canvas = p.draw(120, 40);
    for (int x = 1; x < 119; ++x) {
      EXPECT_EQ(canvas.at(x, 33).bg, tui::kBlack);
      EXPECT_EQ(canvas.at(x, 34).bg, tui::kBlack);
    }
    return canvas.at(60, 32).bg;
  };
  const auto green = tui::Color::rgb(0, 128, 0), dark = tui::Color::rgb(0, 100, 0);
  EXPECT_EQ(line_colour(), green);
  const tui::Rect whole{0, 0, 120, 40};
  p.screen.grid.handle(tui::MouseEvent{tui::MouseEvent::Kind::Press, 0, 40, 8}, whole);  // board
  EXPECT_EQ(line_colour(), dark);
  // Keys now go to the board, not the field.
  p.screen.grid.handle(tui::KeyEvent{tui::Key::Char, U'x'}, whole);
  EXPECT_EQ(p.screen.commandinput.get_text(), "");
  p.screen.grid.handle(tui::MouseEvent{tui::MouseEvent::Kind::Press, 0, 10, 32}, whole);
  EXPECT_EQ(line_colour(), green);
}

TEST(Screen, TypedTextShowsInTheInputLineWithTheCursor) {
  Placed p;
  const tui::Rect whole{0, 0, 120, 40};
  for (char32_t ch : std::u32string(U"0 query"))
    p.screen.grid.handle(tui::KeyEvent{tui::Key::Char, ch}, whole);
  const auto canvas = p.draw(120, 40);
  EXPECT_EQ(canvas.row_text(32), "│0 query" + rep(" ", 111) + "│");
  EXPECT_EQ(canvas.at(1, 32).fg, tui::kWhite);
  // The text starts at column 1 behind the border, so seven characters put the cursor at 1 + 7 =
  // 8.
  EXPECT_EQ(canvas.cursor, (tui::Cursor{8, 32, true}));
}

}  // namespace

namespace {

// Tiny and odd terminal sizes: every pane stays inside the screen, and the bottom frame
// lies on the last line whenever the fixed rows fit.
class AnySize : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(AnySize, DrawsWithinTheScreen) {
  const auto [w, h] = GetParam();
  Placed p;
  p.screen.playerside.set_text(rep("long status line ", 40));
  p.screen.commandoutput.set_text(rep("message ", 100));
  for (int c = 0; c < 12; ++c)
    p.screen.hand.set_cell(0, c, {"A10*", tui::kWhite, tui::Align::Center});
  // Fifty characters, so the field overflows at the narrow sizes and the cursor must still stay on
  // the screen.
  for (char32_t ch : std::u32string(U"some typed text that is longer than narrow screens"))
    p.screen.grid.handle(tui::KeyEvent{tui::Key::Char, ch}, {0, 0, w, h});
  const auto canvas = p.draw(w, h);
  ASSERT_EQ(canvas.width(), w);
  if (h >= 16 && w >= 2) {
    EXPECT_EQ(canvas.row_text(h - 1).substr(0, 3), "└");
    // Counting up from the bottom: frame, three message lines, a border, then three input lines,
    // the first of them at h - 8. Column 1 is sampled, hence the need for two columns.
    EXPECT_EQ(canvas.at(1, h - 8).bg, tui::Color::rgb(0, 128, 0));  // the input line
  }
  if (canvas.cursor.visible) {
    EXPECT_GE(canvas.cursor.x, 0);
    EXPECT_LT(canvas.cursor.x, w);
    EXPECT_LT(canvas.cursor.y, h);
  }
}

// The sizes include both sides of the limits: heights 15 and 16 for the bottom frame check, widths
// 99 and 100 for showing every pane.
INSTANTIATE_TEST_SUITE_P(Screen, AnySize,
                         ::testing::Values(std::pair{1, 1}, std::pair{2, 3}, std::pair{10, 5},
                                           std::pair{20, 15}, std::pair{20, 16}, std::pair{64, 16},
                                           std::pair{65, 17}, std::pair{99, 20}, std::pair{100, 20},
                                           std::pair{101, 41}, std::pair{200, 60}));

}  // namespace
