// A table of text cells with cell borders, filled and drawn on the event loop's thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text_view.hpp"
#include "widget.hpp"

namespace tui {

// No terminal is wider than this (its size is a 16-bit count), so with borders no column past
// it could ever start on screen: cells beyond it are not kept, which bounds what a table of
// one huge row holds.
inline constexpr int kMaxTableColumns = 65536;

struct TableCell {
  std::string text;
  Color fg = kWhite;
  Align align = Align::Center;
  friend bool operator==(const TableCell&, const TableCell&) = default;
};

class Table : public Widget {
 public:
  // With borders every row takes two lines (a border line, then the text) and a closing
  // border line follows the last row.
  void set_borders(bool on);
  // Grows the table as needed; cells never set stay empty. A column at or past
  // kMaxTableColumns is dropped.
  void set_cell(int row, int col, TableCell cell);
  void clear();  // removes every cell
  // The table becomes exactly these rows of cells (columns at or past kMaxTableColumns
  // dropped), as clear() and a set_cell for each would make it; a table that already held
  // them is left as it was and costs no frame.
  void assign(std::vector<std::vector<TableCell>> rows);
  std::optional<TableCell> cell(int row, int col) const;
  int row_count() const;
  int column_count() const;

  void draw(Canvas& canvas, const Rect& area) override;
  bool handle(const Event& event, const Rect& area) override;
  bool focusable() const override { return true; }
  bool tracks_changes() const override { return true; }
  bool covers_area() const override { return true; }

 private:
  bool holds(const std::vector<std::vector<TableCell>>& rows) const;
  std::vector<int> drawn_widths(const Rect& area, int border) const;
  int column_width(std::size_t col) const;
  void draw_rules(Canvas& canvas, const Rect& area, const std::vector<int>& widths) const;
  void draw_cells(Canvas& canvas, const Rect& area, const std::vector<int>& widths) const;
  int columns() const;

  std::vector<std::vector<std::optional<TableCell>>> cells_;
  bool borders_ = false;
  int top_row_ = 0;  // first row shown; the wheel moves it
};

}  // namespace tui
