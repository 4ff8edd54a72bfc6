// A pane of text, written and drawn on the event loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "widget.hpp"
#include "wrap_index.hpp"

namespace tui {

enum class Align { Left, Center, Right };

// Breaks text into screen lines of at most width columns: at each line break, and inside a
// line character by character. A tab becomes 4 blanks; a final line break adds no line.
std::vector<std::string> wrap_text(std::string_view text, int width);

class TextView : public Widget {
 public:
  void set_text(std::string_view text);  // replaces the text, then runs the change handler
  void write(std::string_view text);     // appends, then runs the change handler
  void clear();                          // empties; runs no handler
  std::string text() const;

  void set_align(Align align);
  // Runs after each set_text or write, once the view holds the new text, so it may call back
  // into the view or ask for a redraw.
  void set_change_handler(std::function<void()> handler);

  void draw(Canvas& canvas, const Rect& area) override;
  // Writes only the rows whose line changed since the last drawing, and the scroll bar when
  // it moved: a status line that changes leaves the other lines' cells as they are.
  void draw_over_last(Canvas& canvas, const Rect& area) override;
  bool handle(const Event& event, const Rect& area) override;
  bool focusable() const override { return true; }
  bool tracks_changes() const override { return true; }
  bool covers_area() const override { return true; }

 private:
  void changed();
  // Re-wraps when the text or the size changed, and then says so, with the first lines the
  // pane can show in head.
  bool index_for(const Rect& area, std::vector<std::string>* head = nullptr);
  // The first line shown, with the scroll position held to the text; the lines the pane
  // shows from it go into lines.
  int shown_lines(const Rect& area, std::vector<std::string>& lines);
  void print_line(Canvas& canvas, const Rect& area, int row, const std::string& line) const;
  // The view as it was last drawn, and where: draw_over_last keeps its cells where they
  // hold the same.
  struct Drawn {
    std::uint64_t generation = 0;
    Rect area;
    Align align = Align::Left;
    bool bar = false;
    int top = 0;
    int total = 0;
  };
  void remember(const Canvas& canvas, const Rect& area, int top);

  std::string text_;
  Align align_ = Align::Left;
  std::function<void()> on_change_;
  // Lines scrolled up from the end; 0 follows the end of the text.
  int scroll_back_ = 0;
  int last_overflow_ = 0;  // lines hidden above the pane at the last draw
  // The text's wrapping at the last draw, kept while neither the text nor the size changes:
  // a draw then wraps only the lines it shows.
  unsigned long version_ = 0;
  unsigned long indexed_version_ = ~0UL;
  int indexed_w_ = 0, indexed_h_ = 0;
  bool bar_ = false;
  WrapIndex index_;
  Drawn drawn_;
  std::vector<std::string> shown_;  // the lines of the last drawing, row by row
  std::vector<std::string> next_;   // the lines a drawing over the last one shows
};

}  // namespace tui
