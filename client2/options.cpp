/*
 * Walks the arguments from left to right, overwriting defaults in an Options, and stops with an
 * Exit at the first bad option or request for help. Integers pass through parse_int64, which takes
 * off the sign and checks the signed range, and parse_uint64, which picks the base and gathers the
 * digits. Failures come back as values, so the caller has to print the text and end the process.
 */
#include "client2/options.hpp"

#include <cstddef>
#include <limits>

#include "net/host.hpp"
#include "vesk_lib/util.hpp"

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "_" only between digits (a base prefix counts as a digit), never first or last.
bool underscores_ok(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. So "0x_1" and "1_000" pass, while "_1", "1__0" and "1_"
  // fail.
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

struct UintParse {
  bool ok = false;
  bool out_of_range = false;
  std::uint64_t value = 0;
};

// The unsigned part, base chosen by its prefix. An overflow is reported as soon as it
// happens, even if a bad digit follows.
UintParse parse_uint64(std::string_view s) {
  if (s.empty()) return {};
  const std::string_view whole = s;
  unsigned base = 10;
  // A prefix with no digits after it falls through to octal: "0x" leaves "x", which is no octal
  // digit and fails. A plain "0" leaves nothing to loop over and gives 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The smallest n whose product with base no longer fits. For base 10 it is 1844674407370955162,
  // since ten times that exceeds 18446744073709551615.
  const std::uint64_t cutoff = max / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return {};
    }
    if (d >= base) return {};
    if (n >= cutoff) return {false, true, max};
    n *= base;
    const std::uint64_t n1 = n + d;
    // The product fitted but adding the digit wrapped round, as when 18446744073709551610 plus 6
    // gives 0.
    if (n1 < n) return {false, true, max};
    n = n1;
  }
  // Checked against the whole text, because the prefix removed above counts as a digit: "0_7" is
  // valid though only "_7" was scanned.
  if (underscores && !underscores_ok(whole)) return {};
  return {true, false, n};
}

}  // namespace

IntParse parse_int64(std::string_view s) {
  if (s.empty()) return {};
  bool negative = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const UintParse u = parse_uint64(s);
  if (!u.ok && !u.out_of_range) return {};
  constexpr std::uint64_t cutoff = std::uint64_t{1} << 63;
  // The negative side reaches one further: 9223372036854775808 is refused without a minus sign and
  // accepted with one.
  if (u.out_of_range || (!negative && u.value >= cutoff) || (negative && u.value > cutoff))
    return {false, true, 0};
  // Negating through the unsigned value keeps the most negative number representable.
  const std::uint64_t bits = negative ? (~u.value + 1) : u.value;
  return {true, false, static_cast<std::int64_t>(bits)};
}

std::string usage_text(std::string_view program) {
  std::string out = "Usage of ";
  out.append(program);
  out += ":\n";
  out += "  -host string\n";
  out += "    \tserver hostname to connect to (default \"localhost\")\n";
  out += "  -port int\n";
  out += "    \tport to connect to (default 7636)\n";
  return out;
}

namespace {

Exit failure(const std::string& program, const std::string& line) {
  return Exit{2, line + "\n" + usage_text(program)};
}

// The value of one flag, by name; an error line when it does not take it.
std::string set_flag(Options& o, const std::string& name, const std::string& value) {
  if (name == "host") {
    // A bare IPv6 address would read as host and port in the URL.
    o.host = net::bracket_bare_ipv6(value);
    return {};
  }
  const IntParse p = parse_int64(value);
  if (p.ok) {
    o.port = p.value;
    return {};
  }
  return "invalid value " + vesk::quote(value) + " for flag -" + name + ": " +
         (p.out_of_range ? "value out of range" : "parse error");
}

}  // namespace

std::variant<Options, Exit> parse_options(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? std::string() : args[0];
  Options o;
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) break;  // "--" ends the options
    }
    std::string name = s.substr(minuses);
    // Rejects "---x", "-=x" and "--=x". A name therefore has at least one character before any
    // "=".
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return failure(program, "bad flag syntax: " + s);
    ++i;
    bool has_value = false;
    std::string value;
    // Splits at the first "=" only, so "-host=a=b" gives the value "a=b", and "-host=" counts as
    // having an empty value.
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name != "host" && name != "port") {
      if (name == "h" || name == "help") return Exit{0, usage_text(program)};
      return failure(program, "flag provided but not defined: -" + name);
    }
    if (!has_value) {
      if (i == args.size()) return failure(program, "flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like, so "-port -5" reads -5 as the value
      // rather than as another option.
      value = args[i++];
    }
    if (auto err = set_flag(o, name, value); !err.empty()) return failure(program, err);
  }
  return o;
}
