#include "canvas.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace tui {

namespace {

using Range = std::pair<char32_t, char32_t>;

// Combining marks and zero-width format characters: they take no column of their own.
constexpr std::array<Range, 18> kZeroWidth{{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
}};

// East Asian wide and fullwidth blocks, and the emoji planes terminals draw two columns wide.
constexpr std::array<Range, 17> kWide{{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x3FFFD},
}};

template <std::size_t N>
bool in_ranges(const std::array<Range, N>& ranges, char32_t ch) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), ch,
                             [](char32_t c, const Range& r) { return c < r.first; });
  return it != ranges.begin() && ch <= std::prev(it)->second;
}

// The controls of bidirectional text: embeddings, overrides, isolates and the marks.
constexpr std::array<Range, 3> kBidiControls{
    {{0x200E, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}}};

// Numbers of the zero-width followers cells carry. Only text a widget puts with its marks
// (what is typed into an input field) reaches it, so it stays small; once full, further
// cells go without their marks rather than the table growing without end.
constexpr std::size_t kMaxMarkSets = 4096;

struct MarkTable {
  std::mutex mutex;
  std::map<std::u32string, std::uint16_t, std::less<>> ids;
  std::deque<std::u32string> sets;  // id - 1; a deque, so the strings never move
};

MarkTable& mark_table() {
  static MarkTable table;
  return table;
}

// Writes n copies of cell from p. Doubling with memcpy: on the machines measured, a loop of
// cell stores ran fifteen times slower than the block copies memcpy makes.
void fill_cells(Cell* p, std::size_t n, const Cell& cell) {
  if (n == 0) return;
  p[0] = cell;
  for (std::size_t done = 1; done < n;) {
    const std::size_t k = std::min(done, n - done);
    std::memcpy(p + done, p, k * sizeof(Cell));
    done += k;
  }
}

// Field by field: a whole Cell built in registers goes through the stack and stalls on the
// unaligned reload of its colours, which made this the hottest line of a frame.
void set(Cell& cell, char32_t ch, int width, Color fg, Color bg) {
  cell.ch = ch;
  cell.width = static_cast<std::uint8_t>(width);
  cell.fg = fg;
  cell.bg = bg;
  cell.attrs = 0;
  cell.marks = 0;
}

// A cell made blank where a wide character it was half of is cut.
void blank_half(Cell& cell) {
  cell.ch = U' ';
  cell.width = 1;
  cell.attrs = 0;
  cell.marks = 0;
}

Rect intersect(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

int char_width(char32_t ch) {
  if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return 0;
  if (ch < 0x300) return 1;
  // Box drawing, block elements and shapes: the borders and bars of every frame.
  if (ch >= 0x2500 && ch < 0x2600) return 1;
  if (in_ranges(kZeroWidth, ch)) return 0;
  if (in_ranges(kWide, ch)) return 2;
  return 1;
}

bool joins_previous(char32_t ch) {
  return ch >= 0x300 && char_width(ch) == 0 && !in_ranges(kBidiControls, ch);
}

bool is_control(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || in_ranges(kBidiControls, ch);
}

std::uint16_t intern_marks(std::u32string_view marks) {
  std::u32string kept;
  for (char32_t ch : marks) {
    if (kept.size() < kMaxMarks && joins_previous(ch)) kept += ch;
  }
  if (kept.empty()) return 0;
  MarkTable& table = mark_table();
  std::lock_guard lock(table.mutex);
  if (auto it = table.ids.find(kept); it != table.ids.end()) return it->second;
  if (table.sets.size() >= kMaxMarkSets) return 0;
  table.sets.push_back(kept);
  const auto id = static_cast<std::uint16_t>(table.sets.size());
  table.ids.emplace(std::move(kept), id);
  return id;
}

std::u32string_view marks_of(std::uint16_t id) {
  if (id == 0) return {};
  MarkTable& table = mark_table();
  std::lock_guard lock(table.mutex);
  if (id > table.sets.size()) return {};
  return table.sets[id - 1u];
}

char32_t decode_utf8(std::string_view s, std::size_t& i) {
  constexpr char32_t kBad = 0xFFFD;
  auto b0 = static_cast<unsigned char>(s[i]);
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kBad;
  }
  if (s.size() - i <= static_cast<std::size_t>(extra)) {
    ++i;
    return kBad;
  }
  for (int k = 1; k <= extra; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kBad;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kBad;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

int text_width(std::string_view utf8) {
  int w = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    if (printable_ascii(utf8[i])) {
      ++w;
      ++i;
      continue;
    }
    w += char_width(decode_utf8(utf8, i));
  }
  return w;
}

std::string cut_to_width(std::string_view utf8, int columns) {
  if (text_width(utf8) <= columns) return std::string(utf8);
  std::string kept;
  if (columns <= 0) return kept;
  int used = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t ch = decode_utf8(utf8, i);
    if (used + char_width(ch) > columns - 1) break;
    append_utf8(kept, ch);
    used += char_width(ch);
  }
  kept += "\u2026";
  return kept;
}

void Canvas::resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  cells_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  fill_cells(cells_.data(), cells_.size(), Cell{});
  dirty_.assign(static_cast<std::size_t>(height_), Span{0, width_});
  cursor = {};
  static std::atomic<std::uint64_t> generations{0};
  generation_ = ++generations;
}

void Canvas::put(int x, int y, char32_t ch, Color fg, Color bg, const Rect& clip) {
  Rect box = intersect(clip, {0, 0, width_, height_});
  if (!box.contains(x, y)) return;
  int w = char_width(ch);
  if (w == 0) return;  // a mark without a base of its own is dropped, not drawn over a cell
  // A wide character touches its neighbours: the one before, its second half, the one after.
  note(y, std::max(0, x - 1), std::min(width_, x + 3));
  // Overwriting either half of a wide character leaves the other half as a blank.
  Cell& cell = at(x, y);
  if (cell.width == 0 && x > 0) set(at(x - 1, y), U' ', 1, cell.fg, cell.bg);
  if (cell.width == 2 && x + 1 < width_) set(at(x + 1, y), U' ', 1, cell.fg, cell.bg);
  if (w == 2 && !box.contains(x + 1, y)) {
    // No room for the second half: show a blank instead of half a glyph.
    set(cell, U' ', 1, fg, bg);
    return;
  }
  set(cell, ch, w, fg, bg);
  if (w == 2) {
    Cell& next = at(x + 1, y);
    if (next.width == 2 && x + 2 < width_) set(at(x + 2, y), U' ', 1, next.fg, next.bg);
    set(next, U' ', 0, fg, bg);
  }
}

// Most text is runs of printable ASCII, and rules are runs of one narrow character: one cell
// per character. Such a run is written without put()'s checks per cell. Only a cell at one of
// its ends that holds half of a wide character can leave a half outside the run, and put()
// blanks that half; what put() blanks inside the run is written over afterwards. char_at(i) is
// the run's i-th character, all of width 1.
template <class CharAt>
void Canvas::put_narrow_run(int x, int y, int n, CharAt char_at, Color fg, Color bg,
                            const Rect& box) {
  const int from = std::max(x, box.x);
  const int to = std::min(x + n, box.x + box.w);
  if (from >= to) return;
  if (at(from, y).width != 1) put(from, y, char_at(from - x), fg, bg, box);
  if (at(to - 1, y).width != 1) put(to - 1, y, char_at(to - 1 - x), fg, bg, box);
  note(y, from, to);
  Cell* cell = &at(from, y);
  for (int c = from; c < to; ++c, ++cell) set(*cell, char_at(c - x), 1, fg, bg);
}

void Canvas::put(int x, int y, char32_t ch, std::u32string_view marks, Color fg, Color bg,
                 const Rect& clip) {
  put(x, y, ch, fg, bg, clip);
  if (marks.empty() || !intersect(clip, {0, 0, width_, height_}).contains(x, y)) return;
  Cell& cell = at(x, y);
  // Not written when there was no room for it (a blank stands there instead).
  if (cell.ch == ch && cell.width != 0) cell.marks = intern_marks(marks);
}

void Canvas::add_attrs(const Rect& area, std::uint8_t attrs) {
  const Rect box = intersect(area, {0, 0, width_, height_});
  for (int y = box.y; y < box.y + box.h; ++y) {
    note(y, box.x, box.x + box.w);
    for (int x = box.x; x < box.x + box.w; ++x) at(x, y).attrs |= attrs;
  }
}

void Canvas::put_row(int x, int y, int count, char32_t ch, Color fg, Color bg, const Rect& clip) {
  const Rect box = intersect(clip, {0, 0, width_, height_});
  if (y < box.y || y >= box.y + box.h || count <= 0) return;
  if (const int w = char_width(ch); w != 1) {
    for (int k = 0; w > 0 && k < count; ++k) put(x + k * w, y, ch, fg, bg, clip);
    return;
  }
  put_narrow_run(x, y, count, [ch](int) { return ch; }, fg, bg, box);
}

int Canvas::print(int x, int y, std::string_view utf8, Color fg, Color bg, const Rect& clip) {
  const Rect box = intersect(clip, {0, 0, width_, height_});
  int col = x;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t end = i;
    while (end < utf8.size() && printable_ascii(utf8[end])) ++end;
    if (end > i) {
      if (y >= box.y && y < box.y + box.h) {
        const char* run = utf8.data() + i;
        put_narrow_run(col, y, static_cast<int>(end - i),
                       [run](int k) { return static_cast<char32_t>(static_cast<unsigned char>(run[k])); },
                       fg, bg, box);
      }
      col += static_cast<int>(end - i);
      i = end;
      continue;
    }
    char32_t ch = decode_utf8(utf8, i);
    int w = char_width(ch);
    if (w == 0) continue;
    put(col, y, ch, fg, bg, clip);
    col += w;
  }
  return col - x;
}

void Canvas::fill(const Rect& area, Color bg) {
  Rect box = intersect(area, {0, 0, width_, height_});
  const Cell blank{U' ', 1, Color{}, bg};
  if (box.w <= 0) return;
  const std::size_t n = static_cast<std::size_t>(box.w);
  for (int y = box.y; y < box.y + box.h; ++y) {
    note(y, std::max(0, box.x - 1), std::min(width_, box.x + box.w + 1));
    // A wide character cut by the area's edge would otherwise keep half a glyph outside it.
    if (box.x > 0 && at(box.x, y).width == 0) blank_half(at(box.x - 1, y));
    int end = box.x + box.w;
    if (end < width_ && at(end, y).width == 0) blank_half(at(end, y));
    // The first row is filled; each further one is a copy of it.
    if (y == box.y)
      fill_cells(&at(box.x, y), n, blank);
    else
      std::memcpy(&at(box.x, y), &at(box.x, box.y), n * sizeof(Cell));
  }
}

void Canvas::mark_clean() {
  for (Span& d : dirty_) d = {};
}

std::string Canvas::row_text(int y) const {
  std::string out;
  if (y < 0 || y >= height_) return out;
  for (int x = 0; x < width_; ++x) {
    const Cell& c = at(x, y);
    if (c.width == 0) continue;
    append_utf8(out, c.ch);
    for (char32_t m : marks_of(c.marks)) append_utf8(out, m);
  }
  return out;
}

}  // namespace tui
