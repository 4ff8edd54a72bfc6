/*
 * Splits text into screen lines with one resumable step, wrap_line, which carries its place in a
 * WrapPoint. Counting repeats that step without output; build repeats it to the end, saving some
 * of the places; lines resumes from a saved one. The index holds byte offsets, not the text, so
 * lines needs the very text last given to build.
 */
#include "wrap_index.hpp"

#include <algorithm>

#include "canvas.hpp"

namespace tui {

bool wrap_line(std::string_view text, int width, WrapPoint& at, std::string* out) {
  int used = 0;
  for (;;) {
    if (at.tab_left > 0) {
      // At width 6 with 4 columns used, a tab puts 2 blanks here and leaves 2 for the next line.
      if (used + 1 > width && used > 0) return true;
      if (out != nullptr) out->push_back(' ');
      ++used;
      --at.tab_left;
      continue;
    }
    if (at.pos >= text.size()) return false;
    // Printable ASCII, most of any text, is one column and one byte: a run of it is taken
    // whole, as far as the line has room.
    if (printable_ascii(text[at.pos])) {
      if (used >= width && used > 0) return true;
      std::size_t end = at.pos + 1;
      const std::size_t room = static_cast<std::size_t>(std::max(width - used, 1));
      while (end < text.size() && end - at.pos < room && printable_ascii(text[end])) ++end;
      if (out != nullptr) out->append(text.data() + at.pos, end - at.pos);
      used += static_cast<int>(end - at.pos);
      at.pos = end;
      continue;
    }
    std::size_t next = at.pos;
    const char32_t ch = decode_utf8(text, next);
    if (ch == U'\n') {
      at.pos = next;
      return at.pos < text.size();
    }
    if (ch == U'\t' || ch == U'\r') {
      at.pos = next;
      if (ch == U'\t') at.tab_left = 4;
      continue;
    }
    const int w = char_width(ch);
    // at.pos has not moved yet, so the next call decodes this character again. Without used > 0,
    // one wider than the whole line would never be placed and callers would loop forever.
    if (used + w > width && used > 0) return true;
    if (out != nullptr) append_utf8(*out, ch);
    used += w;
    at.pos = next;
  }
}

int count_wrapped_lines(std::string_view text, int width, int limit) {
  if (text.empty()) return 0;
  width = std::max(width, 1);
  WrapPoint at;
  // Text that is not empty has at least one line, and each true from wrap_line promises one more.
  int n = 1;
  while (n < limit && wrap_line(text, width, at, nullptr)) ++n;
  return n;
}

void WrapIndex::build(std::string_view text, int width, std::vector<std::string>* head,
                      int head_lines) {
  width_ = std::max(width, 1);
  lines_ = 0;
  starts_.clear();
  const std::size_t keep = head ? static_cast<std::size_t>(std::max(head_lines, 0)) : 0;
  if (!text.empty()) {
    WrapPoint at;
    for (bool more = true; more; ++lines_) {
      // Saved before wrap_line moves at on, so entry k is where line k * kStride begins.
      if (lines_ % kStride == 0) starts_.push_back(at);
      const auto n = static_cast<std::size_t>(lines_);
      std::string* out = nullptr;
      if (n < keep) {
        if (n == head->size()) head->emplace_back();
        out = &(*head)[n];
        out->clear();
      }
      more = wrap_line(text, width_, at, out);
    }
  }
  // Drops lines left from an earlier, longer head.
  if (head) head->resize(std::min(keep, static_cast<std::size_t>(lines_)));
}

void WrapIndex::lines(std::string_view text, int first, int count,
                      std::vector<std::string>& out) const {
  first = std::max(first, 0);
  const int end = std::min(lines_, first + count);
  if (first >= end) {
    out.clear();
    return;
  }
  WrapPoint at = starts_[static_cast<std::size_t>(first / kStride)];
  for (int n = first - first % kStride; n < first; ++n) wrap_line(text, width_, at, nullptr);
  out.resize(static_cast<std::size_t>(end - first));
  for (std::string& line : out) {
    line.clear();
    wrap_line(text, width_, at, &line);
  }
}

}  // namespace tui
