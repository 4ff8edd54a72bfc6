// The signal watcher: actions run on its thread, not in the handler, and a later watch
// replaces the action.
#include "tui/signals.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <thread>

namespace {

TEST(Signals, EachDeliveryRunsItsActionOnTheWatcherThread) {
  struct Case {
    int signo;
    int action;  // which of the two actions installed for it last
  };
  for (Case c : {Case{SIGUSR1, 0}, Case{SIGUSR2, 0}, Case{SIGUSR1, 1}}) {
    // Shared with the action, which may still be leaving set_value when get() returns.
    auto ran = std::make_shared<std::promise<std::pair<int, std::thread::id>>>();
    auto seen = ran->get_future();
    for (int k = 0; k <= c.action; ++k) {
      tui::watch_signal(c.signo, [ran, k] { ran->set_value({k, std::this_thread::get_id()}); });
    }
    ASSERT_EQ(std::raise(c.signo), 0);
    const auto [action, thread] = seen.get();  // only the latest action may run
    EXPECT_EQ(action, c.action) << c.signo;
    EXPECT_NE(thread, std::this_thread::get_id()) << c.signo;
    // Nothing of this case's may run after it ends.
    tui::watch_signal(c.signo, [] {});
  }
}

}  // namespace
