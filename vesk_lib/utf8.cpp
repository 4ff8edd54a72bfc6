/*
 * Decodes one sequence by its lead byte; append_sanitized loops over that, copying ASCII runs
 * whole, and ends because each decode uses at least one byte.
 */
#include "vesk_lib/utf8.hpp"

namespace vesk::utf8 {
namespace {

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

std::size_t valid_ascii_run(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

Decoded decode(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  unsigned char c = s[0];
  if (c < 0x80) return {c, 1};
  // Leads c0 and c1 could only encode values below 0x80, so they end as invalid.
  if (c >= 0xc2 && c <= 0xdf) {
    if (n >= 2 && continuation(s[1])) return {char32_t((c & 0x1f) << 6 | (s[1] & 0x3f)), 2};
    return {kInvalid, 1};
  }
  if (c >= 0xe0 && c <= 0xef) {
    if (n < 3 || !continuation(s[1]) || !continuation(s[2])) return {kInvalid, 1};
    char32_t r = char32_t((c & 0x0f) << 12 | (s[1] & 0x3f) << 6 | (s[2] & 0x3f));
    // e0 80 80 gives 0, an overlong form; ed a0 80 gives 0xd800, a surrogate.
    if (r < 0x800 || (r >= 0xd800 && r <= 0xdfff)) return {kInvalid, 1};
    return {r, 3};
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (n < 4 || !continuation(s[1]) || !continuation(s[2]) || !continuation(s[3]))
      return {kInvalid, 1};
    char32_t r = char32_t((c & 0x07) << 18 | (s[1] & 0x3f) << 12 | (s[2] & 0x3f) << 6 |
                          (s[3] & 0x3f));
    // f4 90 80 80 gives 0x110000, past the last code point.
    if (r < 0x10000 || r > 0x10ffff) return {kInvalid, 1};
    return {r, 4};
  }
  return {kInvalid, 1};
}

void append_sanitized(std::string& out, std::string_view text) {
  while (!text.empty()) {
    std::size_t run = valid_ascii_run(text);
    if (run > 0) {
      out.append(text.data(), run);
      text.remove_prefix(run);
      continue;
    }
    Decoded d = decode(text);
    // After a bad byte only that byte goes, so e2 82 41 yields two replacements, then A.
    if (d.rune == kInvalid)
      out.append(kReplacement);
    else
      out.append(text.data(), d.width);
    text.remove_prefix(d.width);
  }
}

}  // namespace vesk::utf8
