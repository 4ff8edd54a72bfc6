#include "renderer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tui {

namespace {

// Below this many blanks, writing them is about as short as erasing them and then moving on.
constexpr int kEraseMin = 8;

bool is_blank(const Cell& c) {
  return c.ch == U' ' && c.width == 1 && c.attrs == 0 && c.marks == 0;
}

// Two cells, as look() gives them, look the same on screen: a blank's foreground shows
// nowhere.
bool same_look(const Cell& a, const Cell& b) {
  if (is_blank(a) && is_blank(b)) return a.bg == b.bg;
  return a == b;
}

// No padding lies among a cell's bytes: equal cells are equal bytes.
static_assert(std::has_unique_object_representations_v<Cell> && sizeof(Cell) == 16);

bool same_bytes(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }

// The characters of the VT100 line-drawing set, by the character a terminal's "acsc" names
// each with, sorted by code point.
constexpr std::array<std::pair<char32_t, char>, 32> kLineDrawing{{
    {U'\u00A3', '}'}, {U'\u00B0', 'f'}, {U'\u00B1', 'g'}, {U'\u00B7', '~'}, {U'\u03C0', '{'},
    {U'\u2190', ','}, {U'\u2191', '-'}, {U'\u2192', '+'}, {U'\u2193', '.'}, {U'\u2260', '|'},
    {U'\u2264', 'y'}, {U'\u2265', 'z'}, {U'\u23BA', 'o'}, {U'\u23BB', 'p'}, {U'\u23BC', 'r'},
    {U'\u23BD', 's'}, {U'\u2500', 'q'}, {U'\u2502', 'x'}, {U'\u250C', 'l'}, {U'\u2510', 'k'},
    {U'\u2514', 'm'}, {U'\u2518', 'j'}, {U'\u251C', 't'}, {U'\u2524', 'u'}, {U'\u252C', 'w'},
    {U'\u2534', 'v'}, {U'\u253C', 'n'}, {U'\u2588', '0'}, {U'\u2591', 'a'}, {U'\u2592', 'a'},
    {U'\u25AE', '0'}, {U'\u25C6', '`'},
}};

// What the terminal takes for each line-drawing character its acsc names.
std::vector<std::pair<char32_t, char>> line_drawing(std::string_view acsc) {
  std::vector<std::pair<char32_t, char>> out;
  for (const auto& [ch, vt100] : kLineDrawing) {
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
      if (acsc[i] != vt100) continue;
      out.emplace_back(ch, acsc[i + 1]);
      break;
    }
  }
  return out;
}

void append_int(std::string& out, int v) { out += std::to_string(v); }

// CSI n <final>, leaving out n when it is 1 (every sequence used here defaults to 1).
void append_csi(std::string& out, int n, char final) {
  out += "\033[";
  if (n != 1) append_int(out, n);
  out += final;
}

}  // namespace

Renderer::Renderer(RendererOptions options)
    : options_(std::move(options)),
      plain_(options_.mode != ColorMode::None && options_.charset == Charset::Utf8) {
  if (options_.charset != Charset::Utf8 && !options_.enter_acs.empty() &&
      !options_.exit_acs.empty()) {
    acs_ = line_drawing(options_.line_chars);
  }
}

// The cell as these options show it. attrs change the look only where colours are missing.
// This and shown() are forced inline: a cell returned from a call was put together byte by
// byte, which made a first frame a third slower.
[[gnu::always_inline]] inline Cell Renderer::look(Cell cell) const {
  if (plain_) {
    cell.attrs = 0;
    return cell;
  }
  if (options_.mode == ColorMode::None) {
    cell.fg = cell.bg = Color{};
  } else {
    cell.attrs = 0;
  }
  if (options_.charset != Charset::Utf8) cell.marks = 0;
  return cell;
}

// What the terminal is sent for a cell. A continuation without its wide character, a wide
// character without room for its second half, and a cell whose width does not match its
// character would shift the rest of the line, so they are sent as blanks.
[[gnu::always_inline]] inline Cell Renderer::shown(const Canvas& c, int x, int y) const {
  const Cell& cell = c.at(x, y);
  if (cell.width == 0) {
    if (x > 0 && c.at(x - 1, y).width == 2) return look(cell);
  } else if (cell.width == 2) {
    if (x + 1 < c.width() && c.at(x + 1, y).width == 0 && char_width(cell.ch) == 2)
      return look(cell);
  } else if (cell.width == 1 && (cell.ch == U' ' || char_width(cell.ch) == 1)) {
    return look(cell);
  }
  Cell blank = cell;
  blank.ch = U' ';
  blank.width = 1;
  blank.marks = 0;
  return look(blank);
}

std::string Renderer::frame(const Canvas& next) {
  std::string out;
  frame(next, out);
  return out;
}

void Renderer::frame(const Canvas& next, std::string& out) {
  bool full = !valid_ || previous_.width() != next.width() || previous_.height() != next.height();
  if (full) {
    out += "\033[m";   // default colours, so that the clear paints the default background
    out += "\033[H";   // cursor home
    out += "\033[2J";  // clear the whole screen
    if (!acs_.empty()) {
      out += options_.enable_acs;
      out += options_.exit_acs;  // whatever the set was before, the ordinary one now
    }
    acs_on_ = false;
    pen_ = {};
    cx_ = cy_ = 0;
    cursor_known_ = true;
  }
  for (int y = 0; y < next.height(); ++y) {
    // Most rows of an update frame did not change at all, and of those that did only the
    // columns written since the last frame can differ: only they are compared and kept,
    // instead of a copy of the whole canvas every frame.
    const Canvas::Span d = next.dirty(y);
    if (!full) {
      if (d.lo >= d.hi) continue;
      const std::size_t bytes = static_cast<std::size_t>(d.hi - d.lo) * sizeof(Cell);
      if (std::memcmp(&next.at(d.lo, y), &previous_.at(d.lo, y), bytes) == 0) continue;
    }
    paint_row(next, y, full, full ? 0 : d.lo, out);
    if (!full)
      std::memcpy(&previous_.at(d.lo, y), &next.at(d.lo, y),
                  static_cast<std::size_t>(d.hi - d.lo) * sizeof(Cell));
  }
  set_acs(false, out);  // a frame leaves the ordinary set, which the shell gets back too
  place_cursor(next, out);
  if (full)
    previous_ = next;
  else
    previous_.cursor = next.cursor;
  valid_ = true;
}

void Renderer::invalidate() {
  valid_ = false;
  cursor_known_ = false;
  visibility_ = Visibility::Unknown;
}

void Renderer::reset_terminal_state() {
  pen_ = {};
  cursor_known_ = false;
  visibility_ = Visibility::Hidden;
}

// The first cell from x on whose bytes differ from the previous frame's, or the wide
// character before it, whose look depends on it; the row's width when there is none. This
// is the hot loop of an update frame, hence the plain byte comparison.
int Renderer::first_difference(const Canvas& next, int x, int y) const {
  const int w = next.width();
  const Cell* n = &next.at(0, y);
  const Cell* p = &previous_.at(0, y);
  while (x < w && same_bytes(n[x], p[x])) ++x;
  if (x < w && x > 0 && (n[x - 1].width == 2 || p[x - 1].width == 2)) --x;
  return x;
}

bool Renderer::needs_paint(const Canvas& next, int x, int y, bool full) const {
  if (full) {
    Cell cell = shown(next, x, y);
    return !(is_blank(cell) && cell.bg == Color{});  // the clear left exactly that
  }
  const Cell& n = next.at(x, y);
  const Cell& p = previous_.at(x, y);
  if (!same_look(look(n), look(p))) return true;
  // A wide character's look depends on its neighbour too.
  if ((n.width == 2 || p.width == 2) && x + 1 < next.width() &&
      !(next.at(x + 1, y) == previous_.at(x + 1, y))) {
    return true;
  }
  if (n.width == 0 && x > 0 && !(next.at(x - 1, y) == previous_.at(x - 1, y))) return true;
  return false;
}

void Renderer::paint_row(const Canvas& next, int y, bool full, int from, std::string& out) {
  const int w = next.width();
  int x = from;
  bool force = false;  // the previous glyph here was wide and is now narrow
  while (x < w) {
    if (!full && !force) {
      x = first_difference(next, x, y);
      if (x >= w) return;
    }
    force = false;
    if (!needs_paint(next, x, y, full)) {
      ++x;
      continue;
    }
    Cell cell = shown(next, x, y);
    if (cell.width == 0) {  // its wide character did not change and was not repainted
      ++x;
      continue;
    }
    if (is_blank(cell)) {
      int run = blank_run(next, x, y, full);
      if (run > 0 && erase_run(next, x, y, run, out)) {
        x += run;
        continue;
      }
    }
    move_to(next, x, y, out);
    set_colors(cell, out);
    put_char(cell, out);
    // Writing over half a wide glyph makes the terminal blank its other half.
    if (!full && cell.width == 1 && previous_.at(x, y).width == 2) force = true;
    cx_ += cell.width;
    // In the last column the terminal waits to wrap; where it then stands varies.
    if (cx_ >= w) cursor_known_ = false;
    x += cell.width;
  }
}

// The blanks from x on with the background of the one at x that an erase may cover: to the
// end of the row when they reach it (the row's tail can be erased in one step), otherwise up
// to the last one that needs painting. 0 when erasing cannot paint that background.
int Renderer::blank_run(const Canvas& next, int x, int y, bool full) const {
  const Color bg = shown(next, x, y).bg;
  if (!options_.erase || !(options_.erase_uses_background || bg == Color{})) return 0;
  const int w = next.width();
  int last_needed = x;
  int end = x;
  while (end < w) {
    Cell cell = shown(next, end, y);
    if (!is_blank(cell) || !(cell.bg == bg)) break;
    bool needed = needs_paint(next, end, y, full);
    // An unchanged blank may be erased again, but one the clear left must match the run.
    if (!needed && full && !(bg == Color{})) break;
    if (needed) last_needed = end;
    ++end;
  }
  if (end == w) return w - x;
  return last_needed + 1 - x;
}

bool Renderer::erase_run(const Canvas& next, int x, int y, int run, std::string& out) {
  bool to_end = x + run == next.width();
  if (run < (to_end ? 3 : kEraseMin)) return false;
  move_to(next, x, y, out);
  set_colors(Cell{U' ', 1, pen_.fg, shown(next, x, y).bg}, out);
  if (to_end) {
    out += "\033[K";  // erase to the end of the line
  } else {
    append_csi(out, run, 'X');  // erase run characters; the cursor stays
  }
  return true;
}

// Moves over up to three unchanged single-width characters by writing them again, which is
// no longer than a cursor movement, when the pen already has their colours.
bool Renderer::fill_gap(const Canvas& next, int x, std::string& out) {
  if (x - cx_ > 3 || acs_on_) return false;
  std::string text;
  for (int k = cx_; k < x; ++k) {
    Cell cell = shown(next, k, cy_);
    if (cell.width != 1 || cell.ch < 0x20 || cell.ch >= 0x7F || !(cell.bg == pen_.bg)) return false;
    if (cell.marks != 0 || ((cell.attrs & kStandout) != 0) != pen_.reverse) return false;
    if (!is_blank(cell) && !(cell.fg == pen_.fg)) return false;
    text += static_cast<char>(cell.ch);
  }
  out += text;
  cx_ = x;
  return true;
}

void Renderer::move_to(const Canvas& next, int x, int y, std::string& out) {
  if (cursor_known_ && cx_ == x && cy_ == y) return;
  std::string cup = "\033[";  // cursor position, one-based; a 1 at the end is left out
  if (x != 0 || y != 0) append_int(cup, y + 1);
  if (x != 0) {
    cup += ';';
    append_int(cup, x + 1);
  }
  cup += 'H';
  std::string relative;
  if (cursor_known_) {
    if (y == cy_ && x > cx_) {
      if (fill_gap(next, x, out)) return;
      append_csi(relative, x - cx_, 'C');  // cursor forward
    } else if (y == cy_ && x == 0) {
      relative = "\r";
    } else if (y == cy_) {
      append_csi(relative, cx_ - x, 'D');  // cursor back
    } else if (y > cy_ && x == 0 && y - cy_ <= 3) {
      relative = "\r";
      relative.append(static_cast<std::size_t>(y - cy_), '\n');
    } else if (y > cy_ && x == cx_) {
      append_csi(relative, y - cy_, 'B');  // cursor down
    }
  }
  out += !relative.empty() && relative.size() < cup.size() ? relative : cup;
  cx_ = x;
  cy_ = y;
  cursor_known_ = true;
}

// Sets the pen for cell, as look() gives it. Reverse video is only ever on without colours.
void Renderer::set_colors(const Cell& cell, std::string& out) {
  const bool reverse = (cell.attrs & kStandout) != 0;
  if (pen_.reverse && !reverse) {
    out += "\033[m";  // the one way to end reverse video that every terminal knows
    pen_ = {};
  }
  bool blank = is_blank(cell);
  bool fg_change = !blank && !(cell.fg == pen_.fg);
  bool bg_change = !(cell.bg == pen_.bg);
  bool reverse_on = reverse && !pen_.reverse;
  if (!fg_change && !bg_change && !reverse_on) return;
  Color fg = blank ? pen_.fg : cell.fg;
  if (!reverse && cell.bg == Color{} && (blank || fg == Color{})) {
    out += "\033[m";  // back to the default colours, the shortest way
    pen_ = {};
    return;
  }
  out += "\033[";  // select graphic rendition: reverse video, colours
  if (reverse_on) out += (fg_change || bg_change) ? "7;" : "7";
  if (fg_change) append_sgr_color(out, cell.fg, true, options_.mode);
  if (fg_change && bg_change) out += ';';
  if (bg_change) append_sgr_color(out, cell.bg, false, options_.mode);
  out += 'm';
  pen_.fg = fg;
  pen_.bg = cell.bg;
  pen_.reverse = reverse;
}

// The cell's character (as look() gives it) and the marks drawn over it.
void Renderer::put_char(const Cell& cell, std::string& out) {
  if (options_.charset != Charset::Utf8) {
    put_char_outside_utf8(cell, out);
    return;
  }
  append_utf8(out, cell.ch);
  if (cell.marks != 0) [[unlikely]] {
    for (char32_t m : marks_of(cell.marks)) append_utf8(out, m);
  }
}

// One byte a column: ASCII as it is, Latin-1 where the locale's set is that, lines and blocks
// from the line-drawing set, "?" for anything else.
void Renderer::put_char_outside_utf8(const Cell& cell, std::string& out) {
  const char32_t ch = cell.ch;
  bool acs = false;
  char byte = '?';
  if (ch < 0x80 || (options_.charset == Charset::Latin1 && ch >= 0xA0 && ch <= 0xFF)) {
    byte = static_cast<char>(ch);
  } else if (auto it = std::lower_bound(acs_.begin(), acs_.end(), ch,
                                        [](const auto& e, char32_t c) { return e.first < c; });
             it != acs_.end() && it->first == ch) {
    byte = it->second;
    acs = true;
  }
  set_acs(acs, out);
  out += byte;
  if (cell.width == 2) out += '?';
}

void Renderer::set_acs(bool on, std::string& out) {
  if (on == acs_on_) return;
  out += on ? options_.enter_acs : options_.exit_acs;
  acs_on_ = on;
}

void Renderer::place_cursor(const Canvas& next, std::string& out) {
  const Cursor& c = next.cursor;
  bool visible = c.visible && c.x >= 0 && c.y >= 0 && c.x < next.width() && c.y < next.height();
  if (visible) {
    move_to(next, c.x, c.y, out);
    if (visibility_ != Visibility::Shown) out += "\033[?25h";  // show the cursor
    visibility_ = Visibility::Shown;
  } else {
    if (visibility_ != Visibility::Hidden) out += "\033[?25l";  // hide the cursor
    visibility_ = Visibility::Hidden;
  }
}

}  // namespace tui
