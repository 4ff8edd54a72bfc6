/*
 * Keeps a ragged grid of optional cells and paints the part that fits an area, from the
 * scrolled-to row down. Changes to the cells, the borders or the scroll position call touch(),
 * while a cell or a set of rows equal to what is held returns before it. Drawing measures the
 * columns once and hands the same widths to the border and text passes, which turn them into the
 * same positions, so both line up. Wheel events move the first row shown, which drawing then
 * starts from.
 */
#include "table.hpp"

#include <algorithm>

#include "grid.hpp"

namespace tui {

void Table::set_borders(bool on) {
  borders_ = on;
  touch();
}

void Table::set_cell(int row, int col, TableCell cell) {
  if (row < 0 || col < 0 || col >= kMaxTableColumns) return;
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(col);
  // Only the addressed row is widened, so rows may differ in length; the slots added in between
  // hold no value, which differs even from a cell with empty text.
  if (cells_.size() <= r) cells_.resize(r + 1);
  if (cells_[r].size() <= c) cells_[r].resize(c + 1);
  // A refresh sets every cell again; one that keeps its text costs no frame.
  if (cells_[r][c] == cell) return;
  cells_[r][c] = std::move(cell);
  touch();
}

void Table::clear() {
  if (cells_.empty() && top_row_ == 0) return;
  cells_.clear();
  top_row_ = 0;
  touch();
}

// A scrolled table never matches, because assign() also has to bring it back to the first row.
bool Table::holds(const std::vector<std::vector<TableCell>>& rows) const {
  if (top_row_ != 0 || cells_.size() != rows.size()) return false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (cells_[r].size() != rows[r].size()) return false;
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (!cells_[r][c] || !(*cells_[r][c] == rows[r][c])) return false;
  }
  return true;
}

void Table::assign(std::vector<std::vector<TableCell>> rows) {
  // Trimmed before the comparison: held rows never exceed the limit, so an overlong row would
  // otherwise differ from its own stored copy every time.
  for (auto& row : rows)
    if (row.size() > static_cast<std::size_t>(kMaxTableColumns)) row.resize(kMaxTableColumns);
  if (holds(rows)) return;
  cells_.clear();
  cells_.reserve(rows.size());
  for (auto& row : rows) {
    auto& held = cells_.emplace_back();
    held.reserve(row.size());
    for (auto& cell : row) held.emplace_back(std::move(cell));
  }
  top_row_ = 0;
  touch();
}

// Out of range and never set look the same to the caller: both give an empty optional.
std::optional<TableCell> Table::cell(int row, int col) const {
  if (row < 0 || col < 0 || static_cast<std::size_t>(row) >= cells_.size()) return {};
  const auto& cells = cells_[static_cast<std::size_t>(row)];
  if (static_cast<std::size_t>(col) >= cells.size()) return {};
  return cells[static_cast<std::size_t>(col)];
}

int Table::row_count() const {
  return static_cast<int>(cells_.size());
}

int Table::columns() const {
  std::size_t n = 0;
  for (const auto& row : cells_) n = std::max(n, row.size());
  return static_cast<int>(n);
}

int Table::column_count() const {
  return columns();
}

// Measures every row, not just those on screen, so columns keep their widths while the table
// scrolls.
int Table::column_width(std::size_t col) const {
  int width = 0;
  for (const auto& row : cells_)
    if (col < row.size() && row[col]) width = std::max(width, text_width(row[col]->text));
  return width;
}

// The widths of the columns that start inside the area, left to right: a column past the
// right edge is never measured, so a huge row costs only what fits on screen.
std::vector<int> Table::drawn_widths(const Rect& area, int border) const {
  std::vector<int> widths;
  const auto count = static_cast<std::size_t>(columns());
  // With x 0, width 10, a border and columns 4, 5 and 3 wide, x goes 1, 6, 12 and stops after two
  // widths. The count also ends the loop when borderless empty columns leave x where it is.
  for (int x = area.x + border; widths.size() < count && x < area.x + area.w;) {
    widths.push_back(column_width(widths.size()));
    x += widths.back() + border;
  }
  return widths;
}

// Positions of the columns that start inside the area; the last entry is where the
// border after the last of them lies.
static std::vector<int> column_starts(const Rect& area, const std::vector<int>& widths, int b) {
  std::vector<int> starts;
  int x = area.x + b;
  for (int w : widths) {
    if (x >= area.x + area.w) break;
    starts.push_back(x);
    x += w + b;
  }
  // x has already stepped past the border, hence the step back: starts 1 and 6 with widths 4 and 5
  // end in 11.
  starts.push_back(x - b);
  return starts;
}

void Table::draw_rules(Canvas& canvas, const Rect& area, const std::vector<int>& widths) const {
  const auto starts = column_starts(area, widths, 1);
  const int drawn_cols = static_cast<int>(starts.size()) - 1;
  const int rows = static_cast<int>(cells_.size()) - top_row_;
  const int left = area.x, right = starts.back();
  for (int k = 0; k <= rows; ++k) {
    const int y = area.y + 2 * k;
    if (y >= area.y + area.h) break;
    canvas.put_row(left, y, right - left + 1, box_char(kBoxLeft | kBoxRight), kWhite, kBlack, area);
    for (int j = 0; j <= drawn_cols; ++j) {
      const int x = j == drawn_cols ? right : starts[static_cast<std::size_t>(j)] - 1;
      // Arms point only to where the grid goes on: the first rule's left end gets down and right,
      // a corner, and an inner crossing gets all four. These overwrite the plain line put down
      // just before.
      const unsigned sides = (k > 0 ? kBoxUp : 0u) | (k < rows ? kBoxDown : 0u) |
                             (j > 0 ? kBoxLeft : 0u) | (j < drawn_cols ? kBoxRight : 0u);
      canvas.put(x, y, box_char(sides), kWhite, kBlack, area);
      if (k < rows) canvas.put(x, y + 1, box_char(kBoxUp | kBoxDown), kWhite, kBlack, area);
    }
  }
}

// Prints text from x, cut at the area's right edge with an ellipsis in the last column.
static void print_cut(Canvas& canvas, int x, int y, const TableCell& cell, const Rect& area) {
  const int room = area.x + area.w - x;
  if (text_width(cell.text) <= room) {
    canvas.print(x, y, cell.text, cell.fg, kBlack, area);
    return;
  }
  // Alignment can push the text's start past the right edge even though its column starts inside.
  if (room <= 0) return;
  const std::string kept = cut_to_width(cell.text, room);
  canvas.print(x, y, kept, cell.fg, kBlack, area);
}

void Table::draw_cells(Canvas& canvas, const Rect& area, const std::vector<int>& widths) const {
  const int b = borders_ ? 1 : 0;
  const auto starts = column_starts(area, widths, b);
  for (std::size_t r = static_cast<std::size_t>(top_row_); r < cells_.size(); ++r) {
    const int y = area.y + static_cast<int>(r - static_cast<std::size_t>(top_row_)) * (1 + b) + b;
    if (y >= area.y + area.h) break;
    const auto& row = cells_[r];
    for (std::size_t c = 0; c + 1 < starts.size() && c < row.size(); ++c) {
      if (!row[c]) continue;
      // Not negative, since the column is as wide as its widest text. With 5 spare, centred text
      // moves 2 and right-aligned text 5.
      const int spare = widths[c] - text_width(row[c]->text);
      int x = starts[c];
      if (row[c]->align == Align::Center) x += spare / 2;
      if (row[c]->align == Align::Right) x += spare;
      print_cut(canvas, x, y, *row[c], area);
    }
  }
}

void Table::draw(Canvas& canvas, const Rect& area) {
  canvas.fill(area, kBlack);
  if (cells_.empty() || area.w <= 0 || area.h <= 0) return;
  // Needs the return above: with no rows the upper bound would be -1, below the lower one.
  top_row_ = std::clamp(top_row_, 0, static_cast<int>(cells_.size()) - 1);
  const auto widths = drawn_widths(area, borders_ ? 1 : 0);
  if (borders_) draw_rules(canvas, area, widths);
  draw_cells(canvas, area, widths);
}

bool Table::handle(const Event& event, const Rect& area) {
  const auto* mouse = std::get_if<MouseEvent>(&event);
  if (!mouse) return false;
  const int b = borders_ ? 1 : 0;
  // Ten lines with borders hold (10 - 1) / 2 = 4 rows, so ten rows scroll to row 6 at most; the
  // minimum of 1 keeps the last row reachable in a tiny area.
  const int visible = std::max(1, (area.h - b) / (1 + b));
  const int last = std::max(0, static_cast<int>(cells_.size()) - visible);
  if (mouse->kind == MouseEvent::Kind::WheelUp)
    top_row_ = std::max(0, top_row_ - 1);
  else if (mouse->kind == MouseEvent::Kind::WheelDown)
    top_row_ = std::min(last, top_row_ + 1);
  else
    return false;
  touch();
  return true;
}

}  // namespace tui
