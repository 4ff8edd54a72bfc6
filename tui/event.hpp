// Events that the input decoder produces and widgets consume.
#pragma once

#include <variant>

namespace tui {

enum class Key {
  Char,  // a printable character in KeyEvent::ch (also with alt, or pasted)
  Enter,
  Escape,
  Tab,
  BackTab,  // Shift+Tab
  Backspace,
  Delete,
  Insert,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Function,  // F1..F12 in KeyEvent::ch as 1..12
  Ctrl,      // Ctrl+letter in KeyEvent::ch as the lower-case letter ('c' for Ctrl+C)
};

struct KeyEvent {
  Key key = Key::Char;
  char32_t ch = 0;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool pasted = false;  // arrived inside a bracketed paste
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct MouseEvent {
  enum class Kind { Press, Release, Drag, Move, WheelUp, WheelDown };
  Kind kind = Kind::Press;
  int button = 0;  // 0 left, 1 middle, 2 right
  int x = 0, y = 0;  // zero-based cell
  bool alt = false, ctrl = false, shift = false;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct ResizeEvent {
  int width = 0, height = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent>;

}  // namespace tui
