// The JSON writer behind write_json: compact, keys in record order, and this dialect's
// escaping ("<", ">" and "&" as \u003c \u003e \u0026, other controls as \u00xx except the
// five two-character escapes, U+2028 and U+2029 escaped, each invalid UTF-8 byte as \ufffd).
// Everything appends to the caller's text.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "vesk_lib/session.hpp"

namespace vesk::json_write {

// Gathers small pieces on the stack and hands them to the caller's text in large ones, so
// that a message costs few appends. finish() must be called once everything is written.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  [[gnu::always_inline]] void append(const char* p, std::size_t n) {
    if (n > kSize - used_) {
      finish();
      if (n > kSize) {
        out_.append(p, n);
        return;
      }
    }
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  [[gnu::always_inline]] void operator+=(char c) {
    if (used_ == kSize) finish();
    buf_[used_++] = c;
  }
  [[gnu::always_inline]] void operator+=(std::string_view s) { append(s.data(), s.size()); }
  // Room for n bytes (n at most kRoom) to be written at the pointer, then handed to commit.
  char* reserve(std::size_t n) {
    if (n > kSize - used_) finish();
    return buf_ + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_); }
  void finish() {
    out_.append(buf_, used_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kSize = 480;

 public:
  static constexpr std::size_t kRoom = kSize;

 private:
  std::string& out_;
  std::size_t used_ = 0;
  char buf_[kSize];
};

void string(Sink& out, std::string_view text);
void any(Sink& out, const boost::json::value& value);

}  // namespace vesk::json_write
