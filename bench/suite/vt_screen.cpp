/*
 * Replays terminal output into a grid of characters and answers whether a text is on the screen.
 * Bytes enter through feed, a state machine that sends printable characters to put and finished
 * control sequences to csi; both work on one shared cursor. Every change to a cell also marks its
 * row stale, and shows_line relies on those marks to skip rows it has already searched. New code
 * that writes cells must therefore mark the row too.
 */
#include "vt_screen.hpp"

#include <algorithm>
#include <cstdlib>

namespace bench {

namespace {

constexpr char32_t kVertical = U'│';

// One to four bytes, by the size of the code point: U+2502 becomes E2 94 82.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// All rows start stale, so the first search looks at the whole grid.
VtScreen::VtScreen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height), U' '),
      stale_(static_cast<std::size_t>(height), 1) {}

// The parser state lives in members, so an escape sequence or character split between two reads is
// resumed by the next call.
void VtScreen::feed(std::string_view bytes) {
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    switch (state_) {
      case State::Escape:
        if (b == '[') {
          state_ = State::Csi;
          params_.clear();
        } else {
          state_ = State::Ground;  // two-byte escapes change nothing that is kept here
        }
        continue;
      case State::Csi:
        // A byte from 0x40 to 0x7E ends the sequence and names its action; anything before it is
        // collected as parameters.
        if (b >= 0x40 && b <= 0x7E) {
          csi(static_cast<char>(b));
          state_ = State::Ground;
        } else {
          params_ += static_cast<char>(b);
        }
        continue;
      case State::Utf8:
        if ((b & 0xC0) == 0x80) {
          utf8_ = (utf8_ << 6) | (b & 0x3F);
          if (--utf8_left_ == 0) {
            put(utf8_);
            state_ = State::Ground;
          }
          continue;
        }
        state_ = State::Ground;  // a broken sequence: read the byte afresh
        break;
      case State::Ground:
        break;
    }
    if (b == 0x1B) {
      state_ = State::Escape;
    } else if (b == '\r') {
      x_ = 0;
      wrap_pending_ = false;
    } else if (b == '\n') {
      // The grid does not scroll: a line feed on the bottom row leaves the cursor there. The
      // column is kept.
      y_ = std::min(y_ + 1, height_ - 1);
      wrap_pending_ = false;
    } else if (b == '\b') {
      x_ = std::max(x_ - 1, 0);
      wrap_pending_ = false;
    } else if (b < 0x20 || b == 0x7F) {
      // bell and other controls draw nothing
    } else if (b < 0x80) {
      put(b);
    } else if ((b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0) {
      // The lead byte tells how many bytes follow and the mask keeps its payload bits: E2 has two
      // to follow, the mask is 0x0F, and 2 remains.
      utf8_left_ = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
      utf8_ = b & (0x3F >> utf8_left_);
      state_ = State::Utf8;
    }
  }
}

void VtScreen::put(char32_t ch) {
  // Writing the last column leaves the cursor on it, and the move to the next row waits for
  // another character. A carriage return after a full row thus stays on that row.
  if (wrap_pending_) {
    x_ = 0;
    y_ = std::min(y_ + 1, height_ - 1);
    wrap_pending_ = false;
  }
  cells_[static_cast<std::size_t>(y_ * width_ + x_)] = ch;
  touch(y_);
  if (x_ == width_ - 1) {
    wrap_pending_ = true;
  } else {
    ++x_;
  }
}

// Counts from zero in a list split by semicolons: in "12;40" parameter 1 is 40. A missing, empty
// or zero parameter gives the fallback.
int VtScreen::param(std::size_t i, int fallback) const {
  std::size_t start = 0;
  for (std::size_t k = 0; k < i; ++k) {
    start = params_.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  const int v = std::atoi(params_.c_str() + start);
  return v > 0 ? v : fallback;
}

// Blanks x0 up to but not including x1, cut to the row, and leaves the cursor alone.
void VtScreen::erase(int x0, int x1, int y) {
  touch(y);
  for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x)
    cells_[static_cast<std::size_t>(y * width_ + x)] = U' ';
}

void VtScreen::csi(char final) {
  // Returning before the pending wrap is cleared keeps a mode switch from disturbing the cursor.
  if (!params_.empty() && (params_[0] == '?' || params_[0] == '>')) return;  // modes
  wrap_pending_ = false;
  switch (final) {
    case 'H':
    case 'f':
      // Positions on the wire count from 1: "5;10" becomes row 4, column 9, and no parameters mean
      // the top left corner.
      y_ = std::clamp(param(0, 1) - 1, 0, height_ - 1);
      x_ = std::clamp(param(1, 1) - 1, 0, width_ - 1);
      break;
    case 'A': y_ = std::max(y_ - param(0, 1), 0); break;
    case 'B': y_ = std::min(y_ + param(0, 1), height_ - 1); break;
    case 'C': x_ = std::min(x_ + param(0, 1), width_ - 1); break;
    case 'D': x_ = std::max(x_ - param(0, 1), 0); break;
    case 'G': x_ = std::clamp(param(0, 1) - 1, 0, width_ - 1); break;
    case 'X': erase(x_, x_ + param(0, 1), y_); break;
    case 'K': {
      // Read without param, because zero is a mode of its own here; an empty parameter also gives
      // 0.
      const int mode = std::atoi(params_.c_str());
      if (mode == 0) erase(x_, width_, y_);
      if (mode == 1) erase(0, x_ + 1, y_);
      if (mode == 2) erase(0, width_, y_);
      break;
    }
    case 'J':
      if (std::atoi(params_.c_str()) == 2) {
        std::fill(cells_.begin(), cells_.end(), U' ');
        std::fill(stale_.begin(), stale_.end(), 1);
      }
      break;
    default:
      break;  // colours and the rest draw nothing
  }
}

std::string VtScreen::row(int y) const {
  std::string out;
  for (int x = 0; x < width_; ++x) append_utf8(out, at(x, y));
  return out;
}

// Splits the row at vertical frame lines and compares each trimmed piece as a whole, so "Your
// Life: 2" does not match a pane showing "Your Life: 20".
bool VtScreen::row_shows(int y, const std::u32string& want) const {
  const char32_t* row = &cells_[static_cast<std::size_t>(y * width_)];
  const auto n = static_cast<int>(want.size());
  int start = 0;
  // Runs one step past the last column so that the screen's edge closes the final piece.
  for (int x = 0; x <= width_; ++x) {
    if (x < width_ && row[x] != kVertical) continue;
    int b = start, e = x;
    while (b < e && row[b] == U' ') ++b;
    while (e > b && row[e - 1] == U' ') --e;
    if (e - b == n && std::equal(want.begin(), want.end(), row + b)) return true;
    start = x + 1;
  }
  return false;
}

// This runs after every read in the latency loop, so it must cost next to nothing beside
// what it measures: only rows written since the last look for the same text are scanned.
bool VtScreen::shows_line(std::string_view text) {
  std::u32string want;
  for (unsigned char c : text) {
    if (c >= 0x80) return contains(text);  // plain ASCII is all the harnesses look for
    want += static_cast<char32_t>(c);
  }
  // The marks hold for one text only, so a new text makes every row stale again.
  if (text != query_) {
    query_ = std::string(text);
    match_row_ = -1;
    std::fill(stale_.begin(), stale_.end(), 1);
  }
  // The remembered row still counts as long as nothing has been written to it.
  if (match_row_ >= 0 && !stale_[static_cast<std::size_t>(match_row_)]) return true;
  match_row_ = -1;
  for (int y = 0; y < height_; ++y) {
    if (!stale_[static_cast<std::size_t>(y)]) continue;
    // Cleared before the test, so a fresh row other than match_row_ is known not to hold the text.
    // Rows below a match keep their marks and are searched later if that match is overwritten.
    stale_[static_cast<std::size_t>(y)] = 0;
    if (row_shows(y, want)) {
      match_row_ = y;
      return true;
    }
  }
  return false;
}

// Finds text anywhere within a single row, across frame lines too, and neither uses nor changes
// the stale marks.
bool VtScreen::contains(std::string_view text) const {
  for (int y = 0; y < height_; ++y)
    if (row(y).find(text) != std::string::npos) return true;
  return false;
}

}  // namespace bench
