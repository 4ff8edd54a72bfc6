/*
 * Edits a single line of text stored one code point per element, so the cursor and scroll offset
 * count characters while drawing and clicks count columns. Key and mouse events move cursor_ or
 * change text_, keeping cursor_ between 0 and text_.size(). They leave offset_ alone: draw()
 * brings it up to date from the cursor, and the next click is measured from that offset.
 */
#include "input_field.hpp"

namespace tui {

static bool is_blank(char32_t ch) { return ch == U' ' || ch == U'\t'; }

std::string InputField::get_text() const {
  std::string out;
  for (char32_t ch : text_) append_utf8(out, ch);
  return out;
}

void InputField::set_text(std::string_view text) {
  text_.clear();
  // The loop has no step of its own; decode_utf8 moves i past the character it returns.
  for (std::size_t i = 0; i < text.size();) text_ += decode_utf8(text, i);
  cursor_ = text_.size();
  // The next draw scrolls forward again if the cursor at the end does not fit.
  offset_ = 0;
  touch();
}

void InputField::insert(char32_t ch) {
  text_.insert(cursor_, 1, ch);
  ++cursor_;
}

// Words are runs of non-blanks: left skips blanks then the word before the cursor.
std::size_t InputField::word_left() const {
  std::size_t i = cursor_;
  while (i > 0 && is_blank(text_[i - 1])) --i;
  while (i > 0 && !is_blank(text_[i - 1])) --i;
  return i;
}

// Right skips blanks, the next word, and the blanks after it.
std::size_t InputField::word_right() const {
  std::size_t i = cursor_;
  while (i < text_.size() && is_blank(text_[i])) ++i;
  while (i < text_.size() && !is_blank(text_[i])) ++i;
  while (i < text_.size() && is_blank(text_[i])) ++i;
  return i;
}

bool InputField::handle_ctrl(char32_t letter) {
  switch (letter) {
    case U'a': cursor_ = 0; return true;
    case U'e': cursor_ = text_.size(); return true;
    case U'k': text_.erase(cursor_); return true;
    case U'u':
      text_.clear();
      cursor_ = 0;
      return true;
    // With "ab cd" plus two blanks and the cursor at 7, word_left gives 3; four characters go and
    // "ab " stays.
    case U'w': {
      const std::size_t from = word_left();
      text_.erase(from, cursor_ - from);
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
      // The handler may replace the text, but must not destroy this field: handle() still calls
      // touch() on it afterwards.
      if (on_done_) on_done_(key.key);
      return true;
    case Key::Char:
      if (key.alt) return handle_alt(key.ch);
      insert(key.ch);
      return true;
    case Key::Ctrl: return handle_ctrl(key.ch);
    // cursor_ is unsigned, so stepping left from 0 would wrap to a huge index.
    case Key::Left: cursor_ = key.alt ? word_left() : cursor_ - (cursor_ > 0 ? 1 : 0); return true;
    case Key::Right:
      cursor_ = key.alt ? word_right() : cursor_ + (cursor_ < text_.size() ? 1 : 0);
      return true;
    case Key::Home: cursor_ = 0; return true;
    case Key::End: cursor_ = text_.size(); return true;
    case Key::Backspace:
      if (cursor_ > 0) text_.erase(--cursor_, 1);
      return true;
    case Key::Delete:
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
      return true;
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
  // Counting starts at the first character shown. A click on either half of a wide character stops
  // before it, since its full width must lie left of the pointer to be passed.
  std::size_t i = offset_;
  while (i < text_.size() && column + char_width(text_[i]) <= mouse->x)
    column += char_width(text_[i++]);
  cursor_ = i;
  return true;
}

void InputField::keep_cursor_visible(int width) {
  // A cursor left of the view becomes its first character. Otherwise the view drops characters
  // from the left: with width 5, seven narrow characters and the cursor at 7, offset_ goes from 0
  // to 3, leaving four columns and a cell for the cursor.
  if (offset_ > cursor_) offset_ = cursor_;
  // The cursor's own cell must fit too, so the columns before it stay below width.
  auto columns_before_cursor = [&] {
    int w = 0;
    for (std::size_t i = offset_; i < cursor_; ++i) w += char_width(text_[i]);
    return w;
  };
  while (offset_ < cursor_ && columns_before_cursor() >= width) ++offset_;
}

void InputField::draw(Canvas& canvas, const Rect& area) {
  canvas.fill(area, kBlack);
  if (area.w <= 0 || area.h <= 0) return;
  const Rect line{area.x, area.y, area.w, 1};
  const Color bg = focused() ? kInputFocused : kInputUnfocused;
  canvas.fill(line, bg);
  // This comes before scrolling, which reads text_ at each index below cursor_.
  if (cursor_ > text_.size()) cursor_ = text_.size();
  keep_cursor_visible(area.w);
  int x = area.x;
  for (std::size_t i = offset_; i < text_.size() && x < area.x + area.w; ++i) {
    canvas.put(x, area.y, text_[i], kWhite, bg, line);
    x += char_width(text_[i]);
  }
  if (focused()) {
    int cx = area.x;
    // The same sum that keep_cursor_visible held below the width, so the cursor falls inside the
    // area.
    for (std::size_t i = offset_; i < cursor_; ++i) cx += char_width(text_[i]);
    canvas.cursor = {cx, area.y, true};
  }
}

}  // namespace tui
