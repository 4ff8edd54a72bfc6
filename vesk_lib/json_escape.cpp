#include <array>
#include <charconv>
#include <cmath>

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

void escape_byte(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  const char six[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
  out.append(six, sizeof six);
}

// Returns the bytes used from the start of text, which begins with a non-ASCII byte.
std::size_t non_ascii(std::string& out, std::string_view text) {
  utf8::Decoded d = utf8::decode(text);
  if (d.rune == utf8::kInvalid)
    out += "\\ufffd";
  else if (d.rune == 0x2028)
    out += "\\u2028";
  else if (d.rune == 0x2029)
    out += "\\u2029";
  else
    out.append(text.data(), d.width);
  return d.width;
}

void array(std::string& out, const boost::json::array& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    any(out, items[i]);
  }
  out += ']';
}

void object(std::string& out, const boost::json::object& members) {
  out += '{';
  bool first = true;
  for (const auto& member : members) {
    if (!first) out += ',';
    first = false;
    string(out, member.key());
    out += ':';
    any(out, member.value());
  }
  out += '}';
}

// Fixed notation from 1e-6 up to 1e21, exponent notation outside, shortest digits that read
// back the same, and no leading zero in a negative exponent ("1e-7").
void number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  double a = std::fabs(v);
  bool exp_form = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exp_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  if (exp_form && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

template <class Int>
void integer(std::string& out, Int v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void string(std::string& out, std::string_view text) {
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && kClass[static_cast<unsigned char>(*p)] == kPlain) ++p;
    out.append(run, p);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (kClass[c] == kEscape) {
      escape_byte(out, c);
      ++p;
    } else {
      p += non_ascii(out, std::string_view(p, static_cast<std::size_t>(end - p)));
    }
  }
  out += '"';
}

void any(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: integer(out, value.get_int64()); return;
    case boost::json::kind::uint64: integer(out, value.get_uint64()); return;
    case boost::json::kind::double_: number(out, value.get_double()); return;
    case boost::json::kind::string: string(out, value.get_string()); return;
    case boost::json::kind::array: array(out, value.get_array()); return;
    case boost::json::kind::object: object(out, value.get_object()); return;
  }
}

}  // namespace vesk::json_write
