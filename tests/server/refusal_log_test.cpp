/*
 * Checks the text logged for a refused command, from the escaping of single characters up to the
 * whole line. escape_for_log is tested first on its own, for control characters, broken UTF-8 and
 * the length limit. refusal_line is then tested with a side, a command and a reason put together.
 */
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

// Expected texts are mostly raw strings, where \n is a backslash and a letter. The NUL row passes
// its length, 4, since the literal would otherwise end at the NUL. The C1 literal is split because
// \x9b would take the following b as another hex digit.
const EscapeCase kEscapes[] = {
    {"plain text stays", R"({"cmd":"attack 0"})", R"({"cmd":"attack 0"})"},
    {"line ends and tabs", "a\nb\r\tc", R"(a\nb\r\tc)"},
    {"a terminal escape cannot reach the terminal", "\x1b[2J\x07", R"(\x1b[2J\x07)"},
    {"NUL and DEL", std::string("a\0b\x7f", 4), R"(a\x00b\x7f)"},
    {"JSON's own escapes stay as they are", R"({"cmd":"\u001b \"x\""})", R"({"cmd":"\u001b \"x\""})"},
    {"non-ASCII text stays", "Sentinal é ✓ 🂡", "Sentinal é ✓ 🂡"},
    {"a C1 control in UTF-8 is escaped", "a\xc2\x9b" "b\xc2\xa0", "a\\u009bb\xc2\xa0"},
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

}  // namespace
}  // namespace vesk::server
