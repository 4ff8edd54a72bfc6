// A grid of rows and columns with borders between its tracks. Items are other widgets placed
// on one or more tracks; the grid draws them, frames them and routes events to them.
#pragma once

#include <optional>
#include <vector>

#include "widget.hpp"

namespace tui {

// A track size that shares the space the fixed tracks leave.
inline constexpr int kFlexible = 0;

// Sides of a cell that a box-drawing line leaves through.
enum BoxSide : unsigned { kBoxUp = 1, kBoxDown = 2, kBoxLeft = 4, kBoxRight = 8 };
// The light box-drawing character joining those sides (─ │ ┌ ┐ └ ┘ ├ ┤ ┬ ┴ ┼); 0 gives a blank.
char32_t box_char(unsigned sides);

// Splits length among tracks: fixed ones get their size, flexible ones share the rest
// equally and the last flexible track takes the remainder. With borders one cell lies
// before each track and after the last. Returns each track's start and size.
struct Track {
  int start = 0;
  int size = 0;
};
std::vector<Track> layout_tracks(const std::vector<int>& sizes, int origin, int length,
                                 bool borders);

struct GridItem {
  Widget* widget = nullptr;
  int row = 0, col = 0;
  int rowspan = 1, colspan = 1;
  // The item is drawn only while the whole grid is at least this large.
  int min_height = 0, min_width = 0;
  bool focus = false;  // takes the focus when the grid itself first gets it
};

class Grid : public Widget {
 public:
  void set_rows(std::vector<int> sizes) {
    rows_ = std::move(sizes);
    layout_valid_ = false;
  }
  void set_columns(std::vector<int> sizes) {
    cols_ = std::move(sizes);
    layout_valid_ = false;
  }
  void set_borders(bool on) {
    borders_ = on;
    layout_valid_ = false;
  }
  void add_item(Widget* widget, int row, int col, int rowspan, int colspan, int min_height,
                int min_width, bool focus);

  // The screen area of an item inside the grid's area, empty when it is not shown.
  Rect item_area(const Widget* widget, const Rect& area) const;
  Widget* focused_item() const { return focused_; }
  void focus_item(Widget* widget);

  // Over the frame it drew last into the same canvas and area, only the items whose
  // revision moved are drawn again (see Widget::tracks_changes); otherwise all of it.
  void draw(Canvas& canvas, const Rect& area) override;
  bool covers_area() const override { return true; }
  bool handle(const Event& event, const Rect& area) override;
  bool focusable() const override { return true; }
  // Getting the focus (becoming the root) hands it to the item added with focus=true.
  void set_focused(bool focused) override;

 private:
  Rect span_area(const GridItem& item, const Rect& area) const;
  bool shown(const GridItem& item, const Rect& area) const;
  // The item areas and border cells of one grid area. Every frame draws the same layout
  // until the terminal is resized, so it is worked out once per area.
  struct BorderCell {
    int x, y;
    char32_t ch;
  };
  struct Layout {
    Rect area;
    std::vector<Rect> items;  // per item, empty when not shown
    std::vector<BorderCell> borders;
  };
  const Layout& layout(const Rect& area);
  void draw_all(Canvas& canvas, const Rect& area, const Layout& now);
  void draw_item(Canvas& canvas, std::size_t i, const Rect& r, bool over_last = false);
  std::vector<BorderCell> border_cells(const Rect& area) const;
  bool handle_mouse(const MouseEvent& mouse, const Event& event, const Rect& area);
  void take_initial_focus();

  std::vector<int> rows_, cols_;
  bool borders_ = false;
  std::vector<GridItem> items_;
  Widget* focused_ = nullptr;
  bool initial_focus_done_ = false;
  // A flag beside a plain layout rather than an optional one: GCC 14 takes the reset of an
  // optional that was never filled for a read of its vectors.
  Layout layout_;
  bool layout_valid_ = false;
  // What the last frame left in its canvas: each item's revision as drawn, and where.
  struct Drawn {
    std::uint64_t generation = 0;
    Rect area;
    std::uint64_t layout = 0;
    std::vector<std::uint64_t> revisions;
  };
  Drawn drawn_;
  std::uint64_t layouts_ = 0;  // counts layouts worked out, so a new one draws everything
};

}  // namespace tui
