// An exception that nothing catches, on whichever thread, still leaves the terminal as it was
// before the program took it over, and the process does not pass for a clean exit.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "pane.hpp"

namespace {

struct Throw {
  const char* name;
  const char* mode;  // the program's argument
  const char* what;  // the exception's text, which the terminate handler reports
  bool press_key;    // the handler throws only when a key arrives
};

void PrintTo(const Throw& t, std::ostream* os) { *os << t.name; }

class UncaughtException : public testing::TestWithParam<Throw> {
 protected:
  void SetUp() override {
    if (!exit_paths::tmux_available()) GTEST_SKIP() << "no tmux";
  }
};

TEST_P(UncaughtException, LeavesTheTerminalAsItWas) {
  const Throw& t = GetParam();
  exit_paths::Pane pane(std::string(THROWER_BIN) + " " + t.mode);
  ASSERT_TRUE(pane.started());
  if (t.press_key) {
    ASSERT_TRUE(exit_paths::Pane::wait_until([&] { return pane.format("#{alternate_on}") == "1"; }))
        << pane.standard_error();
    pane.press("x");
  }
  ASSERT_TRUE(exit_paths::Pane::wait_until([&] { return pane.exit_status().has_value(); }))
      << pane.screen();

  EXPECT_EQ(*pane.exit_status(), 128 + SIGABRT) << pane.standard_error();
  EXPECT_NE(pane.standard_error().find(t.what), std::string::npos) << pane.standard_error();
  EXPECT_FALSE(pane.stty_before().empty());
  EXPECT_EQ(pane.stty_after(), pane.stty_before());
  EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag}"), "0 1");
  EXPECT_EQ(pane.format("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}#{mouse_sgr_flag}"), "0000");
  const std::string pasted = pane.paste_after_exit("pasted");
  EXPECT_NE(pasted.find("p   a   s   t   e   d"), std::string::npos) << pasted;
  EXPECT_EQ(pasted.find("033"), std::string::npos) << "bracketed paste left on:\n" << pasted;
}

INSTANTIATE_TEST_SUITE_P(Toolkit, UncaughtException,
                         testing::Values(Throw{"InATask", "task", "thrown by a task", false},
                                         Throw{"InTheKeyHandler", "handler", "thrown by the key handler", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
