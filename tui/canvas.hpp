// The in-memory screen that widgets draw into. The terminal flushes it by diff against the
// previous frame, so a widget only ever writes cells here and never talks to the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

struct Color {
  enum class Kind : std::uint8_t { Default, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t r = 0, g = 0, b = 0;

  static constexpr Color terminal_default() { return {}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {Kind::Rgb, r, g, b};
  }
  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kBlack = Color::rgb(0, 0, 0);
inline constexpr Color kWhite = Color::rgb(255, 255, 255);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Cell::attrs bits.
enum CellAttr : std::uint8_t {
  // The cell stands out by its colours (the focused input line); where the terminal is sent
  // no colours it is shown in reverse video instead.
  kStandout = 1,
};

// One screen cell. A double-width character occupies its cell (width 2) and the next one,
// which then holds width 0 and is never printed by itself. marks names the zero-width
// characters drawn over ch (combining marks, joiners, variation selectors; see
// intern_marks), 0 for none. Every write of a character clears attrs and marks.
struct Cell {
  char32_t ch = U' ';
  std::uint8_t width = 1;
  Color fg;
  Color bg;
  // attrs and marks leave a cell without padding, so that equal rows of cells are equal
  // bytes: the renderer skips unchanged rows with one memcmp each.
  std::uint8_t attrs = 0;
  std::uint16_t marks = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Display width of a code point: 0 for combining marks and controls, 2 for East Asian wide
// and emoji, 1 otherwise.
int char_width(char32_t ch);

// Decodes one UTF-8 sequence at s[i], advancing i; an invalid byte gives U+FFFD and advances 1.
char32_t decode_utf8(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t ch);
// Display width of a UTF-8 text: the sum of its characters' widths.
int text_width(std::string_view utf8);
// At most `columns` columns of the text, whole characters only; when it does not fit, the last
// column is given to an ellipsis.
std::string cut_to_width(std::string_view utf8, int columns);
// A byte that is a whole character one column wide: most of any text.
inline bool printable_ascii(char c) { return c >= 0x20 && c < 0x7F; }

// A character the terminal draws over the one before it, taking no column of its own:
// combining marks, zero-width joiners, variation selectors.
bool joins_previous(char32_t ch);
// C0 and C1 controls, DEL, and the controls of bidirectional text (which would reorder what
// the terminal shows): characters no text on screen holds.
bool is_control(char32_t ch);

// Zero-width followers of a cell's character, by number. The same characters always get the
// same number, in every canvas and on every thread, so that cells stay comparable as bytes.
// Only characters joins_previous accepts are kept, at most kMaxMarks of them; 0 for none, and
// also once the table is full (the character is then shown without them).
inline constexpr std::size_t kMaxMarks = 8;
std::uint16_t intern_marks(std::u32string_view marks);
// The characters a number from intern_marks stands for; empty for 0. Stays valid for good.
std::u32string_view marks_of(std::uint16_t id);

// Where the terminal's cursor stands once the frame is on screen. A widget that wants it
// visible (a focused input field) places it while drawing; otherwise it stays hidden.
struct Cursor {
  int x = -1, y = -1;
  bool visible = false;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

class Canvas {
 public:
  Canvas() = default;
  Canvas(int width, int height) { resize(width, height); }

  void resize(int width, int height);  // all cells reset to blank default
  // Changes with every resize, and no two canvases share one: a widget that remembers what
  // it drew here knows whether the cells are still there.
  std::uint64_t generation() const { return generation_; }
  int width() const { return width_; }
  int height() const { return height_; }

  Cell& at(int x, int y) { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }

  // Writes one character, clipped to the canvas and to clip.
  void put(int x, int y, char32_t ch, Color fg, Color bg, const Rect& clip);
  // The same, with the zero-width characters drawn over it (see intern_marks).
  void put(int x, int y, char32_t ch, std::u32string_view marks, Color fg, Color bg,
           const Rect& clip);
  // Adds the attrs bits to every cell of area, clipped to the canvas; the next write of a
  // cell clears them.
  void add_attrs(const Rect& area, std::uint8_t attrs);
  // Writes UTF-8 text from (x, y) on one line, clipped; returns the columns used.
  int print(int x, int y, std::string_view utf8, Color fg, Color bg, const Rect& clip);
  // count copies of ch from x on row y, as that many put() calls would leave them.
  void put_row(int x, int y, int count, char32_t ch, Color fg, Color bg, const Rect& clip);
  void fill(const Rect& area, Color bg);  // blanks with that background, clipped to canvas

  // The columns of row y that put, print or fill wrote since the last mark_clean() (every
  // column after a resize), as [lo, hi). A renderer that drew the last frame from this canvas
  // need compare only those. Cells changed through at() are not noted: whoever calls
  // mark_clean() writes only through put, print and fill until the next frame.
  struct Span {
    int lo = 0, hi = 0;
  };
  Span dirty(int y) const { return dirty_[static_cast<std::size_t>(y)]; }
  void mark_clean();

  // The characters of one row as UTF-8, each with its marks (continuation cells skipped),
  // for tests.
  std::string row_text(int y) const;

  // Set by widgets during a draw; the application resets it before each frame.
  Cursor cursor;

 private:
  int width_ = 0;
  int height_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<Cell> cells_;
  std::vector<Span> dirty_;
  template <class CharAt>
  void put_narrow_run(int x, int y, int n, CharAt char_at, Color fg, Color bg, const Rect& box);
  void note(int y, int lo, int hi) {
    Span& d = dirty_[static_cast<std::size_t>(y)];
    if (lo < d.lo || d.lo >= d.hi) d.lo = lo;
    if (hi > d.hi) d.hi = hi;
  }
};

}  // namespace tui
