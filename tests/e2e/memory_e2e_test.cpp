// The real client fed the worst messages that fit under the message cap: whatever one
// holds, it may raise the client's peak resident set (VmHWM) by at most 64 MiB, and the
// screen still answers keys afterwards. A real full state is about 4 KB; these are 1 MiB of
// the smallest items a record can have: empty cards in a hand or in an action's deck, and
// debug values wide or nested deep.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/terminal_checks.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;

namespace {

using tmux::Pane;

constexpr std::size_t kMessageSize = (1u << 20) - 64;  // just under the cap
constexpr long kBudgetKib = 64 * 1024;

// A "played" message whose game result is "{" + body + "}", with the body's list of items
// repeated to fill kMessageSize.
std::string played(const std::string& head, const std::string& item, const std::string& tail) {
  const std::string open = R"({"player_id":"11111111-1111-1111-1111-111111111111","match_id":)"
                           R"("5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d","result":"played","game_result":{)" +
                           head;
  const std::string close = tail + "}}";
  std::string out = open;
  const std::size_t room = kMessageSize - open.size() - close.size();
  for (bool first = true; out.size() + item.size() + 1 <= open.size() + room; first = false) {
    if (!first) out += ',';
    out += item;
  }
  out += close;
  return out;
}

std::string nested(int depth, const std::string& item) {
  const std::string head = R"("player_id":1,"result_type":"d","debug_result":)" + std::string(depth, '[');
  return played(head, item, std::string(depth, ']'));
}

struct Worst {
  const char* name;
  std::string message;
  int row;            // where its effect shows at 120x40
  std::string shows;  // on that row once it is handled
};

std::vector<Worst> worst() {
  return {
      {"HandOfEmptyCards",
       played(R"("player_id":1,"result_type":"s","state_result":{"player":{"hand":[)", "{}", "]}}"), 19,
       "│V0 │V0 │V0 │"},
      {"DeckOfEmptyCardsInTheMessagePane",
       played(R"("player_id":1,"result_type":"a","action_result":{"cards":[)", "{}", "]}"), 38, "V0 ]|"},
      {"WideDebugValue", nested(1, "0"), 36, "Result: debug response"},
      {"DeepDebugValue", nested(900, "[]"), 36, "Result: debug response"},
  };
}

void PrintTo(const Worst& w, std::ostream* os) { *os << w.name; }

// Takes the client's connection and sends its messages in order, each once `released` has
// passed its index.
peer::PlayedServer::Script sending(std::vector<std::string> messages,
                                   const std::atomic<std::size_t>& released) {
  return [messages = std::move(messages), &released](peer::Server& server,
                                                     const peer::PlayedServer& played) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      while (released <= i && !played.stopping()) std::this_thread::sleep_for(5ms);
      if (played.stopping() || !server.send_text(messages[i])) return;
    }
    while (!played.stopping() && server.read_frame(200ms)) {
    }
  };
}

// A process's peak resident set in KiB, from /proc; -1 when it cannot be read.
long peak_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

using WorstMessage = tmux::PaneTest<Worst>;

// The same message twice, each raising the peak by at most the budget: the second is decoded
// while the first is still the state on show, and must not find the memory of the first
// decode left behind. A short message after them shows that both were handled.
TEST_P(WorstMessage, RaisesThePeakResidentSetByAtMost64MiB) {
  const Worst& w = GetParam();
  ASSERT_LT(w.message.size(), std::size_t{1} << 20);
  const std::string marker = R"({"result":"Sentinal turn"})";
  std::atomic<std::size_t> released{0};  // lets the first n messages go
  peer::PlayedServer peer(sending({w.message, w.message, marker}, released));
  Pane s("env TERM=tmux-256color " CLIENT2_BIN " -host 127.0.0.1 -port " + std::to_string(peer.port()));
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(Pane::wait_until([&] { return s.lines().at(5).find("Awaiting player info") != std::string::npos; }))
      << s.standard_error();
  ASSERT_TRUE(Pane::wait_until([&] { return peer.up(); }));
  const int pid = s.pid().value_or(0);
  ASSERT_GT(pid, 0);
  const long before = peak_kib(pid);
  ASSERT_GT(before, 0);

  released = 1;
  ASSERT_TRUE(Pane::wait_until([&] { return s.lines().at(w.row).find(w.shows) != std::string::npos; }))
      << s.lines().at(w.row) << "\nstderr: " << s.standard_error();
  // A key after it: the screen answers, and its redraw lays out what was received.
  s.type_literal("k");
  EXPECT_TRUE(Pane::wait_until([&] { return s.lines().at(32).rfind("│k ", 0) == 0; })) << s.lines().at(32);

  const long first = peak_kib(pid);
  RecordProperty("peak_growth_kib", std::to_string(first - before));
  EXPECT_LE(first - before, kBudgetKib) << "peak resident set " << before << " KiB -> " << first << " KiB";

  released = 3;
  ASSERT_TRUE(Pane::wait_until([&] { return s.lines().at(36).find("Result: Sentinal may take their turn") != std::string::npos; }))
      << s.lines().at(36) << "\nstderr: " << s.standard_error();
  const long second = peak_kib(pid);
  RecordProperty("second_peak_growth_kib", std::to_string(second - first));
  EXPECT_LE(second - first, kBudgetKib) << "peak resident set " << first << " KiB -> " << second << " KiB";
  EXPECT_EQ(s.standard_error(), "");
}

INSTANTIATE_TEST_SUITE_P(UnderTheCap, WorstMessage, testing::ValuesIn(worst()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
