#include "event_log.hpp"

namespace tui {

namespace {

// Records: a byte below 0x80 is a Char key of that code with the current flags; the others
// start a record of the kind below.
enum : std::uint8_t {
  kSetFlags = 0x80,  // flags byte: the current key flags from now on
  kChar = 0x81,      // varint code: a Char key with the current flags
  kKey = 0x82,       // Key byte, varint code: another key with the current flags
  kMouse = 0x83,     // kind, button, flags bytes; varint x, y
  kResize = 0x84,    // varint width, height
};

enum : std::uint8_t { kAlt = 1, kCtrl = 2, kShift = 4, kPasted = 8 };

std::uint8_t key_flags(const KeyEvent& k) {
  return static_cast<std::uint8_t>((k.alt ? kAlt : 0) | (k.ctrl ? kCtrl : 0) |
                                   (k.shift ? kShift : 0) | (k.pasted ? kPasted : 0));
}

// Once a consumed prefix grows this large and past half the log, it is given back.
constexpr std::size_t kCompactAt = 1 << 20;

}  // namespace

void EventLog::put_varint(std::uint32_t v) {
  while (v >= 0x80) {
    bytes_.push_back(static_cast<char>(0x80 | (v & 0x7f)));
    v >>= 7;
  }
  bytes_.push_back(static_cast<char>(v));
}

std::uint32_t EventLog::get_varint() {
  std::uint32_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = get_byte();
    v |= static_cast<std::uint32_t>(b & 0x7f) << shift;
    if (b < 0x80) return v;
  }
}

void EventLog::set_key_flags(std::uint8_t flags) {
  if (flags == push_flags_) return;
  bytes_.push_back(static_cast<char>(kSetFlags));
  bytes_.push_back(static_cast<char>(flags));
  push_flags_ = flags;
}

void EventLog::push(const Event& event) {
  if (const auto* k = std::get_if<KeyEvent>(&event)) {
    set_key_flags(key_flags(*k));
    if (k->key == Key::Char && k->ch < 0x80) {
      bytes_.push_back(static_cast<char>(k->ch));
    } else if (k->key == Key::Char) {
      bytes_.push_back(static_cast<char>(kChar));
      put_varint(static_cast<std::uint32_t>(k->ch));
    } else {
      bytes_.push_back(static_cast<char>(kKey));
      bytes_.push_back(static_cast<char>(k->key));
      put_varint(static_cast<std::uint32_t>(k->ch));
    }
  } else if (const auto* m = std::get_if<MouseEvent>(&event)) {
    bytes_.push_back(static_cast<char>(kMouse));
    bytes_.push_back(static_cast<char>(m->kind));
    bytes_.push_back(static_cast<char>(m->button));
    bytes_.push_back(static_cast<char>((m->alt ? kAlt : 0) | (m->ctrl ? kCtrl : 0) |
                                       (m->shift ? kShift : 0)));
    put_varint(static_cast<std::uint32_t>(m->x));
    put_varint(static_cast<std::uint32_t>(m->y));
  } else {
    const auto& r = std::get<ResizeEvent>(event);
    bytes_.push_back(static_cast<char>(kResize));
    put_varint(static_cast<std::uint32_t>(r.width));
    put_varint(static_cast<std::uint32_t>(r.height));
  }
}

Event EventLog::pop() {
  std::uint8_t b = get_byte();
  while (b == kSetFlags) {
    pop_flags_ = get_byte();
    b = get_byte();
  }
  Event out;
  if (b < 0x80 || b == kChar || b == kKey) {
    KeyEvent k{.alt = (pop_flags_ & kAlt) != 0,
               .ctrl = (pop_flags_ & kCtrl) != 0,
               .shift = (pop_flags_ & kShift) != 0,
               .pasted = (pop_flags_ & kPasted) != 0};
    if (b < 0x80) {
      k.ch = b;
    } else {
      if (b == kKey) k.key = static_cast<Key>(get_byte());
      k.ch = static_cast<char32_t>(get_varint());
    }
    out = k;
  } else if (b == kMouse) {
    MouseEvent m;
    m.kind = static_cast<MouseEvent::Kind>(get_byte());
    m.button = get_byte();
    const std::uint8_t flags = get_byte();
    m.alt = (flags & kAlt) != 0;
    m.ctrl = (flags & kCtrl) != 0;
    m.shift = (flags & kShift) != 0;
    m.x = static_cast<int>(get_varint());
    m.y = static_cast<int>(get_varint());
    out = m;
  } else {
    ResizeEvent r;
    r.width = static_cast<int>(get_varint());
    r.height = static_cast<int>(get_varint());
    out = r;
  }
  if (empty()) {
    clear();
  } else if (pos_ >= kCompactAt && pos_ * 2 >= bytes_.size()) {
    bytes_.erase(0, pos_);
    pos_ = 0;
  }
  return out;
}

void EventLog::clear() {
  if (bytes_.capacity() > kCompactAt) {
    std::string().swap(bytes_);  // what a large paste took goes back
  } else {
    bytes_.clear();
  }
  pos_ = 0;
  push_flags_ = pop_flags_ = 0;
}

}  // namespace tui
