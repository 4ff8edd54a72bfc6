#include <string>

#include <gtest/gtest.h>

#include "server/refusal_log.hpp"

namespace vesk::server {
namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  std::string shown;
};

const EscapeCase kEscapes[] = {
    {"plain text stays", R"({"cmd":"attack 0"})", R"({"cmd":"attack 0"})"},
    {"line ends and tabs", "a\nb\r\tc", R"(a\nb\r\tc)"},
    {"a terminal escape cannot reach the terminal", "\x1b[2J\x07", R"(\x1b[2J\x07)"},
    {"NUL and DEL", std::string("a\0b\x7f", 4), R"(a\x00b\x7f)"},
    {"JSON's own escapes stay as they are", R"({"cmd":"\u001b \"x\""})", R"({"cmd":"\u001b \"x\""})"},
    {"non-ASCII text stays", "Sentinal é ✓ 🂡", "Sentinal é ✓ 🂡"},
    {"a C1 control in UTF-8 is escaped", "a\xc2\x9b" "b", "a\\u009bb"},
    // Characters that print nothing, or change how the rest reads, are shown by number.
    {"bidi overrides and isolates", "\xe2\x80\xae" "evil" "\xe2\x80\xac" "\xe2\x81\xa6",
     R"(\u202eevil\u202c\u2066)"},
    {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", R"(a\u2028b\u2029)"},
    {"zero-width characters and the byte-order mark", "\xe2\x80\x8b" "a\xe2\x80\x8d" "\xef\xbb\xbf",
     R"(\u200ba\u200d\ufeff)"},
    {"spaces other than the blank", "a\xc2\xa0" "b\xe3\x80\x80" "c d", R"(a\u00a0b\u3000c d)"},
    {"soft hyphen and Arabic letter mark", "\xc2\xad\xd8\x9c", R"(\u00ad\u061c)"},
    {"tags, private use and noncharacters beyond the first plane",
     "\xf3\xa0\x80\x81\xf3\xb0\x80\x80\xf0\x9f\xbf\xbf\xef\xb7\x90",
     R"(\U000e0001\U000f0000\U0001ffff\ufdd0)"},
    {"printable neighbours stay", "\xe2\x80\x90\xe2\x81\xb0\xef\xbc\xa1\xf0\x9f\x82\xa1",
     "\xe2\x80\x90\xe2\x81\xb0\xef\xbc\xa1\xf0\x9f\x82\xa1"},
    {"bytes outside UTF-8 are escaped one by one", "\xff\xc3(\xe2\x82", R"(\xff\xc3(\xe2\x82)"},
    {"overlong forms and surrogates are not UTF-8", "\xc0\xaf\xed\xa0\x80",
     R"(\xc0\xaf\xed\xa0\x80)"},
};

TEST(RefusalLog, CommandsAreShownWithControlsEscaped) {
  for (const auto& c : kEscapes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_for_log(c.text), c.shown);
  }
}

TEST(RefusalLog, ALongCommandIsCutOnACharacterAndItsLengthSaid) {
  // The limit counts bytes of input, not of output: six bytes against 4 are cut and get the full
  // length added, while exactly four pass without a suffix.
  EXPECT_EQ(escape_for_log("abcdef", 4), "abcd... (6 bytes)");
  EXPECT_EQ(escape_for_log("abcd", 4), "abcd");
  // The cut never splits a character; the one it falls in is shown whole.
  EXPECT_EQ(escape_for_log("ab\xc3\xa9z", 3), "ab\xc3\xa9... (5 bytes)");
  EXPECT_EQ(escape_for_log(std::string(70'000, 'x')).size(),
            kLoggedCommandMax + std::string("... (70000 bytes)").size());
}

struct LineCase {
  Side side;
  const char* received;
  const char* reason;
  const char* line;
};

// The reason is escaped as well as the command, as the last row shows, so neither can break the
// line or send controls to a terminal.
const LineCase kLines[] = {
    {kScourge, "{\"cmd\":\"attack 0\"}\n", "card is sick",
     R"(refused command from player 2 (card is sick): {"cmd":"attack 0"}\n)"},
    {kSentinal, "x", "slot taken", "refused command from player 1 (slot taken): x"},
    {kNoSide, "not json", "unreadable message: syntax error",
     "refused command from no player (unreadable message: syntax error): not json"},
    {kNoSide, "", "unreadable message: \x1b]0;",
     R"(refused command from no player (unreadable message: \x1b]0;): )"},
};

TEST(RefusalLog, TheLineNamesThePlayerTheReasonAndTheCommand) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(refusal_line(c.side, c.received, c.reason), c.line);
  }
}

TEST(RefusalLog, AConnectionGetsTenLinesASecondAndOneLineForTheRest) {
  using namespace std::chrono_literals;
  RefusalBudget budget;
  RefusalBudget::Clock::time_point t0{};
  std::uint64_t held = 99;
  int admitted = 0;
  for (int i = 0; i < 25; ++i) {
    if (budget.admit(t0 + i * 10ms, held)) ++admitted;
    EXPECT_EQ(held, 0u);
  }
  EXPECT_EQ(admitted, 10);
  // The next second's first refusal is told what the last one held back, and is written.
  EXPECT_TRUE(budget.admit(t0 + 1000ms, held));
  EXPECT_EQ(held, 15u);
  for (int i = 0; i < 12; ++i) budget.admit(t0 + 1500ms, held);
  EXPECT_EQ(budget.take_held_back(), 3u);  // the connection's end
  EXPECT_EQ(budget.take_held_back(), 0u);
  EXPECT_EQ(held_back_line(kScourge, 15),
            "refused 15 more commands from player 2, not logged (at most 10 lines a second for a connection)");
}

// How many of the lines offered at each moment the server's budget lets through, and the
// count it has to say afterwards.
TEST(LogBudget, ABurstThenAHundredLinesASecondAndTheRestCounted) {
  using namespace std::chrono_literals;
  struct Offer {
    std::chrono::milliseconds at;
    int lines;
    int admitted;
  };
  const Offer offers[] = {
      {0ms, 250, 200},    // the burst, then nothing
      {500ms, 100, 50},   // half a second has made room for fifty
      {1000ms, 10, 10},   // the next half second fifty more, of which ten are taken
      {1400ms, 100, 80},  // the forty left and forty more
      {5000ms, 300, 200},  // a quiet while fills the burst again, no more
  };
  LogBudget budget;
  LogBudget::Clock::time_point t0{std::chrono::hours(1)};
  EXPECT_FALSE(budget.report_due());
  std::uint64_t dropped = 0;
  for (const auto& o : offers) {
    SCOPED_TRACE(o.at.count());
    int admitted = 0;
    for (int i = 0; i < o.lines; ++i) admitted += budget.admit(t0 + o.at);
    EXPECT_EQ(admitted, o.admitted);
    dropped += static_cast<std::uint64_t>(o.lines - admitted);
    if (o.at == 0ms) {
      // Said a second after the first line dropped, whatever comes meanwhile.
      ASSERT_TRUE(budget.report_due());
      EXPECT_EQ(*budget.report_due(), t0 + 1s);
    }
    if (o.at == 1000ms) {
      EXPECT_EQ(budget.take_dropped(), dropped);
      dropped = 0;
      EXPECT_FALSE(budget.report_due());
    }
  }
  EXPECT_EQ(budget.take_dropped(), dropped);
  EXPECT_EQ(budget.take_dropped(), 0u);
  EXPECT_EQ(dropped_line(7),
            "dropped 7 log lines in the last second (at most 100 lines a second for the whole server)");
}

}  // namespace
}  // namespace vesk::server
