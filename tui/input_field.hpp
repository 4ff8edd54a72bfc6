// A one-line text entry with the usual editing keys. It lives on the event loop's thread:
// its text is read and set there (from its completion handler, for instance).
// Characters that join the one before them (combining marks, joiners, variation selectors)
// are kept as typed and drawn over it, as the terminal draws them; that character and its
// followers are one character to the cursor and to deletion. Controls are never taken in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "widget.hpp"

namespace tui {

inline constexpr Color kInputFocused = Color::rgb(0, 128, 0);
inline constexpr Color kInputUnfocused = Color::rgb(0, 100, 0);

// The most a line holds, in bytes of its UTF-8 text: a paste far beyond what anyone would
// type keeps what fits, the rest dropped as it comes, so that the line is never sent in
// pieces and never larger than a server takes.
inline constexpr std::size_t kMaxLineBytes = 4096;
// Shown on the line below the field while the line holds a cut paste.
inline constexpr std::string_view kCutNotice = "The line was cut: it holds at most 4096 bytes.";

class InputField : public Widget {
 public:
  std::string get_text() const;
  void set_text(std::string_view text);                     // the cursor goes to the end
  int cursor() const { return static_cast<int>(cursor_); }  // in code points
  // Whether characters were dropped since the text was last set or emptied, for want of room.
  bool cut() const { return cut_; }

  // Enter, Escape, Tab, Shift+Tab, Up and Down complete the input; the handler gets the key.
  void set_done_handler(std::function<void(Key)> handler) { on_done_ = std::move(handler); }

  // Draws on the first line of its area; the lines below are painted black, the second with
  // kCutNotice on it while the line is cut().
  void draw(Canvas& canvas, const Rect& area) override;
  bool handle(const Event& event, const Rect& area) override;
  bool focusable() const override { return true; }
  bool tracks_changes() const override { return true; }
  bool covers_area() const override { return true; }

 private:
  bool handle_event(const Event& event, const Rect& area);
  bool handle_key(const KeyEvent& key);
  bool handle_ctrl(char32_t letter);
  bool handle_alt(char32_t ch);
  void insert(char32_t ch);
  // Where the character (a base and its followers) after, or before, index i begins.
  std::size_t next(std::size_t i) const;
  std::size_t previous(std::size_t i) const;
  int width_at(std::size_t i) const;  // columns of the character at i
  bool blank_at(std::size_t i) const;
  std::size_t word_left() const;
  std::size_t word_right() const;
  void keep_cursor_visible(int width);

  void erase(std::size_t from, std::size_t count);
  void clear_text();

  std::u32string text_;
  std::size_t bytes_ = 0;  // of text_ as UTF-8
  bool cut_ = false;
  std::size_t cursor_ = 0;
  std::size_t offset_ = 0;  // first character shown
  std::function<void(Key)> on_done_;
};

}  // namespace tui
