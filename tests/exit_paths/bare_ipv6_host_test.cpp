// The real client given a bare IPv6 address for -host ("::1", as the server takes it): it is
// used as if bracketed, in the URL and the opening request, where it used to be refused as
// an invalid host.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "support/terminal_checks.hpp"
#include "support/ws_peer.hpp"

namespace {

using tmux::Pane;

TEST(BareIpv6Host, IsDialledAsIfBracketed) {
  if (!tmux::available()) GTEST_SKIP() << "no tmux";
  std::mutex mutex;
  std::string request;
  std::atomic<bool> upgraded{false};
  peer::RawServer server(
      [&](int fd) {
        std::string got = peer::accept_upgrade(fd);
        {
          std::lock_guard lock(mutex);
          request = std::move(got);
        }
        upgraded = true;
        peer::drain(fd);
      },
      "::1");
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
  Pane pane(std::string(CLIENT2_BIN) + " -host ::1 -port " + std::to_string(server.port()));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(Pane::wait_until([&] { return upgraded.load() || pane.exit_status().has_value(); }))
      << pane.standard_error();
  ASSERT_TRUE(upgraded) << pane.standard_error();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(peer::header_value(request, "Host"), "[::1]:" + std::to_string(server.port()));
  }
  pane.press("C-c");
  ASSERT_TRUE(Pane::wait_until([&] { return pane.exit_status().has_value(); }));
  EXPECT_EQ(*pane.exit_status(), 0) << pane.standard_error();
  tmux::expect_terminal_as_before(pane);
}

}  // namespace
