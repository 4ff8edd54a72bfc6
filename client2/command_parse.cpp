#include "client2/command_parse.hpp"

#include <limits>

#include "vesk_lib/utf8.hpp"

namespace {

// Unicode's White_Space characters.
bool is_space(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029: case 0x202f:
    case 0x205f: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200a;
  }
}

// A decimal integer with an optional sign and leading zeros, nothing else, within 64 bits.
std::optional<std::int64_t> parse_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;  // the magnitude of the minimum
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (!negative && n == limit) return std::nullopt;
  return static_cast<std::int64_t>(negative ? ~n + 1 : n);
}

}  // namespace

std::string trimFirstRune(std::string_view s) {
  if (s.empty()) return {};
  return std::string(s.substr(vesk::utf8::decode(s).width));
}

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = 0;  // just past the last character that is not white space
  bool leading = true;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = vesk::utf8::decode(s.substr(i));
    const bool space = d.rune != vesk::utf8::kInvalid && is_space(d.rune);
    if (leading && space) begin = i + d.width;
    if (!space) {
      leading = false;
      end = i + d.width;
    }
    i += d.width;
  }
  return end > begin ? s.substr(begin, end - begin) : std::string_view();
}

std::optional<vesk::SessionCommand> parse_command(std::string_view input, const vesk::Uuid& uid,
                                                  const vesk::Uuid& match_id, std::int64_t pid) {
  const auto t = parse_decimal(input.substr(0, input.find(' ')));
  if (!t) return std::nullopt;
  // Only the first character goes, however long the number: "10 x" leaves "0 x".
  const std::string rest = trimFirstRune(input);
  const std::string cmd(trim_space(rest));
  if (*t == 0 && cmd != "join" && cmd != "leave" && cmd != "query") return std::nullopt;
  if (*t < 0 || *t > 2) return std::nullopt;
  // Built where it is returned: GCC 14 takes the move of a command without a game command
  // into the optional for a read of that game command's fields.
  std::optional<vesk::SessionCommand> out(std::in_place);
  vesk::SessionCommand& c = *out;
  c.ID = uid;
  if (*t == 0) {
    c.Command = cmd;
    if (cmd != "query") c.MatchID = match_id;
  } else {
    c.MatchID = match_id;
    c.Command = "play";
    c.GameCommand = vesk::Command{pid, *t == 1 ? "s" : "a", cmd};
  }
  return out;
}

