#include "client2/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Non-blocking, so that drain() stops at an empty pipe: the write end stays open in this
    // process, and a blocking read would wait for ever.
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    applog::set_fd(fds_[1]);
    hooked_ = 0;
    // The unary plus turns the lambda into a plain function pointer; it captures nothing, which is
    // why the counter is static.
    applog::set_after_write(+[] { ++hooked_; });
  }
  void TearDown() override {
    // Standard error goes back in before the pipe closes, so no later line goes to a closed or
    // reused descriptor.
    applog::set_fd(2);
    applog::set_after_write(nullptr);
    close(fds_[0]);
    close(fds_[1]);
  }
  // Everything that reached the pipe so far.
  std::string drain() {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) all.append(buf, n);
    return all;
  }

  int fds_[2] = {-1, -1};
  static inline int hooked_ = 0;
};

TEST_F(LogTest, LinePrefixIsZeroPaddedLocalDateAndTime) {
  EXPECT_EQ(applog::line("hello", 1233633906), "2009/02/03 04:05:06 hello\n");
  EXPECT_EQ(applog::line("", 1797775149), "2026/12/20 13:59:09 \n");
  // EST5 is five hours behind UTC, so 04:05:06 on the 3rd becomes 23:05:06 on the 2nd; tzset()
  // makes the C library take up the new zone.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(applog::line("x", 1233633906), "2009/02/02 23:05:06 x\n");
}

struct EscapeCase {
  std::string in;
  std::string out;
};

class LogEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(LogEscape, NoTerminalSequenceGetsThrough) {
  EXPECT_EQ(applog::escape(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogEscape,
    testing::Values(EscapeCase{"plain text: 1 (2) \"q\" \\ / ~", "plain text: 1 (2) \"q\" \\ / ~"},
                    EscapeCase{"a\nb\r\tc", "a\\nb\\r\\tc"},
                    EscapeCase{"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\a"},
                    EscapeCase{std::string("nul\0end", 7), "nul\\x00end"},
                    EscapeCase{"\x7f", "\\x7f"},
                    // C1 controls, as UTF-8 and as lone bytes (an 8-bit terminal's CSI)
                    EscapeCase{"\xc2\x9b" "31m", "\\u009b31m"},
                    EscapeCase{"\x9b" "31m", "\\x9b31m"},
                    EscapeCase{"\xff\xfe", "\\xff\\xfe"},
                    EscapeCase{"caf\xc3\xa9 \xe2\x9c\x93 \xc2\xa0", "caf\xc3\xa9 \xe2\x9c\x93 \xc2\xa0"},
                    // Text that would read other than it is: a bidirectional override and its
                    // end, isolates and marks, zero-width characters, the byte-order mark,
                    // line and paragraph separators, a soft hyphen, a tag character.
                    EscapeCase{"A\u202e" "EVIL\u202c" "B", "A\\u202eEVIL\\u202cB"},
                    EscapeCase{"\u2066x\u2069\u200e\u200f\u061c", "\\u2066x\\u2069\\u200e\\u200f\\u061c"},
                    EscapeCase{"zero\u200bwidth\u200d\u2060", "zero\\u200bwidth\\u200d\\u2060"},
                    EscapeCase{"\ufeffbom", "\\ufeffbom"},
                    EscapeCase{"line\u2028para\u2029", "line\\u2028para\\u2029"},
                    EscapeCase{"soft\u00adhyphen", "soft\\u00adhyphen"},
                    EscapeCase{"tag\U000e0041", "tag\\U000e0041"},
                    // Their neighbours print: a letter, an arrow, an ideographic space.
                    EscapeCase{"\u2027\u2030\u3000\u05d0", "\u2027\u2030\u3000\u05d0"}));

TEST_F(LogTest, EachLineIsOneWriteFollowedByTheScreenHook) {
  applog::print("first");
  EXPECT_EQ(hooked_, 1);
  char buf[4096];
  const ssize_t n = read(fds_[0], buf, sizeof buf);
  ASSERT_GT(n, 20);
  const std::string got(buf, n);
  EXPECT_EQ(got.substr(19), " first\n");
  EXPECT_EQ(got[4], '/');
  EXPECT_EQ(got[7], '/');
  EXPECT_EQ(got[10], ' ');
  EXPECT_EQ(got[13], ':');
  EXPECT_EQ(got[16], ':');
}

TEST_F(LogTest, MessageAndErrorAreJoinedByOneBlankAndEscaped) {
  applog::printe("Error in receive:", "websocket: close 1000 (normal): \x1b[31mred");
  const std::string got = drain();
  ASSERT_GT(got.size(), 20u);
  EXPECT_EQ(got.substr(20), "Error in receive: websocket: close 1000 (normal): \\x1b[31mred\n");
}

}  // namespace

namespace {

// What print returns is the line as written, without its date and time: the message pane
// shows it as the reason a session ended, so it must be the escaped text, never the raw
// bytes from the network.
TEST_F(LogTest, PrintReturnsTheMessageAsWritten) {
  const std::string messages[] = {"plain", "close 4000: \x1b[2Jgone", "bad \xff byte\n", "\xc2\x9b"};
  for (const std::string& m : messages) {
    const std::string shown = applog::print(m);
    const std::string line = drain();
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line.substr(20), shown + "\n") << m;
    EXPECT_EQ(shown, applog::escape(m));
  }
  EXPECT_EQ(applog::printe("Error in receive:", "x\ty"), "Error in receive: x\\ty");
}

}  // namespace
