// A careless paste on the real client: 2 MB pasted into the input line, then Enter. The line
// keeps its first 4 KiB and says that it was cut; one message goes out, far below what a
// server reads (the trial server closes on more than 64 KiB, and the game is lost); the
// connection stays, and a command typed next goes through as ever.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/terminal_checks.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

using tmux::Pane;

class Received {
 public:
  void add(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

TEST(CarelessPaste, TwoMegabytesPastedGoOutAsOneLineOfAtMost4KiBAndTheSessionGoesOn) {
  if (!tmux::available()) GTEST_SKIP() << "no tmux";
  Received received;
  peer::PlayedServer server([&](peer::Server& s, const peer::PlayedServer& played) {
    while (!played.stopping())
      if (auto text = s.read_text(200ms)) received.add(std::move(*text));
  });
  Pane pane("env TERM=tmux-256color " CLIENT2_BIN " -host 127.0.0.1 -port " +
            std::to_string(server.port()));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(Pane::wait_until([&] { return pane.alternate_screen(); })) << pane.screen();
  ASSERT_TRUE(Pane::wait_until([&] { return server.up(); }));

  pane.paste("2 " + std::string(2 * 1024 * 1024, 'x'));
  ASSERT_TRUE(Pane::wait_until([&] {
    return pane.screen().find("The line was cut: it holds at most 4096 bytes.") != std::string::npos;
  })) << pane.screen();
  pane.press("Enter");
  pane.type_line("0 query");
  ASSERT_TRUE(Pane::wait_until([&] {
    const auto texts = received.texts();
    return !texts.empty() && texts.back().find(R"("command":"query")") != std::string::npos;
  })) << received.texts().size();

  const auto texts = received.texts();
  ASSERT_EQ(texts.size(), 2u);
  const std::string& line = texts[0];
  EXPECT_NE(line.find(R"("type":"a","cmd":")" + std::string(4094, 'x') + "\""), std::string::npos)
      << line.substr(0, 200);
  EXPECT_LT(line.size(), 4096u + 512u);
  // The field is empty again, its notice gone with the line.
  EXPECT_TRUE(Pane::wait_until([&] {
    return pane.screen().find("The line was cut") == std::string::npos;
  })) << pane.screen();
  pane.press("C-c");
  ASSERT_TRUE(Pane::wait_until([&] { return pane.exit_status().has_value(); }));
  EXPECT_EQ(*pane.exit_status(), 0) << pane.standard_error();
  EXPECT_EQ(pane.standard_error(), "");
}

}  // namespace
