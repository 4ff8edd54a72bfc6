#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <boost/container/small_vector.hpp>
#include <boost/json/serializer.hpp>

#include "vesk_lib/json_write.hpp"
#include "vesk_lib/utf8.hpp"

namespace vesk::json_write {
namespace {

enum Class : unsigned char { kPlain, kEscape, kNonAscii };

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kNonAscii;
  return t;
}
constexpr auto kClass = make_classes();

// Each writes one character's form at p and returns the end.
char* escape_byte(char* p, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  char second = 0;
  switch (c) {
    case '"': second = '"'; break;
    case '\\': second = '\\'; break;
    case '\n': second = 'n'; break;
    case '\r': second = 'r'; break;
    case '\t': second = 't'; break;
    default: break;
  }
  *p++ = '\\';
  if (second) {
    *p++ = second;
    return p;
  }
  const char rest[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
  std::memcpy(p, rest, sizeof rest);
  return p + sizeof rest;
}

char* six(char* p, const char* form) {
  std::memcpy(p, form, 6);
  return p + 6;
}

// Writes the character that starts text, which begins with a non-ASCII byte; returns the
// bytes used through used.
char* non_ascii(char* p, std::string_view text, std::size_t& used) {
  utf8::Decoded d = utf8::decode(text);
  used = d.width;
  if (d.rune == utf8::kInvalid) return six(p, "\\ufffd");
  if (d.rune == 0x2028) return six(p, "\\u2028");
  if (d.rune == 0x2029) return six(p, "\\u2029");
  std::memcpy(p, text.data(), d.width);
  return p + d.width;
}

// Writes the decimal digits of v, an integer below 2^70, at p; returns the end.
__extension__ using Unsigned128 = unsigned __int128;
char* exact_integer(char* p, double v) {
  auto n = static_cast<Unsigned128>(v);
  char digits[24];
  char* d = digits + sizeof digits;
  do {
    *--d = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  const auto len = static_cast<std::size_t>(digits + sizeof digits - d);
  std::memcpy(p, d, len);
  return p + len;
}

// Fixed notation from 1e-6 up to 1e21, exponent notation outside, shortest digits that read
// back the same, and no leading zero in a negative exponent ("1e-7"). An integer from 2^53 on
// is written with its exact digits ("123456789012345667584"), as printf's %f would.
// The shortest digits come from Boost.JSON's own conversion (Ryu, as std::to_chars uses):
// the C++ runtime's floating-point to_chars shares an object with its precision forms,
// which need libm's rounding mode calls, and so would load libm into every program.
void number(Sink& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // "[-]D[.DDD]E[-]X": the digits D... times ten to the X, the point after the first.
  char sci[40];
  boost::json::serializer writer;
  const boost::json::value as_value(v);
  writer.reset(&as_value);
  const std::string_view form = writer.read(sci, sizeof sci);
  const bool negative = form.front() == '-';
  const std::size_t e_at = form.find('E');
  char digits[20];
  std::size_t n = 0;
  for (char c : form.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0)))
    if (c != '.') digits[n++] = c;
  int exp = 0;
  std::from_chars(form.data() + e_at + 1, form.data() + form.size(), exp);

  const double a = std::fabs(v);
  char buf[64];
  char* p = buf;
  if (negative) *p++ = '-';
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, n - 1);
      p += n - 1;
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    p = std::to_chars(p, buf + sizeof buf, exp < 0 ? -exp : exp).ptr;
  } else if (a >= 9007199254740992.0) {  // 2^53: every double from here on is an integer
    p = exact_integer(p, a);
  } else if (exp < 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(-exp - 1));
    p += -exp - 1;
    std::memcpy(p, digits, n);
    p += n;
  } else {
    const auto whole = static_cast<std::size_t>(exp) + 1;
    if (whole >= n) {
      std::memcpy(p, digits, n);
      std::memset(p + n, '0', whole - n);
      p += whole;
    } else {
      std::memcpy(p, digits, whole);
      p += whole;
      *p++ = '.';
      std::memcpy(p, digits + whole, n - whole);
      p += n - whole;
    }
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

template <class Int>
void integer(Sink& out, Int v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

}  // namespace

void string(Sink& out, std::string_view text) {
  // A byte of input gives at most six of output; write straight into the sink in chunks.
  constexpr std::size_t kChunk = (Sink::kRoom - 2) / 6;
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* stop = end - p > static_cast<std::ptrdiff_t>(kChunk) ? p + kChunk : end;
    char* w = out.reserve(6 * kChunk);
    while (p < stop) {
      auto c = static_cast<unsigned char>(*p);
      switch (kClass[c]) {
        case kPlain: *w++ = static_cast<char>(c); ++p; break;
        case kEscape: w = escape_byte(w, c); ++p; break;
        default: {
          std::size_t used = 0;
          w = non_ascii(w, std::string_view(p, static_cast<std::size_t>(end - p)), used);
          p += used;
        }
      }
    }
    out.commit(w);
  }
  out += '"';
}

namespace {

// Writes a scalar whole, or the opening of a container; true for a container with items,
// which its caller then writes and closes.
bool begin(Sink& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; return false;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; return false;
    case boost::json::kind::int64: integer(out, value.get_int64()); return false;
    case boost::json::kind::uint64: integer(out, value.get_uint64()); return false;
    case boost::json::kind::double_: number(out, value.get_double()); return false;
    case boost::json::kind::string: string(out, value.get_string()); return false;
    case boost::json::kind::array:
      if (value.get_array().empty()) {
        out += "[]";
        return false;
      }
      out += '[';
      return true;
    case boost::json::kind::object:
      if (value.get_object().empty()) {
        out += "{}";
        return false;
      }
      out += '{';
      return true;
  }
  return false;
}

// The next item of an open container, after its separator (and key), or nullptr once the
// container is closed.
const boost::json::value* next_item(Sink& out, const boost::json::value& container,
                                    std::size_t& next) {
  if (const auto* items = container.if_array()) {
    if (next == items->size()) {
      out += ']';
      return nullptr;
    }
    if (next > 0) out += ',';
    return &(*items)[next++];
  }
  const auto& members = container.get_object();
  if (next == members.size()) {
    out += '}';
    return nullptr;
  }
  if (next > 0) out += ',';
  const auto& member = members.begin()[next++];
  string(out, member.key());
  out += ':';
  return &member.value();
}

}  // namespace

// With a stack of its own rather than recursion: a peer may nest a value thousands deep.
void any(Sink& out, const boost::json::value& value) {
  if (!begin(out, value)) return;
  struct Level {
    const boost::json::value* container;
    std::size_t next;
  };
  boost::container::small_vector<Level, 16> open{{&value, 0}};
  while (!open.empty()) {
    const boost::json::value* item = next_item(out, *open.back().container, open.back().next);
    if (!item)
      open.pop_back();
    else if (begin(out, *item))
      open.push_back({item, 0});
  }
}

}  // namespace vesk::json_write
