#include "text_view.hpp"

#include <algorithm>

#include "wrap_index.hpp"

namespace tui {

std::vector<std::string> wrap_text(std::string_view text, int width) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  width = std::max(width, 1);
  WrapPoint at;
  for (bool more = true; more;) {
    lines.emplace_back();
    more = wrap_line(text, width, at, &lines.back());
  }
  return lines;
}

// A copy runs, so that the handler may replace itself.
void TextView::changed() {
  std::function<void()> handler = on_change_;
  if (handler) handler();
}

void TextView::set_text(std::string_view text) {
  text_.assign(text);
  scroll_back_ = 0;
  ++version_;
  touch();
  changed();
}

void TextView::write(std::string_view text) {
  text_.append(text);
  ++version_;
  touch();
  changed();
}

void TextView::clear() {
  text_.clear();
  scroll_back_ = 0;
  ++version_;
  touch();
}

std::string TextView::text() const {
  return text_;
}

void TextView::set_align(Align align) {
  align_ = align;
  touch();
}

void TextView::set_change_handler(std::function<void()> handler) {
  on_change_ = std::move(handler);
}

// The thumb's rows within a bar of height h showing rows [top, top + h) of total.
static void draw_scroll_bar(Canvas& canvas, const Rect& area, int top, int total) {
  const int x = area.x + area.w - 1;
  const int h = area.h;
  const int thumb = std::max(1, h * h / total);
  // For h 10 and total 40 the thumb is 2 rows high; top 15 puts it at row 4 and top 30 at row 8,
  // touching the bottom. The test avoids dividing by zero when everything fits.
  const int thumb_top = total > h ? (h - thumb) * top / (total - h) : 0;
  for (int y = 0; y < h; ++y) {
    const bool on = y >= thumb_top && y < thumb_top + thumb;
    canvas.put(x, area.y + y, on ? U'\u2588' : U'\u2591', kWhite, kBlack, area);
  }
}

// Re-wraps only when the text or the pane's size changed since the last draw.
bool TextView::index_for(const Rect& area, std::vector<std::string>* head) {
  if (indexed_version_ == version_ && indexed_w_ == area.w && indexed_h_ == area.h) return false;
  // A scroll bar takes the rightmost column once the text is taller than the pane. A text
  // with fewer bytes than the pane has cells is wrapped at the full width first and again
  // without that column only if it needs the bar; a longer one is counted first, no further
  // than the pane's height.
  if (text_.size() <= static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h)) {
    index_.build(text_, area.w, head, area.h);
    bar_ = area.w > 1 && index_.line_count() > area.h;
    if (bar_) index_.build(text_, area.w - 1, head, area.h);
  } else {
    bar_ = area.w > 1 && count_wrapped_lines(text_, area.w, area.h + 1) > area.h;
    index_.build(text_, bar_ ? area.w - 1 : area.w, head, area.h);
  }
  indexed_version_ = version_;
  indexed_w_ = area.w;
  indexed_h_ = area.h;
  return true;
}

int TextView::shown_lines(const Rect& area, std::vector<std::string>& lines) {
  const bool wrapped = index_for(area, &lines);
  last_overflow_ = std::max(0, index_.line_count() - area.h);
  scroll_back_ = std::clamp(scroll_back_, 0, last_overflow_);
  const int top = last_overflow_ - scroll_back_;
  // A text that fits, or one scrolled back to its start, shows the lines just wrapped.
  if (!wrapped || top != 0) index_.lines(text_, top, area.h, lines);
  return top;
}

void TextView::print_line(Canvas& canvas, const Rect& area, int row,
                          const std::string& line) const {
  const int text_w = bar_ ? area.w - 1 : area.w;
  int x = area.x;
  if (align_ == Align::Center) x += (text_w - text_width(line)) / 2;
  if (align_ == Align::Right) x += text_w - text_width(line);
  canvas.print(x, area.y + row, line, kWhite, kBlack, Rect{area.x, area.y, text_w, area.h});
}

void TextView::remember(const Canvas& canvas, const Rect& area, int top) {
  drawn_ = {canvas.generation(), area, align_, bar_, top, index_.line_count()};
}

void TextView::draw(Canvas& canvas, const Rect& area) {
  drawn_ = {};
  canvas.fill(area, kBlack);
  if (area.w <= 0 || area.h <= 0) return;
  const int top = shown_lines(area, shown_);
  for (std::size_t row = 0; row < shown_.size(); ++row)
    print_line(canvas, area, static_cast<int>(row), shown_[row]);
  if (bar_) draw_scroll_bar(canvas, area, top, index_.line_count());
  remember(canvas, area, top);
}

void TextView::draw_over_last(Canvas& canvas, const Rect& area) {
  const bool same_place = drawn_.generation == canvas.generation() && drawn_.area == area &&
                          drawn_.align == align_ && area.w > 0 && area.h > 0;
  if (!same_place) return draw(canvas, area);
  const int top = shown_lines(area, next_);
  if (bar_ != drawn_.bar) return draw(canvas, area);
  const int text_w = bar_ ? area.w - 1 : area.w;
  const std::size_t rows = std::max(shown_.size(), next_.size());
  for (std::size_t row = 0; row < rows; ++row) {
    const bool was = row < shown_.size();
    const bool is = row < next_.size();
    if (was && is && shown_[row] == next_[row]) continue;
    const int y = area.y + static_cast<int>(row);
    canvas.fill(Rect{area.x, y, text_w, 1}, kBlack);
    if (is) print_line(canvas, area, static_cast<int>(row), next_[row]);
  }
  if (bar_ && (top != drawn_.top || index_.line_count() != drawn_.total))
    draw_scroll_bar(canvas, area, top, index_.line_count());
  shown_.swap(next_);
  remember(canvas, area, top);
}

bool TextView::handle(const Event& event, const Rect& area) {
  (void)area;
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
    if (mouse->kind == MouseEvent::Kind::WheelUp) {
      scroll_back_ = std::min(scroll_back_ + 1, last_overflow_);
      touch();
      return true;
    }
    if (mouse->kind == MouseEvent::Kind::WheelDown) {
      scroll_back_ = std::max(scroll_back_ - 1, 0);
      touch();
      return true;
    }
  }
  return false;
}

}  // namespace tui
