// An exception that nothing catches, on whichever thread, still leaves the terminal as it was
// before the program took it over, and the process does not pass for a clean exit.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "support/terminal_checks.hpp"

namespace {

struct Throw {
  const char* name;
  const char* mode;  // the program's argument
  const char* what;  // the exception's text, which the terminate handler reports
  bool press_key;    // the handler throws only when a key arrives
};

void PrintTo(const Throw& t, std::ostream* os) { *os << t.name; }

using UncaughtException = tmux::PaneTest<Throw>;

TEST_P(UncaughtException, LeavesTheTerminalAsItWas) {
  const Throw& t = GetParam();
  tmux::Pane pane(std::string(THROWER_BIN) + " " + t.mode);
  ASSERT_TRUE(pane.started());
  if (t.press_key) {
    ASSERT_TRUE(tmux::Pane::wait_until([&] { return pane.format("#{alternate_on}") == "1"; }))
        << pane.standard_error();
    pane.press("x");
  }
  ASSERT_TRUE(tmux::Pane::wait_until([&] { return pane.exit_status().has_value(); }))
      << pane.screen();

  EXPECT_EQ(*pane.exit_status(), 128 + SIGABRT) << pane.standard_error();
  EXPECT_NE(pane.standard_error().find(t.what), std::string::npos) << pane.standard_error();
  tmux::expect_terminal_as_before(pane);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, UncaughtException,
                         testing::Values(Throw{"InATask", "task", "thrown by a task", false},
                                         Throw{"InTheKeyHandler", "handler", "thrown by the key handler", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
