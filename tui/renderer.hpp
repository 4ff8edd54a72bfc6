// Turns canvases into terminal output: the first frame and every frame after a damage paint
// every cell; the others write only the cells that changed since the previous frame.
// No I/O here, so the exact bytes can be checked without a terminal.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "canvas.hpp"
#include "colors.hpp"

namespace tui {

// The character set the terminal shows text in: the locale's.
enum class Charset : std::uint8_t { Utf8, Latin1, Ascii };

struct RendererOptions {
  // ColorMode::None: no colour at all; what stands out (kStandout) is in reverse video.
  ColorMode mode = ColorMode::TrueColor;
  // The terminal has ECH and EL (terminfo "ech", "el"), so runs of blanks can be erased.
  bool erase = false;
  // Erasing paints the current background (terminfo "bce"); without it only runs of blanks
  // on the default background are erased.
  bool erase_uses_background = false;
  // Outside UTF-8, characters the set lacks are sent as "?", and lines and blocks are drawn
  // from the terminal's line-drawing set: terminfo "acsc" (pairs of a VT100 line-drawing
  // character and what this terminal takes for it), "smacs" and "rmacs" to enter and leave
  // it, "enacs" to make it available (padding left out of all).
  Charset charset = Charset::Utf8;
  std::string line_chars = {}, enter_acs = {}, exit_acs = {}, enable_acs = {};
};

class Renderer {
 public:
  explicit Renderer(RendererOptions options = {});

  // The bytes that bring the screen from the previous frame to next, which becomes the
  // previous frame. Assumes the terminal shows what earlier frames wrote, unless
  // invalidate() was called since or the size changed: then the screen is cleared and
  // repainted in full.
  std::string frame(const Canvas& next);
  // Same, appended to out (which is not cleared), so a caller can reuse its buffer.
  void frame(const Canvas& next, std::string& out);

  // The screen no longer shows the previous frame (something else wrote to it, or it was
  // resized): the next frame repaints every cell. Colours and cursor state are forgotten too.
  void invalidate();

  // The terminal's cursor is hidden (as it is right after the take-over) and its pen is the
  // terminal's default colours.
  void reset_terminal_state();

 private:
  struct Pen {
    Color fg, bg;
    bool reverse = false;
  };

  // Paints what changed in row y from column from on; nothing before it changed.
  void paint_row(const Canvas& next, int y, bool full, int from, std::string& out);
  int first_difference(const Canvas& next, int x, int y) const;
  bool needs_paint(const Canvas& next, int x, int y, bool full) const;
  int blank_run(const Canvas& next, int x, int y, bool full) const;
  bool erase_run(const Canvas& next, int x, int y, int run, std::string& out);
  void move_to(const Canvas& next, int x, int y, std::string& out);
  bool fill_gap(const Canvas& next, int x, std::string& out);
  void set_colors(const Cell& cell, std::string& out);
  void put_char(const Cell& cell, std::string& out);
  void put_char_outside_utf8(const Cell& cell, std::string& out);
  void set_acs(bool on, std::string& out);
  void place_cursor(const Canvas& next, std::string& out);
  Cell look(Cell cell) const;
  Cell shown(const Canvas& c, int x, int y) const;

  RendererOptions options_;
  // look() leaves a cell's colours out without colour, its attrs with colour, its marks
  // outside UTF-8; plain_ is the common case, colours in UTF-8, with only the attrs to drop.
  bool plain_;
  // Outside UTF-8: characters drawn from the line-drawing set, sorted, and what the
  // terminal takes for each.
  std::vector<std::pair<char32_t, char>> acs_;
  bool acs_on_ = false;
  Canvas previous_;
  bool valid_ = false;
  Pen pen_;
  int cx_ = 0, cy_ = 0;
  bool cursor_known_ = false;
  enum class Visibility { Unknown, Hidden, Shown } visibility_ = Visibility::Unknown;
};

}  // namespace tui
