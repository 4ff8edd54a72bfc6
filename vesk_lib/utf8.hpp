// UTF-8 decoding shared by the quoting, the JSON writer and the reader. A byte that does not
// start a well-formed sequence (overlong forms, surrogates and code points past U+10FFFF
// included) counts as invalid on its own, so each such byte is replaced or escaped singly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::utf8 {

inline constexpr char32_t kInvalid = 0xffffffff;
inline constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

struct Decoded {
  char32_t rune;      // kInvalid for a byte outside any valid sequence
  std::size_t width;  // bytes used, 1 for an invalid byte
};

// Decodes the sequence at the start of a non-empty text.
Decoded decode(std::string_view text);

// Appends text with each invalid byte replaced by U+FFFD.
void append_sanitized(std::string& out, std::string_view text);

}  // namespace vesk::utf8
