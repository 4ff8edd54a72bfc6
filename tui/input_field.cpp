#include "input_field.hpp"

#include <algorithm>

namespace tui {

namespace {

std::size_t utf8_size(char32_t ch) { return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4; }

std::size_t utf8_size(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t ch : text) n += utf8_size(ch);
  return n;
}

}  // namespace

std::string InputField::get_text() const {
  std::string out;
  for (char32_t ch : text_) append_utf8(out, ch);
  return out;
}

void InputField::set_text(std::string_view text) {
  clear_text();
  for (std::size_t i = 0; i < text.size();) {
    const char32_t ch = decode_utf8(text, i);
    if (is_control(ch)) continue;
    if (bytes_ + utf8_size(ch) > kMaxLineBytes) {
      cut_ = true;
      break;
    }
    text_ += ch;
    bytes_ += utf8_size(ch);
  }
  cursor_ = text_.size();
  offset_ = 0;
  touch();
}

// A follower typed at the cursor joins the character before it. A character typed before
// followers that had none (the text began with them) takes them: the cursor goes past them,
// so that it never stands inside a character.
void InputField::insert(char32_t ch) {
  if (is_control(ch)) return;
  if (bytes_ + utf8_size(ch) > kMaxLineBytes) {
    cut_ = true;
    return;
  }
  bytes_ += utf8_size(ch);
  text_.insert(cursor_, 1, ch);
  ++cursor_;
  while (cursor_ < text_.size() && joins_previous(text_[cursor_])) ++cursor_;
}

void InputField::erase(std::size_t from, std::size_t count) {
  count = std::min(count, text_.size() - std::min(from, text_.size()));
  bytes_ -= utf8_size(std::u32string_view(text_).substr(from, count));
  text_.erase(from, count);
  if (text_.empty()) cut_ = false;
}

void InputField::clear_text() {
  text_.clear();
  bytes_ = 0;
  cut_ = false;
}

std::size_t InputField::next(std::size_t i) const {
  if (i >= text_.size()) return text_.size();
  ++i;
  while (i < text_.size() && joins_previous(text_[i])) ++i;
  return i;
}

// Followers at the very start have no character before them: they are one of their own.
std::size_t InputField::previous(std::size_t i) const {
  if (i == 0) return 0;
  --i;
  while (i > 0 && joins_previous(text_[i])) --i;
  return i;
}

// Followers without a character of their own are drawn over a blank.
int InputField::width_at(std::size_t i) const {
  return joins_previous(text_[i]) ? 1 : char_width(text_[i]);
}

bool InputField::blank_at(std::size_t i) const {
  return (text_[i] == U' ' || text_[i] == U'\t') && next(i) == i + 1;
}

// Words are runs of non-blanks: left skips blanks then the word before the cursor.
std::size_t InputField::word_left() const {
  std::size_t i = cursor_;
  while (i > 0 && blank_at(previous(i))) i = previous(i);
  while (i > 0 && !blank_at(previous(i))) i = previous(i);
  return i;
}

// Right skips blanks, the next word, and the blanks after it.
std::size_t InputField::word_right() const {
  std::size_t i = cursor_;
  while (i < text_.size() && blank_at(i)) i = next(i);
  while (i < text_.size() && !blank_at(i)) i = next(i);
  while (i < text_.size() && blank_at(i)) i = next(i);
  return i;
}

bool InputField::handle_ctrl(char32_t letter) {
  switch (letter) {
    case U'a': cursor_ = 0; return true;
    case U'e': cursor_ = text_.size(); return true;
    case U'k': erase(cursor_, text_.size() - cursor_); return true;
    case U'u':
      clear_text();
      cursor_ = 0;
      return true;
    case U'w': {
      const std::size_t from = word_left();
      erase(from, cursor_ - from);
      cursor_ = from;
      return true;
    }
    default: return false;
  }
}

bool InputField::handle_alt(char32_t ch) {
  switch (ch) {
    case U'a': cursor_ = 0; return true;
    case U'e': cursor_ = text_.size(); return true;
    case U'b': cursor_ = word_left(); return true;
    case U'f': cursor_ = word_right(); return true;
    // Alt is ignored for other characters, so Alt+x types x.
    default: insert(ch); return true;
  }
}

bool InputField::handle_key(const KeyEvent& key) {
  switch (key.key) {
    case Key::Enter:
    case Key::Escape:
    case Key::Tab:
    case Key::BackTab:
    case Key::Up:
    case Key::Down:
      if (on_done_) on_done_(key.key);
      return true;
    case Key::Char:
      if (key.alt) return handle_alt(key.ch);
      insert(key.ch);
      return true;
    case Key::Ctrl: return handle_ctrl(key.ch);
    case Key::Left: cursor_ = key.alt ? word_left() : previous(cursor_); return true;
    case Key::Right: cursor_ = key.alt ? word_right() : next(cursor_); return true;
    case Key::Home: cursor_ = 0; return true;
    case Key::End: cursor_ = text_.size(); return true;
    case Key::Backspace: {
      const std::size_t from = previous(cursor_);
      erase(from, cursor_ - from);
      cursor_ = from;
      return true;
    }
    case Key::Delete: erase(cursor_, next(cursor_) - cursor_); return true;
    default: return false;
  }
}

bool InputField::handle(const Event& event, const Rect& area) {
  const bool handled = handle_event(event, area);
  // Any event may have moved the text or the cursor; a frame more costs less than knowing.
  touch();
  return handled;
}

bool InputField::handle_event(const Event& event, const Rect& area) {
  if (const auto* key = std::get_if<KeyEvent>(&event)) return handle_key(*key);
  const auto* mouse = std::get_if<MouseEvent>(&event);
  if (!mouse || mouse->kind != MouseEvent::Kind::Press || mouse->y != area.y) return false;
  // The cursor lands on the character under the pointer, or after the last one.
  int column = area.x;
  std::size_t i = offset_;
  while (i < text_.size() && column + width_at(i) <= mouse->x) {
    column += width_at(i);
    i = next(i);
  }
  cursor_ = i;
  return true;
}

// Counted once and then taken from as the first shown character moves: one pass over the
// line, however far the cursor went since the last frame.
void InputField::keep_cursor_visible(int width) {
  if (offset_ > cursor_) offset_ = cursor_;
  // The cursor's own cell must fit too, so the columns before it stay below width.
  int before_cursor = 0;
  for (std::size_t i = offset_; i < cursor_; i = next(i)) before_cursor += width_at(i);
  while (offset_ < cursor_ && before_cursor >= width) {
    before_cursor -= width_at(offset_);
    offset_ = next(offset_);
  }
}

void InputField::draw(Canvas& canvas, const Rect& area) {
  canvas.fill(area, kBlack);
  if (area.w <= 0 || area.h <= 0) return;
  const Rect line{area.x, area.y, area.w, 1};
  const Color bg = focused() ? kInputFocused : kInputUnfocused;
  canvas.fill(line, bg);
  if (cursor_ > text_.size()) cursor_ = text_.size();
  keep_cursor_visible(area.w);
  int x = area.x;
  for (std::size_t i = offset_; i < text_.size() && x < area.x + area.w;) {
    const std::size_t end = next(i);
    const std::u32string_view character(text_.data() + i, end - i);
    if (joins_previous(text_[i])) {
      canvas.put(x, area.y, U' ', character, kWhite, bg, line);
    } else {
      canvas.put(x, area.y, text_[i], character.substr(1), kWhite, bg, line);
    }
    x += width_at(i);
    i = end;
  }
  if (cut_ && area.h > 1) canvas.print(area.x, area.y + 1, kCutNotice, kWhite, kBlack, area);
  if (focused()) {
    // Without colours, only reverse video shows which line has the focus.
    canvas.add_attrs(line, kStandout);
    int cx = area.x;
    for (std::size_t i = offset_; i < cursor_; i = next(i)) cx += width_at(i);
    canvas.cursor = {cx, area.y, true};
  }
}

}  // namespace tui
