/*
 * Turns arbitrary bytes into a quoted, escaped string. quote walks the text once: ASCII is handled
 * byte by byte, and anything higher goes through the UTF-8 decoder, whose result decides between
 * copying the sequence and escaping it.
 */
#include "net/quote.hpp"

#include <array>
#include <cstdint>

namespace net {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// The short escapes; zero where a byte has none.
char short_escape(unsigned char c) {
  switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    case '\\': return '\\';
    case '"': return '"';
    default: return 0;
  }
}

// Length of the valid UTF-8 sequence at the start of s, 0 when it is not one; sets cp.
std::size_t utf8_length(std::string_view s, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (n == 0 || b0 > 0xf4 || s.size() < n) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two, three or four
  // bytes. For e2 82 ac, cp goes 0x2, 0x82, 0x20ac.
  cp = b0 & (0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // Smallest code point allowed for each length, indexed by n. It rejects overlong forms: c0 af
  // decodes to 0x2f, below 0x80.
  constexpr std::array<std::uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (const char e = short_escape(c)) {
        out += '\\';
        out += e;
      } else if (c < 0x20 || c == 0x7f) {
        append_hex(out, "\\x", c, 2);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t n = utf8_length(text.substr(i), cp);
    // Only one byte is consumed, so decoding resumes at the next: e2 82 41 becomes \xe2\x82A.
    if (n == 0) {
      append_hex(out, "\\x", c, 2);
      ++i;
    } else if (cp < 0xa0) {
      append_hex(out, "\\u", cp, 4);
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

}  // namespace net
