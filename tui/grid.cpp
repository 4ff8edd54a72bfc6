#include "grid.hpp"

#include <algorithm>
#include <array>

namespace tui {

char32_t box_char(unsigned sides) {
  // Indexed by the side bits: up 1, down 2, left 4, right 8. A line end that meets nothing
  // still shows as a plain line.
  static constexpr std::array<char32_t, 16> table = {
      U' ',      U'\u2502', U'\u2502', U'\u2502',  // -, U, D, UD
      U'\u2500', U'\u2518', U'\u2510', U'\u2524',  // L, UL, DL, UDL
      U'\u2500', U'\u2514', U'\u250C', U'\u251C',  // R, UR, DR, UDR
      U'\u2500', U'\u2534', U'\u252C', U'\u253C',  // LR, ULR, DLR, UDLR
  };
  return table[sides & 15u];
}

std::vector<Track> layout_tracks(const std::vector<int>& sizes, int origin, int length,
                                 bool borders) {
  const int border = borders ? 1 : 0;
  int rest = length - border;
  int flexible = 0;
  int last_flexible = -1;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    rest -= border;
    if (sizes[i] == kFlexible) {
      ++flexible;
      last_flexible = static_cast<int>(i);
    } else {
      rest -= sizes[i];
    }
  }
  if (rest < 0) rest = 0;
  const int share = flexible > 0 ? rest / flexible : 0;

  std::vector<Track> tracks(sizes.size());
  int pos = origin + border;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    int size = sizes[i];
    if (size == kFlexible)
      size = static_cast<int>(i) == last_flexible ? rest - share * (flexible - 1) : share;
    tracks[i] = {pos, size};
    pos += size + border;
  }
  return tracks;
}

void Grid::add_item(Widget* widget, int row, int col, int rowspan, int colspan, int min_height,
                    int min_width, bool focus) {
  items_.push_back({widget, row, col, rowspan, colspan, min_height, min_width, focus});
  layout_valid_ = false;
}

Rect Grid::span_area(const GridItem& item, const Rect& area) const {
  const auto rows = layout_tracks(rows_, area.y, area.h, borders_);
  const auto cols = layout_tracks(cols_, area.x, area.w, borders_);
  const int last_row = item.row + item.rowspan - 1;
  const int last_col = item.col + item.colspan - 1;
  if (item.row < 0 || item.col < 0 || last_row >= static_cast<int>(rows.size()) ||
      last_col >= static_cast<int>(cols.size()))
    return {};
  const auto& top = rows[static_cast<std::size_t>(item.row)];
  const auto& bottom = rows[static_cast<std::size_t>(last_row)];
  const auto& left = cols[static_cast<std::size_t>(item.col)];
  const auto& right = cols[static_cast<std::size_t>(last_col)];
  // Fixed tracks may not fit a small grid; an item never gets more room than the grid has,
  // so nothing it places (the cursor, say) lands off the screen.
  const int x0 = std::max(left.start, area.x), y0 = std::max(top.start, area.y);
  const int x1 = std::min(right.start + right.size, area.x + area.w);
  const int y1 = std::min(bottom.start + bottom.size, area.y + area.h);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

bool Grid::shown(const GridItem& item, const Rect& area) const {
  return area.h >= item.min_height && area.w >= item.min_width;
}

Rect Grid::item_area(const Widget* widget, const Rect& area) const {
  for (const auto& item : items_)
    if (item.widget == widget) return shown(item, area) ? span_area(item, area) : Rect{};
  return {};
}

void Grid::focus_item(Widget* widget) {
  if (focused_ == widget) return;
  if (focused_) focused_->set_focused(false);
  focused_ = widget;
  if (focused_) focused_->set_focused(true);
}

void Grid::take_initial_focus() {
  if (initial_focus_done_) return;
  initial_focus_done_ = true;
  if (focused_) return;
  for (const auto& item : items_)
    if (item.focus) {
      focus_item(item.widget);
      return;
    }
}

void Grid::set_focused(bool focused) {
  Widget::set_focused(focused);
  if (focused) take_initial_focus();
}

std::vector<Grid::BorderCell> Grid::border_cells(const Rect& area) const {
  // Lines are collected per cell first, so that frames sharing a line meet in junctions.
  std::vector<unsigned> sides(
      static_cast<std::size_t>(area.w > 0 && area.h > 0 ? area.w * area.h : 0));
  auto mark = [&](int x, int y, unsigned bits) {
    if (!area.contains(x, y)) return;
    sides[static_cast<std::size_t>((y - area.y) * area.w + (x - area.x))] |= bits;
  };
  auto hline = [&](int x0, int x1, int y) {
    for (int x = x0; x <= x1; ++x) mark(x, y, (x > x0 ? kBoxLeft : 0u) | (x < x1 ? kBoxRight : 0u));
  };
  auto vline = [&](int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) mark(x, y, (y > y0 ? kBoxUp : 0u) | (y < y1 ? kBoxDown : 0u));
  };
  for (const auto& item : items_) {
    if (!shown(item, area)) continue;
    const Rect r = span_area(item, area);
    if (r.w <= 0 || r.h <= 0) continue;
    const int x0 = r.x - 1, y0 = r.y - 1, x1 = r.x + r.w, y1 = r.y + r.h;
    hline(x0, x1, y0);
    hline(x0, x1, y1);
    vline(x0, y0, y1);
    vline(x1, y0, y1);
  }
  std::vector<BorderCell> cells;
  for (int y = 0; y < area.h; ++y)
    for (int x = 0; x < area.w; ++x) {
      const unsigned s = sides[static_cast<std::size_t>(y * area.w + x)];
      if (s) cells.push_back({area.x + x, area.y + y, box_char(s)});
    }
  return cells;
}

const Grid::Layout& Grid::layout(const Rect& area) {
  if (layout_valid_ && layout_.area == area) return layout_;
  Layout fresh{area, {}, {}};
  for (const auto& item : items_)
    fresh.items.push_back(shown(item, area) ? span_area(item, area) : Rect{});
  if (borders_) fresh.borders = border_cells(area);
  layout_ = std::move(fresh);
  layout_valid_ = true;
  ++layouts_;
  return layout_;
}

void Grid::draw(Canvas& canvas, const Rect& area) {
  take_initial_focus();
  const Layout& now = layout(area);
  const bool over_last_frame = drawn_.generation == canvas.generation() &&
                               drawn_.area == area && drawn_.layout == layouts_;
  if (!over_last_frame) {
    draw_all(canvas, area, now);
    return;
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    Widget* w = items_[i].widget;
    const Rect& r = now.items[i];
    if (!w || r.w <= 0 || r.h <= 0) continue;
    if (w->tracks_changes() && w->revision() == drawn_.revisions[i]) continue;
    // Its last drawing goes first, unless it paints over all of it, and then it may keep
    // what did not change; the cursor goes too, if it placed it.
    const bool over = w->covers_area();
    if (!over) canvas.fill(r, Color::terminal_default());
    if (r.contains(canvas.cursor.x, canvas.cursor.y)) canvas.cursor = {};
    draw_item(canvas, i, r, over);
  }
}

void Grid::draw_all(Canvas& canvas, const Rect& area, const Layout& now) {
  canvas.fill(area, Color::terminal_default());
  if (area.contains(canvas.cursor.x, canvas.cursor.y)) canvas.cursor = {};
  for (const auto& cell : now.borders)
    canvas.put(cell.x, cell.y, cell.ch, kWhite, Color::terminal_default(), area);
  drawn_ = {canvas.generation(), area, layouts_, std::vector<std::uint64_t>(items_.size())};
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Rect& r = now.items[i];
    if (items_[i].widget && r.w > 0 && r.h > 0) draw_item(canvas, i, r);
  }
}

// The revision is read before the drawing: a change made meanwhile moves it past the one
// kept, so the next frame draws the item again.
void Grid::draw_item(Canvas& canvas, std::size_t i, const Rect& r, bool over_last) {
  drawn_.revisions[i] = items_[i].widget->revision();
  if (over_last)
    items_[i].widget->draw_over_last(canvas, r);
  else
    items_[i].widget->draw(canvas, r);
}

bool Grid::handle_mouse(const MouseEvent& mouse, const Event& event, const Rect& area) {
  for (const auto& item : items_) {
    if (!item.widget || !shown(item, area)) continue;
    const Rect r = span_area(item, area);
    if (!r.contains(mouse.x, mouse.y)) continue;
    // A click moves the focus even to a pane that has no use for keys, so the input field
    // is left only by clicking elsewhere and regained only by clicking it.
    if (mouse.kind == MouseEvent::Kind::Press) focus_item(item.widget);
    item.widget->handle(event, r);
    return true;
  }
  return false;
}

bool Grid::handle(const Event& event, const Rect& area) {
  take_initial_focus();
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) return handle_mouse(*mouse, event, area);
  if (std::holds_alternative<KeyEvent>(event) && focused_) {
    for (const auto& item : items_)
      if (item.widget == focused_) return focused_->handle(event, span_area(item, area));
  }
  return false;
}

}  // namespace tui
