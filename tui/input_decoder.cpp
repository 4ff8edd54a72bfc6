#include "input_decoder.hpp"

#include <array>
#include <cstdint>

#include "canvas.hpp"

namespace tui {

namespace {

// A sequence longer than this is not one a terminal sends; it is dropped rather than held.
constexpr std::size_t kMaxSequence = 64;

constexpr std::string_view kPasteEnd = "\033[201~";

struct TildeKey {
  int number;
  Key key;
  char32_t ch;
};

// CSI <number> ~ keys, as xterm, the Linux console, rxvt and tmux send them.
constexpr std::array<TildeKey, 20> kTildeKeys{{
    {1, Key::Home, 0},       {2, Key::Insert, 0},     {3, Key::Delete, 0},
    {4, Key::End, 0},        {5, Key::PageUp, 0},     {6, Key::PageDown, 0},
    {7, Key::Home, 0},       {8, Key::End, 0},        {11, Key::Function, 1},
    {12, Key::Function, 2},  {13, Key::Function, 3},  {14, Key::Function, 4},
    {15, Key::Function, 5},  {17, Key::Function, 6},  {18, Key::Function, 7},
    {19, Key::Function, 8},  {20, Key::Function, 9},  {21, Key::Function, 10},
    {23, Key::Function, 11}, {24, Key::Function, 12},
}};

struct FinalKey {
  char final;
  Key key;
  char32_t ch;
};

// Keys named by the final byte of a CSI or SS3 sequence.
constexpr std::array<FinalKey, 10> kFinalKeys{{
    {'A', Key::Up, 0},       {'B', Key::Down, 0},     {'C', Key::Right, 0},
    {'D', Key::Left, 0},     {'H', Key::Home, 0},     {'F', Key::End, 0},
    {'P', Key::Function, 1}, {'Q', Key::Function, 2}, {'R', Key::Function, 3},
    {'S', Key::Function, 4},
}};

// Numbers of a parameter string "1;5", missing ones as 0; sub-parameters after ':' ignored.
std::vector<int> parse_params(std::string_view s) {
  std::vector<int> out{0};
  bool in_sub = false;
  for (char c : s) {
    if (c == ';') {
      out.push_back(0);
      in_sub = false;
    } else if (c == ':') {
      in_sub = true;
    } else if (c >= '0' && c <= '9' && !in_sub) {
      int& v = out.back();
      if (v < 100000) v = v * 10 + (c - '0');
    }
  }
  return out;
}

// The xterm modifier parameter is 1 + a bit set: shift 1, alt 2, ctrl 4, meta 8.
void apply_modifiers(KeyEvent& key, int param) {
  int bits = param > 1 ? param - 1 : 0;
  key.shift = (bits & 1) != 0;
  key.alt = (bits & (2 | 8)) != 0;
  key.ctrl = (bits & 4) != 0;
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

InputDecoder::InputDecoder(std::chrono::milliseconds escape_timeout,
                           std::chrono::milliseconds paste_timeout)
    : escape_timeout_(escape_timeout), paste_timeout_(paste_timeout) {}

std::vector<Event> InputDecoder::feed(std::string_view bytes, Clock::time_point now) {
  std::vector<Event> out;
  // What was held, or the paste, had timed out before these bytes came, so they do not
  // complete it.
  expire(out, now);
  if (bytes.empty()) return out;
  last_byte_ = now;
  buffer_.append(bytes);
  decode(out, false);
  if (buffer_.empty()) {
    waiting_since_.reset();
  } else if (!waiting_since_) {
    waiting_since_ = now;
  }
  return out;
}

std::vector<Event> InputDecoder::tick(Clock::time_point now) {
  std::vector<Event> out;
  expire(out, now);
  return out;
}

// The held bytes go first: an end marker cut short inside a paste is dropped by them.
void InputDecoder::expire(std::vector<Event>& out, Clock::time_point now) {
  if (waiting_since_ && now - *waiting_since_ >= escape_timeout_) {
    decode(out, true);
    waiting_since_.reset();
  }
  if (in_paste_ && now - last_byte_ >= paste_timeout_) {
    in_paste_ = false;
    paste_after_cr_ = false;
  }
}

std::optional<InputDecoder::Clock::time_point> InputDecoder::deadline() const {
  std::optional<Clock::time_point> due;
  if (waiting_since_) due = *waiting_since_ + escape_timeout_;
  if (in_paste_ && (!due || last_byte_ + paste_timeout_ < *due)) due = last_byte_ + paste_timeout_;
  return due;
}

void InputDecoder::decode(std::vector<Event>& out, bool timed_out) {
  while (pos_ < buffer_.size()) {
    if (decode_one(out, timed_out) == Step::Incomplete) break;
  }
  buffer_.erase(0, pos_);
  pos_ = 0;
  if (timed_out) buffer_.clear();  // what is left cannot be finished any more
}

void InputDecoder::consume(std::size_t n) { pos_ += n; }

InputDecoder::Step InputDecoder::decode_one(std::vector<Event>& out, bool timed_out) {
  if (discarding_) {
    auto c = static_cast<unsigned char>(buffer_[pos_]);
    if (c >= 0x20 && c <= 0x7e) consume(1);
    if (c < 0x20 || c >= 0x40) discarding_ = false;
    return Step::Done;
  }
  if (in_paste_) return decode_paste(out, timed_out);
  if (buffer_[pos_] == '\033') return decode_escape(out, timed_out);
  Step step = decode_text(out, false, pos_);
  if (step == Step::Incomplete && timed_out) buffer_.resize(pos_);
  return step;
}

void InputDecoder::emit_key(std::vector<Event>& out, KeyEvent key) { out.emplace_back(key); }

// One key at start (a control byte or a UTF-8 character), everything from pos_ to its end
// consumed; alt when an ESC came before it.
InputDecoder::Step InputDecoder::decode_text(std::vector<Event>& out, bool alt, std::size_t start) {
  auto b = static_cast<unsigned char>(buffer_[start]);
  KeyEvent key;
  key.alt = alt;
  std::size_t len = 1;
  if (b == 0x09) {
    key.key = Key::Tab;
  } else if (b == 0x0d || b == 0x0a) {
    key.key = Key::Enter;
  } else if (b == 0x7f || b == 0x08) {
    key.key = Key::Backspace;
  } else if (b >= 0x01 && b <= 0x1a) {
    key.key = Key::Ctrl;
    key.ctrl = true;
    key.ch = U'a' + (b - 1);
  } else if (b < 0x20) {
    consume(start + 1 - pos_);  // Ctrl+@ and Ctrl+\ ] ^ _: nothing here uses them
    return Step::Done;
  } else {
    len = utf8_length(b);
    if (len == 0) {
      consume(start + 1 - pos_);  // a stray continuation byte
      return Step::Done;
    }
    if (start + len > buffer_.size()) return Step::Incomplete;
    std::size_t i = start;
    char32_t ch = decode_utf8(buffer_, i);
    len = i - start;
    // Zero-width characters (combining marks, joiners) are keys like any other: the widget
    // that takes text joins them to the character before.
    if ((ch == 0xFFFD && len == 1 && b >= 0x80) || (ch >= 0x80 && ch < 0xA0)) {
      consume(start + len - pos_);  // invalid UTF-8, or a C1 control
      return Step::Done;
    }
    key.key = Key::Char;
    key.ch = ch;
  }
  consume(start + len - pos_);
  emit_key(out, key);
  return Step::Done;
}

InputDecoder::Step InputDecoder::decode_escape(std::vector<Event>& out, bool timed_out) {
  if (pos_ + 1 >= buffer_.size()) {
    if (!timed_out) return Step::Incomplete;
    consume(1);
    emit_key(out, {.key = Key::Escape});
    return Step::Done;
  }
  char next = buffer_[pos_ + 1];
  if (next == '[') return decode_csi(out);
  if (next == 'O') return decode_ss3(out);
  if (next == '\033') {  // Escape pressed twice: the first stands alone
    consume(1);
    emit_key(out, {.key = Key::Escape});
    return Step::Done;
  }
  return decode_text(out, true, pos_ + 1);
}

InputDecoder::Step InputDecoder::decode_csi(std::vector<Event>& out) {
  std::size_t i = pos_ + 2;
  std::size_t params_end = i;
  while (i < buffer_.size()) {
    auto c = static_cast<unsigned char>(buffer_[i]);
    if (c >= 0x40 && c <= 0x7e) break;  // the final byte
    if (c < 0x20 || c > 0x3f) {
      consume(i - pos_);  // broken off: drop what came so far, decode c afresh
      return Step::Done;
    }
    if (c >= 0x30) params_end = i + 1;
    if (i - pos_ >= kMaxSequence) {
      consume(i + 1 - pos_);
      discarding_ = true;  // the rest of it too, up to its final byte
      return Step::Done;
    }
    ++i;
  }
  if (i >= buffer_.size()) return Step::Incomplete;
  std::string_view params(buffer_.data() + pos_ + 2, params_end - (pos_ + 2));
  char final = buffer_[i];
  bool intermediates = params_end != i;
  consume(i + 1 - pos_);
  if (!intermediates) emit_csi(params, final, out);
  return Step::Done;
}

InputDecoder::Step InputDecoder::decode_ss3(std::vector<Event>& out) {
  std::size_t i = pos_ + 2;
  while (i < buffer_.size() && buffer_[i] >= '0' && buffer_[i] <= '9' && i - pos_ < kMaxSequence) {
    ++i;  // an old form puts the modifier here: ESC O 5 A
  }
  if (i >= buffer_.size()) return Step::Incomplete;
  std::string_view modifier(buffer_.data() + pos_ + 2, i - (pos_ + 2));
  char final = buffer_[i];
  consume(i + 1 - pos_);
  for (const FinalKey& k : kFinalKeys) {
    if (k.final != final) continue;
    KeyEvent key{.key = k.key, .ch = k.ch};
    if (!modifier.empty()) apply_modifiers(key, parse_params(modifier)[0]);
    emit_key(out, key);
    return Step::Done;
  }
  if (final == 'M') emit_key(out, {.key = Key::Enter});  // the keypad's Enter
  return Step::Done;
}

void InputDecoder::emit_csi(std::string_view params, char final, std::vector<Event>& out) {
  if (!params.empty() && params[0] == '<') {
    if (final == 'M' || final == 'm') emit_mouse(params.substr(1), final, out);
    return;
  }
  // Private replies (device attributes, ...) and keys from protocols not asked for.
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return;
  std::vector<int> p = parse_params(params);
  int modifier = p.size() > 1 ? p[1] : 1;
  KeyEvent key;
  if (final == '~') {
    if (p[0] == 200) {
      in_paste_ = true;
      paste_after_cr_ = false;
      return;
    }
    for (const TildeKey& k : kTildeKeys) {
      if (k.number != p[0]) continue;
      key.key = k.key;
      key.ch = k.ch;
      apply_modifiers(key, modifier);
      emit_key(out, key);
      return;
    }
    return;
  }
  if (final == 'Z') {
    emit_key(out, {.key = Key::BackTab});
    return;
  }
  for (const FinalKey& k : kFinalKeys) {
    if (k.final != final) continue;
    key.key = k.key;
    key.ch = k.ch;
    apply_modifiers(key, modifier);
    emit_key(out, key);
    return;
  }
}

// SGR mouse report "<b;x;y" with M on press and motion, m on release. In b, the low two bits
// are the button, 4 shift, 8 alt, 16 ctrl, 32 motion, 64 the wheel.
void InputDecoder::emit_mouse(std::string_view params, char final, std::vector<Event>& out) {
  std::vector<int> p = parse_params(params);
  if (p.size() < 3 || p[1] < 1 || p[2] < 1) return;
  int b = p[0];
  if (b >= 128) return;  // buttons 8 to 11
  MouseEvent m;
  m.x = p[1] - 1;
  m.y = p[2] - 1;
  m.shift = (b & 4) != 0;
  m.alt = (b & 8) != 0;
  m.ctrl = (b & 16) != 0;
  int button = b & 3;
  if ((b & 64) != 0) {
    if (final != 'M' || button > 1) return;  // wheel releases and sideways scrolling
    m.kind = button == 0 ? MouseEvent::Kind::WheelUp : MouseEvent::Kind::WheelDown;
  } else if ((b & 32) != 0) {
    m.kind = button == 3 ? MouseEvent::Kind::Move : MouseEvent::Kind::Drag;
    m.button = button == 3 ? 0 : button;
  } else {
    if (button == 3) return;
    m.kind = final == 'M' ? MouseEvent::Kind::Press : MouseEvent::Kind::Release;
    m.button = button;
  }
  out.emplace_back(m);
}

// Inside a bracketed paste every byte is text up to the end marker. A CR, a CRLF or a lone LF
// is one Enter; other control bytes are dropped, except Ctrl+C, which stays the key itself
// (not pasted): a paste cut short must not take it away, and a clipboard rarely holds one.
InputDecoder::Step InputDecoder::decode_paste(std::vector<Event>& out, bool timed_out) {
  auto b = static_cast<unsigned char>(buffer_[pos_]);
  bool after_cr = paste_after_cr_;
  paste_after_cr_ = false;
  KeyEvent key{.pasted = true};
  if (b == 0x1b) {
    std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
    if (rest.starts_with(kPasteEnd)) {
      in_paste_ = false;
      consume(kPasteEnd.size());
    } else if (kPasteEnd.starts_with(rest)) {
      if (timed_out) {
        consume(rest.size());
        return Step::Done;
      }
      paste_after_cr_ = after_cr;
      return Step::Incomplete;
    } else {
      consume(1);
    }
    return Step::Done;
  }
  if (b == 0x0d || b == 0x0a) {
    consume(1);
    if (b == 0x0a && after_cr) return Step::Done;
    paste_after_cr_ = b == 0x0d;
    key.key = Key::Enter;
    emit_key(out, key);
    return Step::Done;
  }
  if (b == 0x09) {
    consume(1);
    key.key = Key::Tab;
    emit_key(out, key);
    return Step::Done;
  }
  if (b == 0x03) {
    consume(1);
    emit_key(out, {.key = Key::Ctrl, .ch = U'c', .ctrl = true});
    return Step::Done;
  }
  if (b < 0x20 || b == 0x7f) {
    consume(1);
    return Step::Done;
  }
  std::size_t before = out.size();
  Step step = decode_text(out, false, pos_);
  if (step == Step::Incomplete) {
    if (timed_out) buffer_.resize(pos_);
    paste_after_cr_ = after_cr;
    return step;
  }
  if (out.size() > before) std::get<KeyEvent>(out.back()).pasted = true;
  return step;
}

}  // namespace tui
