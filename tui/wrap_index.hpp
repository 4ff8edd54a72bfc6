// Wrapping a text into screen lines without keeping them: where every few lines begin is
// noted once, so the lines a pane shows can be wrapped on their own at each draw, however
// long the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

// Where a screen line begins: a byte of the text, and the blanks of a tab cut by the line
// break before it that are still to come.
struct WrapPoint {
  std::size_t pos = 0;
  int tab_left = 0;
};

// Wraps one screen line of text at width from at, appending it to out unless out is null.
// Moves at to the next line's start; returns false when no line follows. The rules: a line
// break ends the line (a final one adds no line), a character that does not fit starts a new
// line unless the line is empty, a tab is 4 blanks, a carriage return is dropped.
bool wrap_line(std::string_view text, int width, WrapPoint& at, std::string* out);

class WrapIndex {
 public:
  // Wraps text at width (at least 1) once, counting its lines and noting where every
  // kStride-th one begins. With head, its first head_lines lines (those there are) go there
  // in place of what it held, as lines() would give them.
  void build(std::string_view text, int width, std::vector<std::string>* head = nullptr,
             int head_lines = 0);
  int width() const { return width_; }
  int line_count() const { return lines_; }
  // Lines [first, first + count) of the same text, cut to those there are, in place of what
  // out held: its strings' room is used again.
  void lines(std::string_view text, int first, int count, std::vector<std::string>& out) const;

  static constexpr int kStride = 32;

 private:
  int width_ = 1;
  int lines_ = 0;
  std::vector<WrapPoint> starts_;  // the start of lines 0, kStride, 2 * kStride, ...
};

// The number of screen lines of text at width, counted no further than limit.
int count_wrapped_lines(std::string_view text, int width, int limit);

}  // namespace tui
