#include "vesk_lib/util.hpp"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vesk_lib/utf8.hpp"

namespace vesk {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Byte offsets of the 16 hex pairs in the 36-character form.
constexpr std::array<int, 16> kPairAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// The hex reading takes the first character of a word as its lowest byte.
static_assert(std::endian::native == std::endian::little);

#if defined(__SSE2__)

// 32 hex digits, either case, given as four words of eight, into 16 bytes: two vectors of
// sixteen digits each are checked and turned into bytes at once, a fifth of the instructions
// of a word at a time. Written only when every digit is one.
[[gnu::always_inline]] inline bool hex32(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2,
                                         std::uint64_t w3, std::uint8_t* out) {
  const __m128i first = _mm_set_epi64x(static_cast<long long>(w1), static_cast<long long>(w0));
  const __m128i second = _mm_set_epi64x(static_cast<long long>(w3), static_cast<long long>(w2));
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i a = _mm_set1_epi8('a');
  const __m128i ten = _mm_set1_epi8(10);
  // A byte's digit value below 10 as a digit, 0 to 5 as a letter from 'a'; with those
  // bounds added, saturating, the sign bit is clear for the bytes that are one of them.
  const __m128i digit_bound = _mm_set1_epi8(0x80 - 10);
  const __m128i letter_bound = _mm_set1_epi8(0x80 - 6);
  // Each byte's value, the sign bit set in bad for a byte that is no hex digit. As a digit
  // the letter reading wraps above 0xd0, as a letter the digit reading is at least 0x11, so
  // the smaller of the two is the value.
  auto nibbles = [&](__m128i v, __m128i& bad) {
    const __m128i digit = _mm_sub_epi8(v, zero);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, fold), a);
    bad = _mm_and_si128(_mm_adds_epu8(digit, digit_bound), _mm_adds_epu8(letter, letter_bound));
    return _mm_min_epu8(digit, _mm_add_epi8(letter, ten));
  };
  // Two digits a 16-bit lane, the first in the low byte: the byte they spell, in the low byte.
  auto pairs = [](__m128i n) {
    return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(n, 4), _mm_set1_epi16(0xf0)),
                        _mm_srli_epi16(n, 8));
  };
  __m128i bad_first, bad_second;
  const __m128i low = nibbles(first, bad_first);
  const __m128i high = nibbles(second, bad_second);
  if (_mm_movemask_epi8(_mm_or_si128(bad_first, bad_second)) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs(low), pairs(high)));
  return true;
}

#else

constexpr std::uint64_t each(std::uint8_t b) { return 0x0101010101010101u * b; }

// Eight hex digits, either case, into four bytes, a word at a time: messages carry dozens
// of UUIDs. Every byte is checked to lie in '0'..'9' or, case folded, in 'a'..'f'.
bool hex8(std::uint64_t x, std::uint8_t* out) {
  constexpr std::uint64_t kHigh = each(0x80);
  auto in_range = [](std::uint64_t v, std::uint8_t lo, std::uint8_t hi) {
    // Bytes below 0x80 cannot carry into their neighbours in either sum.
    return (v + each(static_cast<std::uint8_t>(0x80 - lo))) &
           ~(v + each(static_cast<std::uint8_t>(0x7f - hi))) & kHigh;
  };
  const std::uint64_t digit = in_range(x, '0', '9');
  const std::uint64_t letter = in_range(x | each(0x20), 'a', 'f');
  if ((x & kHigh) != 0 || (digit | letter) != kHigh) return false;
  const std::uint64_t nibbles = (x & each(0x0f)) + (letter >> 7) * 9;
  // Each even byte now holds a whole byte of the id; the odd ones are squeezed out.
  std::uint64_t pairs = ((nibbles << 4) | (nibbles >> 8)) & 0x00ff00ff00ff00ffu;
  pairs = (pairs | pairs >> 8) & 0x0000ffff0000ffffu;
  const auto bytes = static_cast<std::uint32_t>(pairs | pairs >> 16);
  std::memcpy(out, &bytes, 4);
  return true;
}

bool hex32(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3,
           std::uint8_t* out) {
  return hex8(w0, out) && hex8(w1, out + 4) && hex8(w2, out + 8) && hex8(w3, out + 12);
}

#endif

std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Two groups of four characters, as one word.
std::uint64_t load4x2(const char* a, const char* b) {
  std::uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x | static_cast<std::uint64_t>(y) << 32;
}

bool equal_fold_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

Result<Uuid> format_error() { return Result<Uuid>::failure("invalid UUID format"); }

// The first 36 characters of s in the hyphenated form.
bool hyphenated(std::string_view s, Uuid& id) {
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  const char* p = s.data();
  return hex32(load8(p), load4x2(p + 9, p + 14), load4x2(p + 19, p + 24), load8(p + 28),
               id.bytes.data());
}

Result<Uuid> parse_hyphenated(std::string_view s) {
  Uuid id;
  if (!hyphenated(s, id)) return format_error();
  return id;
}

Result<Uuid> parse_plain(std::string_view s) {
  Uuid id;
  const char* p = s.data();
  if (!hex32(load8(p), load8(p + 8), load8(p + 16), load8(p + 24), id.bytes.data()))
    return format_error();
  return id;
}

void append_hex2(std::string& out, const char* prefix, unsigned v) {
  out += prefix;
  out += kHex[(v >> 4) & 0xf];
  out += kHex[v & 0xf];
}

void append_hex(std::string& out, const char* prefix, std::uint32_t v, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

struct Range {
  char32_t lo, hi;
};

// The characters that can make shown text say something other than it reads, besides the
// controls: the format characters (Unicode 15 category Cf: bidirectional controls, zero-width
// characters, the byte-order mark) and the line and paragraph separators.
constexpr Range kFormat[] = {
    {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
    {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
    {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
    {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
    {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f},
};

// Beyond those, what a quoted text writes as an escape so that it reads unambiguously:
// spaces other than U+0020, surrogates, private use and non-characters. Unassigned code
// points are not told apart and print as they are.
constexpr Range kBlankOrUnassigned[] = {
    {0x00a0, 0x00a0}, {0x1680, 0x1680}, {0x2000, 0x200a}, {0x202f, 0x202f}, {0x205f, 0x205f},
    {0x3000, 0x3000}, {0xd800, 0xf8ff}, {0xfdd0, 0xfdef}, {0xf0000, 0x10ffff},
};

template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t r) {
  for (const auto& range : ranges)
    if (r >= range.lo && r <= range.hi) return true;
  return false;
}

bool printable(char32_t r) {
  return !escaped_when_shown(r) && (r & 0xfffe) != 0xfffe && !in(kBlankOrUnassigned, r);
}

// The one way a character is written as an escape, in log lines and quoted texts alike.
void append_escape(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x80)
    append_hex2(out, "\\x", static_cast<unsigned>(r));
  else if (r < 0x10000)
    append_hex(out, "\\u", r, 4);
  else
    append_hex(out, "\\U", r, 8);
}

void append_quoted_rune(std::string& out, char32_t r, std::string_view bytes) {
  if (r == '"')
    out += "\\\"";
  else if (r == '\\')
    out += "\\\\";
  else if (printable(r))
    out.append(bytes);
  else
    append_escape(out, r);
}

}  // namespace

bool escaped_when_shown(char32_t r) {
  if (r < 0x20 || r == 0x7f || (r >= 0x80 && r < 0xa0)) return true;
  return r >= 0xad && in(kFormat, r);
}

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [r, width] = utf8::decode(text);
    if (r == utf8::kInvalid)
      append_hex2(out, "\\x", static_cast<unsigned char>(text[0]));
    else if (escaped_when_shown(r))
      append_escape(out, r);
    else
      out.append(text.substr(0, width));
    text.remove_prefix(width);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

void Uuid::write_to(char* out36) const {
  // Two digits a byte from one table: every message the client sends carries two UUIDs.
  static constexpr auto kPairs = [] {
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
      t[2 * b] = kHex[b >> 4];
      t[2 * b + 1] = kHex[b & 0xf];
    }
    return t;
  }();
  for (std::size_t i = 0; i < 16; ++i) std::memcpy(out36 + kPairAt[i], &kPairs[2 * bytes[i]], 2);
  out36[8] = out36[13] = out36[18] = out36[23] = '-';
}

std::string Uuid::str() const {
  std::string out(36, '\0');
  write_to(out.data());
  return out;
}

Result<Uuid> new_uuid() {
  Uuid id;
  std::size_t got = 0;
  while (got < id.bytes.size()) {
    ssize_t n = getrandom(id.bytes.data() + got, id.bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<Uuid>::failure(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

bool parse_uuid36(std::string_view text, Uuid& out) {
  Uuid id;
  if (text.size() != 36 || !hyphenated(text, id)) return false;
  out = id;
  return true;
}

Result<Uuid> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 36:
      return parse_hyphenated(text);
    case 36 + 9:
      if (!equal_fold_ascii(text.substr(0, 9), "urn:uuid:"))
        return Result<Uuid>::failure("invalid urn prefix: " + quote(text.substr(0, 9)));
      return parse_hyphenated(text.substr(9));
    case 36 + 2:
      return parse_hyphenated(text.substr(1));
    case 32:
      return parse_plain(text);
    default:
      return Result<Uuid>::failure("invalid UUID length: " + std::to_string(text.size()));
  }
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto [r, width] = utf8::decode(text);
    if (r == utf8::kInvalid)
      append_hex2(out, "\\x", static_cast<unsigned char>(text[0]));
    else
      append_quoted_rune(out, r, text.substr(0, width));
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

void append_v(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}
void append_v(std::string& out, int v) { append_v(out, static_cast<std::int64_t>(v)); }
void append_v(std::string& out, bool v) { out += v ? "true" : "false"; }
void append_v(std::string& out, std::string_view v) { out.append(v); }
void append_v(std::string& out, const std::string& v) { out.append(v); }
void append_v(std::string& out, const char* v) { out.append(v); }
void append_v(std::string& out, const Uuid& v) {
  char buf[36];
  v.write_to(buf);
  out.append(buf, sizeof buf);
}

}  // namespace vesk
