// The judge of a stuck write, fed the kernel's counters as a live and a dead peer give them:
// a live peer that keeps its window closed answers each probe (the counters drop back to
// none) while the time since its last acknowledgement only grows; a dead one answers nothing.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/stall_watch.hpp"

namespace {

using namespace std::chrono_literals;
using Verdict = net::StallJudge::Verdict;

// One check a period after the one before: the counters, and whether a read waits behind the
// write with bytes unread.
struct Step {
  bool unanswered;
  std::chrono::milliseconds since_ack;
  int unread = 0;
  std::uint64_t reads = 0;
  bool read_behind_write = false;
  bool on_time = true;
};

// The verdict of each step, judged one period (200 ms) apart with a user timeout of 1 s.
std::vector<Verdict> judge_all(const std::vector<Step>& steps) {
  net::StallJudge judge(1s);
  std::vector<Verdict> verdicts;
  auto at = net::StallClock::time_point() + 1h;
  for (const auto& s : steps) {
    net::StallJudge::Check check;
    check.at = at;
    check.link.unanswered = s.unanswered;
    check.link.since_ack = s.since_ack;
    check.link.unread = s.unread;
    check.reads = s.reads;
    check.read_behind_write = s.read_behind_write;
    check.on_time = s.on_time;
    verdicts.push_back(judge.judge(check));
    at += 200ms;
  }
  return verdicts;
}

Verdict last(const std::vector<Step>& steps) { return judge_all(steps).back(); }

TEST(StallJudge, ALivePeerWithItsWindowClosedIsNeverGone) {
  // Probes answered, one now and then in flight at a check, the last acknowledgement ever older.
  std::vector<Step> steps;
  for (int i = 0; i < 100; ++i) steps.push_back({i % 7 == 3, 200ms * i + 5s});
  for (const auto v : judge_all(steps)) EXPECT_EQ(v, Verdict::none);
}

TEST(StallJudge, APeerThatStopsAnsweringIsGoneAfterTheUserTimeout) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Verdict verdict;
  };
  const Case cases[] = {
      {"a probe unanswered for the user timeout",
       {{false, 9s}, {true, 9s}, {true, 9s}, {true, 9s}, {true, 9s}, {true, 9s}, {true, 9s}},
       Verdict::peer_gone},
      {"... but for less", {{false, 9s}, {true, 9s}, {true, 9s}, {true, 9s}, {true, 9s}}, Verdict::none},
      {"answered once on the way",
       {{false, 9s}, {true, 9s}, {true, 9s}, {false, 9s}, {true, 9s}, {true, 9s}, {true, 9s}},
       Verdict::none},
      // Unanswered since before the watch began: the silence counts from the watch's start,
      // since the time of the last acknowledgement also grows behind a window whose probes
      // are answered.
      {"unanswered since before the watch", {{true, 9s}, {true, 9s}}, Verdict::none},
      {"... for the user timeout from its start",
       {{true, 9s}, {true, 9s}, {true, 9s}, {true, 9s}, {true, 9s}, {true, 9s}}, Verdict::peer_gone},
      {"an acknowledgement on the way",
       {{true, 9s}, {true, 9s}, {true, 9s}, {true, 100ms}, {true, 300ms}, {true, 500ms}},
       Verdict::none},
      {"one check only", {{true, 5s}}, Verdict::none},
  };
  for (const auto& c : cases) EXPECT_EQ(last(c.steps), c.verdict) << c.name;
}

TEST(StallJudge, AReadHeldBehindTheWriteIsToldFromOneThatGoesOn) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Verdict verdict;
  };
  const Case cases[] = {
      {"bytes unread at two checks, none taken", {{false, 0ms, 10, 4, true}, {false, 0ms, 10, 4, true}},
       Verdict::read_held},
      {"the read took some between", {{false, 0ms, 10, 4, true}, {false, 0ms, 10, 5, true}}, Verdict::none},
      {"nothing unread at the first", {{false, 0ms, 0, 4, true}, {false, 0ms, 10, 4, true}}, Verdict::none},
      {"no read under way", {{false, 0ms, 10, 4, false}, {false, 0ms, 10, 4, false}}, Verdict::none},
      // The loop did not run between (a blocking caller between its calls): the read had no
      // chance to take anything.
      {"a late check", {{false, 0ms, 10, 4, true}, {false, 0ms, 10, 4, true, false}}, Verdict::none},
  };
  for (const auto& c : cases) EXPECT_EQ(last(c.steps), c.verdict) << c.name;
}

TEST(StallJudge, TheWatchStartsWellInsideTheUserTimeout) {
  for (const auto timeout : {1000ms, 2000ms, 30'000ms}) {
    const auto times = net::stall_times(timeout);
    EXPECT_LE(times.stuck_after * 2, timeout) << timeout.count();
    EXPECT_LE(times.check_every * 5, timeout) << timeout.count();
  }
  EXPECT_EQ(net::stall_times(30s).stuck_after, 2s);
}

}  // namespace
