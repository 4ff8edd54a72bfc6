/*
 * Compares a table's drawing with literal character pictures, and checks its stored cells through
 * row_count, column_count, cell and revision. Tests fill a table with set_cell or assign, then
 * draw it at a chosen size, which decides what is cut, dropped or scrolled. With borders on, n
 * rows take 2n + 1 lines, and a column takes the width of its widest cell plus one rule, with one
 * more rule at the far left.
 */
#include "tui/table.hpp"

#include <gtest/gtest.h>

#include "draw_helpers.hpp"

namespace {

using testing_draw::render;
using Lines = std::vector<std::string>;

tui::TableCell cell(std::string text) { return {std::move(text), tui::kWhite, tui::Align::Center}; }

TEST(Table, EveryRowIsABorderLineAndATextLine) {
  tui::Table table;
  table.set_borders(true);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) table.set_cell(r, c, cell("_"));
  const Lines want = {
      "┌─┬─┬─┬─┐  ", "│_│_│_│_│  ", "├─┼─┼─┼─┤  ", "│_│_│_│_│  ", "└─┴─┴─┴─┘  ", "           ",
  };
  EXPECT_EQ(render(table, 11, 6), want);
}

// The trailing space of "V12 " counts, so the second column is 4 wide. With three rules the table
// is 3 + 4 + 3 = 10 wide, and "_" is centred in 3 as " _ ".
TEST(Table, ColumnsAreAsWideAsTheirWidestCellWithTextCentred) {
  tui::Table table;
  table.set_borders(true);
  table.set_cell(0, 0, cell("A3*"));
  table.set_cell(0, 1, cell("V12 "));
  table.set_cell(1, 0, cell("_"));
  table.set_cell(1, 1, cell("ab"));
  const Lines want = {
      "┌───┬────┐", "│A3*│V12 │", "├───┼────┤", "│ _ │ ab │", "└───┴────┘",
  };
  EXPECT_EQ(render(table, 10, 5), want);
}

// The rules stand at columns 0 and 4, so the second text starts at 5 and has three columns for its
// five characters: "de" and the ellipsis.
TEST(Table, CellCutAtTheEdgeEndsInAnEllipsisAndLaterColumnsAreDropped) {
  tui::Table table;
  table.set_borders(true);
  table.set_cell(0, 0, cell("abc"));
  table.set_cell(0, 1, cell("defgh"));
  table.set_cell(0, 2, cell("xyz"));
  const Lines want = {
      "┌───┬───",
      "│abc│de…",
      "└───┴───",
  };
  EXPECT_EQ(render(table, 8, 3), want);
}

// The second column would start at 4, which is the canvas width. Since it is not drawn, the rule
// at 3 closes with a corner and not with a junction.
TEST(Table, ColumnStartingExactlyAtTheEdgeIsNotDrawn) {
  tui::Table table;
  table.set_borders(true);
  table.set_cell(0, 0, cell("ab"));
  table.set_cell(0, 1, cell("cd"));
  const Lines want = {
      "┌──┐",
      "│ab│",
      "└──┘",
  };
  EXPECT_EQ(render(table, 4, 3), want);
}

// Only the columns that start on screen are measured: whatever lies past the edge, however
// wide, changes nothing drawn.
TEST(Table, ColumnsPastTheEdgeChangeNothingDrawn) {
  struct Case {
    int columns;
    std::string past_edge;  // the text of every column from the third on
  };
  const Lines want = {
      "┌───┬───",
      "│abc│de…",
      "└───┴───",
  };
  for (const Case& c : {Case{3, "x"}, Case{5000, "x"}, Case{5000, std::string(300, 'w')}}) {
    tui::Table table;
    table.set_borders(true);
    table.set_cell(0, 0, cell("abc"));
    table.set_cell(0, 1, cell("defgh"));
    for (int col = 2; col < c.columns; ++col) table.set_cell(0, col, cell(c.past_edge));
    EXPECT_EQ(render(table, 8, 3), want) << c.columns;
  }
}

TEST(Table, CellsPastTheWidestTerminalAreNotKept) {
  tui::Table table;
  table.set_cell(0, tui::kMaxTableColumns - 1, cell("last"));
  table.set_cell(0, tui::kMaxTableColumns, cell("never shown"));
  // The row is not made either: row_count below stays 1.
  table.set_cell(1, tui::kMaxTableColumns + 7, cell("never shown"));
  EXPECT_EQ(table.column_count(), tui::kMaxTableColumns);
  EXPECT_EQ(table.row_count(), 1);
  EXPECT_EQ(table.cell(0, tui::kMaxTableColumns - 1)->text, "last");
  EXPECT_FALSE(table.cell(0, tui::kMaxTableColumns).has_value());
}

TEST(Table, EmptyTableDrawsOnlyItsBlackBackground) {
  tui::Table table;
  table.set_borders(true);
  tui::Canvas canvas(4, 2);
  table.draw(canvas, {0, 0, 4, 2});
  EXPECT_EQ(testing_draw::rows(canvas), (Lines{"    ", "    "}));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.at(x, y).bg, tui::kBlack);
}

TEST(Table, ClearRemovesEveryCell) {
  tui::Table table;
  table.set_borders(true);
  // Setting column 2 alone makes three columns. After clear the count starts from nothing, so one
  // cell in column 0 gives 1 again.
  table.set_cell(0, 2, cell("x"));
  EXPECT_EQ(table.column_count(), 3);
  table.clear();
  EXPECT_EQ(table.row_count(), 0);
  EXPECT_EQ(table.column_count(), 0);
  EXPECT_FALSE(table.cell(0, 2).has_value());
  table.set_cell(0, 0, cell("y"));
  EXPECT_EQ(table.column_count(), 1);
}

TEST(Table, CellColourAndRulesColour) {
  tui::Table table;
  table.set_borders(true);
  table.set_cell(0, 0, {"x", tui::Color::rgb(255, 0, 0), tui::Align::Center});
  tui::Canvas canvas(3, 3);
  table.draw(canvas, {0, 0, 3, 3});
  EXPECT_EQ(canvas.at(1, 1).fg, tui::Color::rgb(255, 0, 0));
  EXPECT_EQ(canvas.at(1, 1).bg, tui::kBlack);
  EXPECT_EQ(canvas.at(0, 0).fg, tui::kWhite);
  EXPECT_EQ(canvas.at(0, 0).bg, tui::kBlack);
}

TEST(Table, DrawsInsideItsAreaOnly) {
  tui::Table table;
  table.set_borders(true);
  table.set_cell(0, 0, cell("abcdef"));
  tui::Canvas canvas(6, 4);
  // Width 4 leaves three columns for the text after the left rule, and height 2 leaves no line for
  // the bottom rule.
  table.draw(canvas, {1, 1, 4, 2});
  const Lines want = {
      "      ",
      " ┌─── ",
      " │ab… ",
      "      ",
  };
  EXPECT_EQ(testing_draw::rows(canvas), want);
}

TEST(Table, WheelScrollsRowsOnlyWhenTheyDoNotFit) {
  tui::Table table;
  table.set_borders(true);
  for (int r = 0; r < 3; ++r) table.set_cell(r, 0, cell(std::to_string(r)));
  const tui::Rect area{0, 0, 3, 5};  // room for two rows
  const tui::Event down = tui::MouseEvent{tui::MouseEvent::Kind::WheelDown, 0, 0, 0};
  // Three rows need 7 lines and there are 5, so the table can scroll by one row at most; the
  // further wheel steps must change nothing.
  for (int i = 0; i < 5; ++i) table.handle(down, area);
  tui::Canvas canvas(3, 5);
  table.draw(canvas, area);
  EXPECT_EQ(canvas.row_text(1), "│1│");
  EXPECT_EQ(canvas.row_text(3), "│2│");
}

TEST(Table, AssignMakesExactlyTheGivenCellsAndCostsNothingWhenTheyAreHeld) {
  tui::Table t;
  t.set_cell(2, 3, {"old"});
  // The braces nest as table, row and cell. The old cell at row 2, column 3 must go, or the counts
  // would still be 3 and 4.
  t.assign({{{"a"}, {"b"}}});
  EXPECT_EQ(t.row_count(), 1);
  EXPECT_EQ(t.column_count(), 2);
  EXPECT_EQ(t.cell(0, 1)->text, "b");
  // What matters is whether the revision moves, not its value: equal contents leave it alone, and
  // different contents change it.
  const auto held = t.revision();
  t.assign({{{"a"}, {"b"}}});
  EXPECT_EQ(t.revision(), held);
  t.assign({{{"a"}}});
  EXPECT_NE(t.revision(), held);
  EXPECT_EQ(t.column_count(), 1);
  t.assign({});
  EXPECT_EQ(t.row_count(), 0);
}

TEST(Table, SettingACellToWhatItHoldsCostsNoFrame) {
  tui::Table t;
  t.set_cell(0, 0, {"x"});
  const auto held = t.revision();
  t.set_cell(0, 0, {"x"});
  EXPECT_EQ(t.revision(), held);
  t.set_cell(0, 0, {"y"});
  EXPECT_NE(t.revision(), held);
}

}  // namespace
