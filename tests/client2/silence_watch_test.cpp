// The silence watch in a real session against a scripted server, with short timings: a
// silent server gets one ping, then the message pane counts the silence up; anything that
// comes takes the notice away; a server that answers pings is never reported silent.
#include "client2/silence_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "peer_side.hpp"
#include "session_hub.hpp"
#include "wire_json.hpp"

using namespace std::chrono_literals;

namespace {

using sessiontest::Clock;

TEST(SilenceNotice, CountsWholeSeconds) {
  EXPECT_EQ(silence_notice(10s), "No answer from the server for 10 s");
  EXPECT_EQ(silence_notice(12s + 999ms), "No answer from the server for 12 s");
  EXPECT_EQ(silence_notice(125s), "No answer from the server for 125 s");
}

struct Arrival {
  int opcode;
  Clock::duration at;  // since just before the watch began
};

class Silence : public testing::Test {
 protected:
  // period 1h: no polls, so the server's reads see only what the watch sends.
  void start(SilenceTimings silence, std::chrono::nanoseconds period = 1h) {
    SessionTimings t;
    t.period = period;
    t.dial_deadline = 5s;
    t.silence = silence;
    hub.start_session(server.port(), t);
    // Before the accept: the watch starts once the dial is through, which the client may see
    // before the accept returns here, so a time taken after it could be late.
    began_ = Clock::now();
    ASSERT_TRUE(peer.accept());
  }
  // Every frame the client sends for d; pings answered with a pong of the same payload
  // when answer is set.
  std::vector<Arrival> frames_for(Clock::duration d, bool answer) {
    return hub.beside([&] {
      std::vector<Arrival> got;
      const auto until = Clock::now() + d;
      for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return got;
        const auto f = server.read_frame(left);
        if (!f) continue;
        got.push_back({f->opcode, Clock::now() - began_});
        if (answer && f->opcode == peer::kPing) server.send_frame(peer::kPong, f->payload);
      }
    });
  }
  static int pings(const std::vector<Arrival>& frames) {
    int n = 0;
    for (const auto& f : frames) n += f.opcode == peer::kPing;
    return n;
  }
  // The seconds a notice counts; -1 for any other text.
  static int seconds_of(const std::string& notice) {
    const std::string head = "No answer from the server for ";
    if (!notice.starts_with(head) || !notice.ends_with(" s")) return -1;
    return std::stoi(notice.substr(head.size()));
  }

  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make();
  peer::Server server;
  sessiontest::PeerSide peer{hub, server};
  Clock::time_point began_;
};

TEST_F(Silence, ASilentServerIsPingedOnceThenTheNoticeCountsUpUntilAFrameComes) {
  start({.ping_after = 200ms, .notice_after = 1s});
  const auto frames = frames_for(3500ms, false);
  ASSERT_EQ(pings(frames), 1) << "one ping for one stretch of silence";
  EXPECT_GE(frames.front().at, 200ms);
  EXPECT_LT(frames.front().at, 1s) << "the ping comes before the notice is due";
  ASSERT_GE(hub.notices.size(), 2u) << testing::PrintToString(hub.notices);
  int last = 0;
  for (const auto& n : hub.notices) {
    const int s = seconds_of(n);
    EXPECT_GT(s, last) << "counting up: " << n;
    last = s;
  }
  EXPECT_TRUE(hub.shown.empty());

  // A message: it is shown, and the notice goes.
  const std::size_t before = hub.notices.size();
  ASSERT_TRUE(peer.send_text(wire::result_json("Sentinal turn")));
  ASSERT_TRUE(hub.run_until([&] { return hub.notices.size() > before; }));
  EXPECT_EQ(hub.notices[before], "");
  EXPECT_EQ(hub.shown, std::vector<std::string>{"Sentinal may take their turn"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(Silence, AServerThatAnswersPingsIsNeverReportedSilent) {
  start({.ping_after = 100ms, .notice_after = 500ms});
  const auto frames = frames_for(2s, true);
  // Each pong is an arrival, so the next ping waits for another stretch of silence.
  EXPECT_GE(pings(frames), 3);
  EXPECT_EQ(pings(frames), static_cast<int>(frames.size())) << "only pings";
  EXPECT_EQ(hub.notices, std::vector<std::string>{});
  EXPECT_TRUE(hub.shown.empty());
}

// While the driver polls, the watch looks at the poll ticks when it can (the loop is awake
// then anyway), but a ping still goes out when the silence reaches the ping delay: neither at
// the tick before it nor at the one after.
TEST_F(Silence, WhilePollsGoOnTheSilenceIsTimedFromTheLastAnswerNotByTheTicks) {
  start({.ping_after = 600ms, .notice_after = 1h}, 500ms);
  ASSERT_TRUE(peer.send_text(wire::result_json("found", wire::kMatch)));
  ASSERT_TRUE(hub.wait_shown("vesk_lib found"));
  struct Seen {
    int answered = 0;
    Clock::time_point last_answer;
    std::vector<Clock::time_point> pings;
  };
  const Seen seen = hub.beside([&] {
    Seen got;
    const auto answer_until = Clock::now() + 1600ms;
    const auto until = answer_until + 1500ms;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return got;
      const auto f = server.read_frame(left);
      if (!f) continue;
      if (f->opcode == peer::kPing) got.pings.push_back(Clock::now());
      if (f->opcode != peer::kText || Clock::now() >= answer_until) continue;
      // An idle match's answer to the poll, which changes nothing on the screen.
      got.last_answer = Clock::now();
      if (server.send_text(wire::result_json(""))) ++got.answered;
    }
  });
  ASSERT_GE(seen.answered, 2);
  ASSERT_EQ(seen.pings.size(), 1u) << "one ping for one stretch of silence";
  const auto after = seen.pings.front() - seen.last_answer;
  EXPECT_GE(after, 600ms);
  EXPECT_LT(after, 900ms) << "not held for the tick after the ping was due";
  EXPECT_EQ(hub.notices, std::vector<std::string>{});
}

TEST_F(Silence, AServerThatTalksIsNotPinged) {
  start({.ping_after = 300ms, .notice_after = 1s});
  // An idle match's answer, every 50 ms: it changes nothing on the screen.
  const std::string idle = wire::result_json("");
  const int sent = hub.beside([&] {
    int n = 0;
    const auto until = Clock::now() + 1500ms;
    while (Clock::now() < until && server.send_text(idle)) {
      ++n;
      if (const auto f = server.read_frame(50ms)) ADD_FAILURE() << "frame " << f->opcode;
    }
    return n;
  });
  EXPECT_GE(sent, 5);
  EXPECT_EQ(hub.notices, std::vector<std::string>{});
}

}  // namespace
