// A one-line text entry with the usual editing keys. It lives on the event loop's thread:
// its text is read and set there (from its completion handler, for instance).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "widget.hpp"

namespace tui {

inline constexpr Color kInputFocused = Color::rgb(0, 128, 0);
inline constexpr Color kInputUnfocused = Color::rgb(0, 100, 0);

class InputField : public Widget {
 public:
  std::string get_text() const;
  void set_text(std::string_view text);                     // the cursor goes to the end
  int cursor() const { return static_cast<int>(cursor_); }  // in characters

  // Enter, Escape, Tab, Shift+Tab, Up and Down complete the input; the handler gets the key.
  void set_done_handler(std::function<void(Key)> handler) { on_done_ = std::move(handler); }

  // Draws on the first line of its area only; the lines below are painted black.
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
  std::size_t word_left() const;
  std::size_t word_right() const;
  void keep_cursor_visible(int width);

  std::u32string text_;
  std::size_t cursor_ = 0;
  std::size_t offset_ = 0;  // first character shown
  std::function<void(Key)> on_done_;
};

}  // namespace tui
