/*
 * Checks the path of a server message in three stages: interpret() turns a decoded result into a
 * Reaction, apply() carries the Reaction out on the UI container and the session values, and
 * receiveHandler() reads messages in a loop until one ends the session or a read fails. The first
 * stage is checked by value alone. In the other two a send waits for its receiver, so where
 * something is sent the code under test runs on a second thread while the test takes it; a send
 * left untaken would hang the test in join(). The receive tests also catch the log in a pipe.
 */
#include "client2/response_interpreter.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "client2/log.hpp"
#include "filled_uuid.hpp"

using namespace std::chrono_literals;

namespace {

// Both ids are filled in whatever the word, so a Reaction without a match id shows that the word
// decided it, not a missing id. The two differ, so mixing them up would show.
vesk::SessionCommandResult result_of(std::string word) {
  vesk::SessionCommandResult r;
  r.ID = make_uuid(0x33);
  r.MatchID = make_uuid(0x44);
  r.Result = std::move(word);
  return r;
}

struct TextCase {
  std::string result;
  std::optional<std::string> shown;
  std::optional<std::int64_t> pid = std::nullopt;
  bool sets_match = false;
  bool get_update = false;
  bool left = false;
};

// GoogleTest finds this by argument-dependent lookup and prints a row as its word instead of raw
// bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.result << '"'; }

class ResultTexts : public testing::TestWithParam<TextCase> {};

TEST_P(ResultTexts, AskForTheirAction) {
  const TextCase& c = GetParam();
  const Reaction r = interpret(result_of(c.result));
  EXPECT_EQ(r.show, c.shown);
  EXPECT_EQ(r.pid, c.pid);
  EXPECT_EQ(r.match_id, c.sets_match ? std::optional(make_uuid(0x44)) : std::nullopt);
  EXPECT_EQ(r.get_update, c.get_update);
  EXPECT_EQ(r.left, c.left);
  EXPECT_FALSE(r.replace_state);
}

const std::string kUnknown = "Received a server response we don't know how to handle";

// Words are matched exactly: a different case or a stray blank, as in Left or "left ", falls
// through to the unknown text. The empty result is not unknown; it shows nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ResultTexts,
    testing::Values(
        TextCase{"", std::nullopt},
        TextCase{"left", "vesk_lib left", std::nullopt, false, false, true},
        TextCase{"found", "vesk_lib found", std::nullopt, true},
        TextCase{"update", std::nullopt, std::nullopt, false, true},
        TextCase{"joined p1", "joined as sentinal", 1},
        TextCase{"joined p2", "joined as scourge", 2},
        TextCase{"Sentinal turn", "Sentinal may take their turn"},
        TextCase{"Scourge turn", "Scourge may take their turn"},
        TextCase{"Sentinal wins", "Sentinal wins!"},
        TextCase{"Scourge wins", "Scourge wins!"},
        TextCase{"Sentinal joined", "Sentinal has joined the vesk_lib"},
        TextCase{"Scourge joined", "Scourge has joined the vesk_lib"},
        TextCase{"Sentinal player has left", "Sentinal has left the vesk_lib"},
        TextCase{"Scourge player has left", "Scourge has left the vesk_lib"},
        TextCase{"Sentinal player is ready", "Sentinal is ready"},
        TextCase{"Scourge player is ready", "scourge is ready"},
        TextCase{"generic error", "generic error"},
        TextCase{"Left", kUnknown},
        TextCase{"left ", kUnknown},
        TextCase{" found", kUnknown},
        TextCase{"Update", kUnknown},
        TextCase{"joined p3", kUnknown},
        TextCase{"joined", kUnknown},
        TextCase{"sentinal turn", kUnknown},
        TextCase{"hello", kUnknown}));

vesk::SessionCommandResult played(std::optional<vesk::CommandResult> game) {
  auto r = result_of("played");
  r.GameResult = std::move(game);
  return r;
}

vesk::CommandResult game_result(std::string type) {
  vesk::CommandResult g;
  g.PlayerID = 1;
  g.ResultType = std::move(type);
  return g;
}

TEST(Played, WithoutGameResultShowsError) {
  const Reaction r = interpret(played(std::nullopt));
  EXPECT_EQ(r.show, "error playing");
  EXPECT_FALSE(r.replace_state);
}

TEST(Played, ActionResultShowsTheDeckForm) {
  auto g = game_result("a");
  EXPECT_EQ(interpret(played(g)).show, "||");
  g.ActionResult = vesk::Deck{};
  EXPECT_EQ(interpret(played(g)).show, vesk::deck_form(vesk::Deck{}));
}

TEST(Played, DebugResultShowsOnlyThatThereWasOne) {
  auto g = game_result("d");
  g.DebugResult = std::make_shared<const boost::json::value>(boost::json::string("secret"));
  EXPECT_EQ(interpret(played(g)).show, "debug response");
}

TEST(Played, StateResultReplacesTheStateWhole) {
  auto g = game_result("s");
  g.StateResult = vesk::GameView{};
  g.StateResult->EnemyLife = 17;
  const Reaction r = interpret(played(g));
  EXPECT_TRUE(r.replace_state);
  ASSERT_TRUE(r.state);
  EXPECT_EQ(r.state->EnemyLife, 17);
  EXPECT_FALSE(r.show);

  // A state result without a state is an order to clear: replace_state tells it apart from a
  // Reaction that leaves the state alone, whose state is empty as well.
  const Reaction cleared = interpret(played(game_result("s")));
  EXPECT_TRUE(cleared.replace_state);
  EXPECT_FALSE(cleared.state);
}

TEST(Played, OtherResultTypesDoNothing) {
  // The two-letter types make sure that the whole string is compared and not just its first or
  // last letter.
  for (const char* type : {"", "x", "S", "ss", "as", "sa"}) {
    const Reaction r = interpret(played(game_result(type)));
    EXPECT_FALSE(r.show) << type;
    EXPECT_FALSE(r.replace_state) << type;
  }
}

// apply() against the real hub; the test plays the view refresher and the driver.
class Apply : public testing::Test {
 protected:
  UIContainer container;
  SessionValues values;
};

TEST_F(Apply, FoundSetsTheMatchBeforeShowing) {
  // Starts as the opposite of the expected answer, so the check fails if the result is not set;
  // join() makes the thread's write visible here.
  bool go_on = false;
  std::thread t([&] { go_on = apply(interpret(result_of("found")), container, values); });
  while (container.Output.waiting_senders() == 0) std::this_thread::sleep_for(1ms);
  // The sender is still waiting in Output, so the id was stored before the text could be taken.
  EXPECT_EQ(values.matchID.load(), make_uuid(0x44));
  EXPECT_EQ(container.Output.recv(), "vesk_lib found");
  t.join();
  EXPECT_TRUE(go_on);
}

TEST_F(Apply, LeftShowsThenClearsTheMatchAndEnds) {
  values.matchID.store(make_uuid(0x55));
  values.pid = 2;
  bool go_on = true;
  std::thread t([&] { go_on = apply(interpret(result_of("left")), container, values); });
  while (container.Output.waiting_senders() == 0) std::this_thread::sleep_for(1ms);
  // The order is the reverse of found: while the text waits, the old match 0x55 is still in place,
  // and it becomes nil only after the text has been taken.
  EXPECT_EQ(values.matchID.load(), make_uuid(0x55));
  EXPECT_EQ(container.Output.recv(), "vesk_lib left");
  t.join();
  EXPECT_FALSE(go_on);
  EXPECT_TRUE(values.matchID.load().is_nil());
  EXPECT_EQ(values.pid.load(), 2);  // nothing resets it
}

TEST_F(Apply, StateIsPublishedBeforeTheRedrawRequest) {
  auto g = game_result("s");
  g.StateResult = vesk::GameView{};
  g.StateResult->DeckSize = 9;
  std::thread t([&] { apply(interpret(played(g)), container, values); });
  EXPECT_TRUE(container.Updated.recv());
  // Updated has just been received, so whoever redraws on it must already find the new state.
  ASSERT_TRUE(container.state());
  EXPECT_EQ(container.state()->DeckSize, 9);
  t.join();

  std::thread clear([&] { apply(interpret(played(game_result("s"))), container, values); });
  EXPECT_TRUE(container.Updated.recv());
  clear.join();
  EXPECT_FALSE(container.state());
}

TEST_F(Apply, UpdateWaitsForTheDriver) {
  std::thread t([&] { apply(interpret(result_of("update")), container, values); });
  while (container.GetUpdate.waiting_senders() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(container.GetUpdate.recv());
  t.join();
}

// A connection that hands out scripted messages, then fails as a dropped one does.
class ScriptedConn : public net::WsClient {
 public:
  // The messages are handed out in order; when none is left, each further read fails with this
  // text, so a handler that keeps reading comes to an end.
  explicit ScriptedConn(std::deque<std::string> script,
                        std::string failure = "websocket: close 1006 (abnormal closure): unexpected EOF")
      : script_(std::move(script)), failure_(std::move(failure)) {}
  net::Error write_text(std::string_view) override { return {}; }
  std::optional<net::Error> write_text_if_free(std::string_view) override { return net::Error{}; }
  net::Error read_until(std::string& message, std::chrono::steady_clock::time_point,
                        bool& timed_out) override {
    // Deadlines are ignored: a read here never times out, and it is counted by read() like a plain
    // one.
    timed_out = false;
    return read(message);
  }
  net::Error read(std::string& message) override {
    // The failing read counts too. There is no lock: tests look at the count only after the
    // handler has returned or its thread has been joined.
    ++reads;
    if (script_.empty()) return net::Error{failure_};
    message = std::move(script_.front());
    script_.pop_front();
    return {};
  }
  void close() override {}
  int reads = 0;

 private:
  std::deque<std::string> script_;
  std::string failure_;
};

class Receive : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    applog::set_fd(fds_[1]);
    applog::set_after_write(nullptr);
  }
  void TearDown() override {
    applog::set_fd(2);
    close(fds_[0]);
    close(fds_[1]);
  }
  // The log lines without their date and time.
  std::string logged() {
    std::string all, out;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) all.append(buf, n);
    for (std::size_t at = 0; at < all.size();) {
      const auto nl = all.find('\n', at);
      // Skips the 20 characters of date, time and blank and keeps the newline: for a line starting
      // at 0 with its newline at 25, 25 + 1 - 0 - 20 = 6 characters, such as hello and the
      // newline.
      out += all.substr(at + 20, nl + 1 - at - 20);
      at = nl + 1;
    }
    return out;
  }
  int fds_[2] = {-1, -1};
  UIContainer container;
  SessionValues values;
};

const std::string kMatchText = "44444444-4444-4444-4444-444444444444";

TEST_F(Receive, EndsOnAFailedReadWithItsLogLine) {
  ScriptedConn conn({R"({"player_id":"33333333-3333-3333-3333-333333333333","match_id":")" +
                         kMatchText + R"(","result":"found"})",
                     R"({"match_id":")" + kMatchText + R"("})",  // no result: ignored
                     R"({"result":"update"})"});
  std::thread t([&] { receiveHandler(conn, container, values); });
  EXPECT_EQ(container.Output.recv(), "vesk_lib found");
  EXPECT_TRUE(container.GetUpdate.recv());
  // The fourth read finds the script empty and fails, which raises done; the values and the log
  // are looked at after the join.
  values.done.wait();
  t.join();
  EXPECT_EQ(values.matchID.load().str(), kMatchText);
  EXPECT_EQ(logged(),
            "Error in receive: websocket: close 1006 (abnormal closure): unexpected EOF\n");
  EXPECT_EQ(values.done_reason.load(),
            "Error in receive: websocket: close 1006 (abnormal closure): unexpected EOF");
}

// The reason is the log line's text, escapes included: a close reason from the server must
// not drive the terminal from the message pane either.
TEST_F(Receive, ReasonIsTheLogLineAsWritten) {
  // With no message to act on, the handler sends nothing, so it can run on this thread without a
  // receiver. The newline inside the reason comes out as two characters, and only the last one
  // ends the log line.
  ScriptedConn conn({}, "websocket: close 4000: \x1b[2Jgone\n");
  receiveHandler(conn, container, values);
  EXPECT_EQ(logged(), "Error in receive: websocket: close 4000: \\x1b[2Jgone\\n\n");
  EXPECT_EQ(values.done_reason.load(), "Error in receive: websocket: close 4000: \\x1b[2Jgone\\n");
}

TEST_F(Receive, EndsOnLeftWithoutReadingFurther) {
  ScriptedConn conn({R"({"result":"left"})", R"({"result":"found"})"});
  std::thread t([&] { receiveHandler(conn, container, values); });
  EXPECT_EQ(container.Output.recv(), "vesk_lib left");
  t.join();
  EXPECT_TRUE(values.done.raised());
  EXPECT_EQ(values.done_reason.load(), "left");
  // The found message stays unread. Leaving is no failure, so it gives a reason but no log line.
  EXPECT_EQ(conn.reads, 1);
  EXPECT_EQ(logged(), "");
}

// An idle match answers each poll with the same bytes. A message that acts must act every
// time it comes, however often it repeats and whatever changed nothing in between.
TEST_F(Receive, ARepeatedMessageActsEachTimeItComes) {
  const std::string idle = R"({"match_id":")" + kMatchText + R"(","result":""})";
  const std::string turn = R"({"result":"Sentinal turn"})";
  ScriptedConn conn({idle, idle, turn, turn, idle, turn, idle, idle, R"({"result":"update"})"});
  std::thread t([&] { receiveHandler(conn, container, values); });
  std::vector<std::string> got;
  // Select takes from whichever side is ready, so the test need not fix the number of lines
  // beforehand; a set number of recv() calls would hang if one message were dropped.
  rendezvous::Select select;
  std::string line;
  bool update = false;
  const int output = select.recv(container.Output, line);
  const int get_update = select.recv(container.GetUpdate, update);
  const int done = select.signal(values.done);
  for (int taken; (taken = select.wait()) != done;) {
    if (taken == output) got.push_back(line);
    if (taken == get_update) got.push_back("update");
  }
  t.join();
  EXPECT_EQ(got, (std::vector<std::string>{"Sentinal may take their turn", "Sentinal may take their turn",
                                           "Sentinal may take their turn", "update"}));
  // Nine scripted messages and the read that fails after them.
  EXPECT_EQ(conn.reads, 10);
}

TEST_F(Receive, MessageThatIsNotTheRecordFailsTheRead) {
  ScriptedConn conn({"not json"});
  receiveHandler(conn, container, values);
  EXPECT_TRUE(values.done.raised());
  const std::string log = logged();
  // Only the start is checked, so the wording of the decoding error may change. The handler stops
  // at the first bad message instead of reading on.
  EXPECT_EQ(log.rfind("Error in receive: ", 0), 0u) << log;
  EXPECT_EQ(conn.reads, 1);
}

}  // namespace
