// The client as the user sees it: started in a 120x40 tmux pane, against a peer that takes
// the connection and never answers, so the screen stays up while nothing is connected.
// No line is ever submitted here: until a command reader runs, that blocks by design.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/tmux_pane.hpp"
#include "support/ws_peer.hpp"

namespace {

using tmux::Pane;

// Here n counts copies, not bytes: a box-drawing character such as "─" takes three bytes in UTF-8,
// so it has to be passed as a string. An n of zero gives an empty string.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Looks for the text inside one row at a time, so text that wraps onto a second row is not found.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// GoogleTest builds a new fixture for each test, so each one gets its own listener. The pane is a
// local of the test body and is destroyed before the listener it connects to.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux::available()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_NE(peer.port(), 0);
  }
  std::unique_ptr<Pane> start(const std::string& term) {
    const std::string command = "env TERM=" + term +
                                " COLORTERM=truecolor " CLIENT2_BIN " -host 127.0.0.1 -port " +
                                std::to_string(peer.port());
    auto session = std::make_unique<Pane>(command);
    // EXPECT, since the ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(session->started());
    return session;
  }
  // Started and showing its first refresh.
  std::unique_ptr<Pane> start_screen() {
    auto session = start("tmux-256color");
    const bool up = Pane::wait_until(
        [&] { return contains(session->lines(), "Awaiting player info"); });
    EXPECT_TRUE(up) << "stderr: " << session->standard_error();
    return session;
  }
  // Takes connections into its backlog and never reads them.
  peer::Listener peer;
};

TEST_F(Client, FirstScreenShowsTheFivePaneLayout) {
  auto s = start_screen();
  const auto lines = s->lines();
  // Fatal on a mismatch, because the rows below are read by index without a bounds check.
  ASSERT_EQ(lines.size(), 40u);
  const std::string h = "─";
  for (int y = 0; y < 4; ++y) EXPECT_EQ(lines[static_cast<std::size_t>(y)], "") << "row " << y;
  // 1 + 30 + 1 + 56 + 1 is 89 columns. The rest of the row is blank and is missing from the
  // captured line.
  EXPECT_EQ(lines[4], "┌" + rep(h, 30) + "┬" + rep(h, 56) + "┐");
  EXPECT_EQ(lines[5], "│     Awaiting player info     │┌─┬─┬─┬─┐" + rep(" ", 47) + "│");
  EXPECT_EQ(lines[6], "│" + rep(" ", 30) + "││_│_│_│_│" + rep(" ", 47) + "│");
  EXPECT_EQ(lines[17], "│" + rep(" ", 30) + "├" + rep(h, 56) + "┤");
  // With the 30 columns and corner on the right, this border spans the full 120: 1 + 30 + 1 + 56 +
  // 1 + 30 + 1.
  EXPECT_EQ(lines[31], "├" + rep(h, 30) + "┴" + rep(h, 56) + "┴" + rep(h, 30) + "┐");
  EXPECT_EQ(lines[35], "├" + rep(h, 118) + "┤");
  EXPECT_EQ(lines[39], "└" + rep(h, 118) + "┘");
  EXPECT_TRUE(s->alternate_screen());
}

TEST_F(Client, TypedTextShowsInTheGreenInputLine) {
  auto s = start_screen();
  s->type_literal("0 query");
  const bool shown = Pane::wait_until(
      [&] { return s->lines().at(32) == "│0 query" + rep(" ", 111) + "│"; });
  EXPECT_TRUE(shown) << s->lines().at(32);
  // 48;2;r;g;b is the escape sequence for a true-colour background, here the green of the focused
  // line.
  EXPECT_NE(s->lines_styled().at(32).find("48;2;0;128;0"), std::string::npos);
  EXPECT_FALSE(s->exit_status().has_value());
}

TEST_F(Client, ClickingAPaneTakesTheFocusFromTheInputLine) {
  auto s = start_screen();
  auto line_is = [&](const std::string& colour) {
    return Pane::wait_until(
        [&] { return s->lines_styled().at(32).find(colour) != std::string::npos; });
  };
  s->click(40, 8);  // the board
  EXPECT_TRUE(line_is("48;2;0;100;0"));
  // Had the input line taken this key, the row would begin "│xy" and the last check would fail.
  s->type_literal("x");  // goes to the board, which ignores it
  s->click(10, 32);      // the input line
  EXPECT_TRUE(line_is("48;2;0;128;0"));
  s->type_literal("y");
  EXPECT_TRUE(Pane::wait_until([&] { return s->lines().at(32).rfind("│y ", 0) == 0; }))
      << s->lines().at(32);
}

TEST_F(Client, NarrowTerminalKeepsOnlyInputAndMessages) {
  auto s = start_screen();
  s->resize(99, 40);
  const std::string h = "─";
  // Waiting for the new border first means the absence check below reads the narrow layout, not
  // the screen from before the resize.
  EXPECT_TRUE(Pane::wait_until([&] { return s->lines().at(31) == "┌" + rep(h, 97) + "┐"; }))
      << s->lines().at(31);
  EXPECT_FALSE(contains(s->lines(), "Awaiting player info"));
  s->resize(100, 40);
  EXPECT_TRUE(
      Pane::wait_until([&] { return contains(s->lines(), "Awaiting player info"); }));
  // At 100 columns the middle pane gives up the 20 that are gone, 56 - 20 = 36, while the left one
  // keeps its 30.
  EXPECT_EQ(s->lines().at(4), "┌" + rep(h, 30) + "┬" + rep(h, 36) + "┐");
}

TEST_F(Client, CtrlCEndsWithStatusZeroAndLeavesTheAlternateScreen) {
  auto s = start_screen();
  s->type_literal("2 x");
  s->press("C-c");
  // Fatal on a timeout, because the next line dereferences the optional.
  ASSERT_TRUE(Pane::wait_until([&] { return s->exit_status().has_value(); }));
  EXPECT_EQ(*s->exit_status(), 0);
  EXPECT_FALSE(s->alternate_screen());
  EXPECT_FALSE(contains(s->lines(), "Awaiting player info"));
}

TEST_F(Client, UnknownTerminalTypeEndsWithStatusTwoBeforeDrawing) {
  // Not start_screen, which would wait for a first refresh that this run does not reach.
  auto s = start("bogus");
  ASSERT_TRUE(Pane::wait_until([&] { return s->exit_status().has_value(); }));
  EXPECT_EQ(*s->exit_status(), 2);
  const std::string err = s->standard_error();
  EXPECT_NE(err.find("bogus"), std::string::npos) << err;
  // Only the terminal's complaint: the session driver was never started.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(contains(s->lines(), "─"));
  EXPECT_FALSE(s->alternate_screen());
}

}  // namespace
