// What "the terminal is left as it was" means for a pane whose program has ended: the same
// settings, the main screen, a visible cursor, no mouse reporting and no bracketed paste.
// For test binaries that link GoogleTest; the fixture skips where tmux is not installed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/tmux_pane.hpp"

namespace tmux {

// A table of cases each run in a pane; skipped where tmux is not installed.
template <class Case>
class PaneTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!available()) GTEST_SKIP() << "no tmux";
  }
};

// The settings, the main screen, the cursor and mouse reporting as before.
inline void expect_screen_as_before(const Pane& pane) {
  EXPECT_FALSE(pane.stty_before().empty());
  EXPECT_EQ(pane.stty_after(), pane.stty_before());
  EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag}"), "0 1");
  EXPECT_EQ(pane.format("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}#{mouse_sgr_flag}"), "0000");
}

// All of that, and bracketed paste off.
inline void expect_terminal_as_before(const Pane& pane) {
  expect_screen_as_before(pane);
  const std::string pasted = pane.paste_after_exit("pasted");
  EXPECT_NE(pasted.find("p   a   s   t   e   d"), std::string::npos) << pasted;
  EXPECT_EQ(pasted.find("033"), std::string::npos) << "bracketed paste left on:\n" << pasted;
}

}  // namespace tmux
