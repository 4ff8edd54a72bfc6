/*
 * Turns refused input into one-line log text and limits how much of it is written. A session asks
 * its RefusalBudget first, then builds the line with refusal_line, which escapes both command and
 * reason; the Hub passes the result through the LogBudget all connections share. Both budgets take
 * the time from the caller and count what they turn away, and reading such a count also clears it,
 * so each held-back line is reported once.
 */
#include "server/refusal_log.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace vesk::server {
namespace {

constexpr char kHex[] = "0123456789abcdef";

struct Range {
  char32_t first, last;
};

// Every non-ASCII code point that does not print as itself: the C1 controls and the general
// categories Cf (format), Zs (separators but U+0020), Zl, Zp, Co (private use) as of Unicode
// 15, and the noncharacters U+FDD0-FDEF (those ending in FFFE or FFFF are tested apart).
// Surrogates never reach here: they are not valid UTF-8.
constexpr std::array<Range, 27> kUnprintable{{
    {0x80, 0xa0},       {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},
    {0x6dd, 0x6dd},     {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},
    {0x1680, 0x1680},   {0x180e, 0x180e},   {0x2000, 0x200f},   {0x2028, 0x202f},
    {0x205f, 0x2064},   {0x2066, 0x206f},   {0x3000, 0x3000},   {0xe000, 0xf8ff},
    {0xfdd0, 0xfdef},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
    {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
    {0xe0001, 0xe0001}, {0xe0020, 0xe007f}, {0xf0000, 0x10ffff},
}};

// The binary search finds the first range starting after c, so only the one before it can hold c.
// This needs the table sorted and without overlaps. U+200B lands before 2028-202f; the previous
// range ends at 200f, so it is unprintable.
bool printable(char32_t c) {
  if ((c & 0xfffe) == 0xfffe) return false;  // a noncharacter in any plane
  auto after = std::upper_bound(kUnprintable.begin(), kUnprintable.end(), c,
                                [](char32_t value, const Range& r) { return value < r.first; });
  return after == kUnprintable.begin() || c > std::prev(after)->last;
}

// Relies on utf8_length having returned this length: nothing here checks bounds or continuation
// bytes. E2 82 AC gives 2, then 0x82, then 0x20ac.
char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[i + k])); };
  constexpr char32_t kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  char32_t c = byte(0) & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3f);
  return c;
}

void hex_escape(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// The length of the valid UTF-8 sequence at text[i], 0 when there is none. Overlong forms,
// surrogates and values above U+10FFFF are not valid.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i);
  // Leads 80 to c1 give 0: continuation bytes, and c0 and c1, which could only begin overlong
  // forms. ASCII gives 0 too, so escape_one handles it beforehand.
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  // The size test must come before the loop, which reads up to length - 1 bytes past i.
  if (lead > 0xf4 || length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  std::uint8_t second = byte(i + 1);
  if (lead == 0xe0 && second < 0xa0) return 0;  // overlong
  if (lead == 0xed && second >= 0xa0) return 0;  // surrogate
  if (lead == 0xf0 && second < 0x90) return 0;  // overlong
  if (lead == 0xf4 && second >= 0x90) return 0;  // above U+10FFFF
  return length;
}

// Appends the character at text[i] as shown in the log; returns the bytes it took.
std::size_t escape_one(std::string& out, std::string_view text, std::size_t i) {
  auto c = static_cast<std::uint8_t>(text[i]);
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c < 0x20 || c == 0x7f) {
    hex_escape(out, "\\x", c, 2);
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (std::size_t length = utf8_length(text, i); length == 0) {
    // Takes just the one byte, so a valid character right after a broken sequence is still shown:
    // E2 82 41 becomes \xe2\x82A.
    hex_escape(out, "\\x", c, 2);
  } else {
    char32_t code = decode(text, i, length);
    if (printable(code))
      out.append(text.substr(i, length));
    else if (code <= 0xffff)
      hex_escape(out, "\\u", static_cast<unsigned>(code), 4);
    else
      hex_escape(out, "\\U", static_cast<unsigned>(code), 8);
    return length;
  }
  return 1;
}

}  // namespace

std::string escape_for_log(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(text.size() < max_bytes ? text.size() : max_bytes);
  // i counts input bytes, not output, which escapes can make up to four times longer. A four-byte
  // character starting at byte 511 of a 512 limit is still shown whole.
  std::size_t i = 0;
  while (i < text.size() && i < max_bytes) i += escape_one(out, text, i);
  if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string refusal_line(Side side, std::string_view received, std::string_view reason) {
  std::string who = side == kNoSide ? "no player" : "player " + std::to_string(side);
  return "refused command from " + who + " (" + escape_for_log(reason) +
         "): " + escape_for_log(received);
}

std::string held_back_line(Side side, std::uint64_t count) {
  std::string who = side == kNoSide ? "no player" : "player " + std::to_string(side);
  return "refused " + std::to_string(count) + " more commands from " + who +
         ", not logged (at most " + std::to_string(kRefusalLinesPerSecond) +
         " lines a second for a connection)";
}

bool RefusalBudget::admit(Clock::time_point now, std::uint64_t& held_back) {
  held_back = 0;
  // The window opens at a refusal, not on a fixed tick. With 12 refusals inside a second, 10 are
  // admitted and 2 held; the next one after that second sets held_back to 2 and is itself
  // admitted.
  if (!started_ || now - window_start_ >= std::chrono::seconds(1)) {
    held_back = take_held_back();
    started_ = true;
    window_start_ = now;
    written_ = 0;
  }
  if (written_ < kRefusalLinesPerSecond) {
    ++written_;
    return true;
  }
  ++held_;
  return false;
}

// Leaves the window and written_ alone, so taking the count grants no further lines.
std::uint64_t RefusalBudget::take_held_back() { return std::exchange(held_, 0); }

std::string dropped_line(std::uint64_t count) {
  return "dropped " + std::to_string(count) + " log lines in the last second (at most " +
         std::to_string(kLogLinesPerSecond) + " lines a second for the whole server)";
}

bool LogBudget::admit(Clock::time_point now) {
  // Time before now earns nothing, so a long quiet spell never allows more than one burst. At 10
  // ms a line, 200 lines at one instant reach exactly 2 s and pass; the 201st would need 2.01 s
  // and is dropped, leaving full_at_ unmoved.
  Clock::time_point from = std::max(full_at_, now);
  if (from + kSpacing - now <= kSpacing * kLogBurst) {
    full_at_ = from + kSpacing;
    return true;
  }
  // Set by the first drop only, so later ones cannot postpone the report. Hub::log reads this time
  // right after a refusal to arm its timer.
  if (dropped_++ == 0) report_due_ = now + std::chrono::seconds(1);
  return false;
}

std::uint64_t LogBudget::take_dropped() {
  // Cleared together with the count: report_due_ is set exactly while dropped_ is above zero,
  // which is how Hub::log knows a report is already pending.
  report_due_.reset();
  return std::exchange(dropped_, 0);
}

}  // namespace vesk::server
