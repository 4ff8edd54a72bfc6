#include "text_view.hpp"

#include <algorithm>

namespace tui {

std::vector<std::string> wrap_text(std::string_view text, int width) {
  std::vector<std::string> lines(1);
  int used = 0;
  if (width < 1) width = 1;
  auto put = [&](char32_t ch) {
    const int w = char_width(ch);
    if (used + w > width && used > 0) {
      lines.emplace_back();
      used = 0;
    }
    append_utf8(lines.back(), ch);
    used += w;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char32_t ch = decode_utf8(text, i);
    if (ch == U'\n') {
      if (i < text.size()) lines.emplace_back();
      used = 0;
    } else if (ch == U'\t') {
      for (int k = 0; k < 4; ++k) put(U' ');
    } else if (ch == U'\r') {
      continue;
    } else {
      put(ch);
    }
  }
  if (text.empty()) lines.clear();
  return lines;
}

static int text_width(std::string_view s) {
  int w = 0;
  for (std::size_t i = 0; i < s.size();) w += char_width(decode_utf8(s, i));
  return w;
}

void TextView::changed() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_change_;
  }
  if (handler) handler();
}

void TextView::set_text(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    text_.assign(text);
    scroll_back_ = 0;
  }
  changed();
}

void TextView::write(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    text_.append(text);
  }
  changed();
}

void TextView::clear() {
  std::lock_guard lock(mutex_);
  text_.clear();
  scroll_back_ = 0;
}

std::string TextView::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void TextView::set_align(Align align) {
  std::lock_guard lock(mutex_);
  align_ = align;
}

void TextView::set_change_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  on_change_ = std::move(handler);
}

// The thumb's rows within a bar of height h showing rows [top, top + h) of total.
static void draw_scroll_bar(Canvas& canvas, const Rect& area, int top, int total) {
  const int x = area.x + area.w - 1;
  const int h = area.h;
  const int thumb = std::max(1, h * h / total);
  const int thumb_top = total > h ? (h - thumb) * top / (total - h) : 0;
  for (int y = 0; y < h; ++y) {
    const bool on = y >= thumb_top && y < thumb_top + thumb;
    canvas.put(x, area.y + y, on ? U'\u2588' : U'\u2591', kWhite, kBlack, area);
  }
}

void TextView::draw(Canvas& canvas, const Rect& area) {
  canvas.fill(area, kBlack);
  if (area.w <= 0 || area.h <= 0) return;
  std::lock_guard lock(mutex_);
  auto lines = wrap_text(text_, area.w);
  const bool bar = static_cast<int>(lines.size()) > area.h && area.w > 1;
  if (bar) lines = wrap_text(text_, area.w - 1);
  const int total = static_cast<int>(lines.size());
  const int text_w = bar ? area.w - 1 : area.w;
  last_overflow_ = std::max(0, total - area.h);
  scroll_back_ = std::clamp(scroll_back_, 0, last_overflow_);
  const int top = last_overflow_ - scroll_back_;
  const Rect clip{area.x, area.y, text_w, area.h};
  for (int row = 0; row < area.h && top + row < total; ++row) {
    const auto& line = lines[static_cast<std::size_t>(top + row)];
    int x = area.x;
    if (align_ == Align::Center) x += (text_w - text_width(line)) / 2;
    if (align_ == Align::Right) x += text_w - text_width(line);
    canvas.print(x, area.y + row, line, kWhite, kBlack, clip);
  }
  if (bar) draw_scroll_bar(canvas, area, top, total);
}

bool TextView::handle(const Event& event, const Rect& area) {
  (void)area;
  std::lock_guard lock(mutex_);
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
    if (mouse->kind == MouseEvent::Kind::WheelUp) {
      scroll_back_ = std::min(scroll_back_ + 1, last_overflow_);
      return true;
    }
    if (mouse->kind == MouseEvent::Kind::WheelDown) {
      scroll_back_ = std::max(scroll_back_ - 1, 0);
      return true;
    }
  }
  return false;
}

}  // namespace tui
