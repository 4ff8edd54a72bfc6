// Just enough of a terminal to know what the client's screen shows: it applies the bytes the
// client writes to a grid of characters, so a harness can wait for text that a diff frame
// only partly rewrites. Colours and modes are read and dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bench {

class VtScreen {
 public:
  VtScreen(int width, int height);

  void feed(std::string_view bytes);

  // The row as UTF-8, blanks included.
  std::string row(int y) const;
  char32_t at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  // True when some row holds text as a whole pane line: between two frame lines (or the
  // screen's edges), blanks around it ignored. Rows unchanged since they were last looked
  // at for the same text are not looked at again.
  bool shows_line(std::string_view text);
  bool contains(std::string_view text) const;

 private:
  void put(char32_t ch);
  void csi(char final);
  void erase(int x0, int x1, int y);
  int param(std::size_t i, int fallback) const;
  bool row_shows(int y, const std::u32string& want) const;
  void touch(int y) { stale_[static_cast<std::size_t>(y)] = 1; }

  int width_, height_;
  std::vector<char32_t> cells_;
  std::vector<char> stale_;  // per row: written since shows_line last looked at it
  std::string query_;
  int match_row_ = -1;

  int x_ = 0, y_ = 0;
  bool wrap_pending_ = false;

  enum class State { Ground, Escape, Csi, Utf8 } state_ = State::Ground;
  std::string params_;
  char32_t utf8_ = 0;
  int utf8_left_ = 0;
};

}  // namespace bench
