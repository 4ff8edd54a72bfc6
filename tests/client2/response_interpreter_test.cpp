#include "client2/response_interpreter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filled_uuid.hpp"
#include "peer_side.hpp"
#include "session_hub.hpp"

using namespace std::chrono_literals;

namespace {

// ID and MatchID get different fill bytes, so a reaction that picked up the wrong one of the two
// would fail the comparison with 0x44.
vesk::SessionCommandResult result_of(std::string word) {
  vesk::SessionCommandResult r;
  r.ID = make_uuid(0x33);
  r.MatchID = make_uuid(0x44);
  r.Result = std::move(word);
  return r;
}

// One row of the table: a message text and the Reaction expected for it. The defaults stand for
// "no effect", and rows are filled by position, so a row must spell out the fields before the one
// it sets: "left" passes nullopt, false, false to reach its final true.
struct TextCase {
  std::string result;
  std::optional<std::string> shown;
  std::optional<std::int64_t> pid = std::nullopt;
  bool sets_match = false;
  bool get_update = false;
  bool left = false;
};

// GoogleTest finds this by argument lookup and uses it to name the failing row; without it the
// parameter would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.result << '"'; }

class ResultTexts : public testing::TestWithParam<TextCase> {};

TEST_P(ResultTexts, AskForTheirAction) {
  const TextCase& c = GetParam();
  const Reaction r = interpret(result_of(c.result));
  EXPECT_EQ(r.show, c.shown);
  EXPECT_EQ(r.pid, c.pid);
  // The message carries a match ID in every row, yet only "found" may pass it on: "joined p1" sets
  // the pid and leaves match_id empty.
  EXPECT_EQ(r.match_id, c.sets_match ? std::optional(make_uuid(0x44)) : std::nullopt);
  EXPECT_EQ(r.get_update, c.get_update);
  EXPECT_EQ(r.left, c.left);
  EXPECT_FALSE(r.replace_state);
}

const std::string kUnknown = "Received a server response we don't know how to handle";

// The rows at the end are near misses: a changed capital, a space before or after, a missing
// player number. They pin that the text is matched whole and exactly. The empty text is a case of
// its own, showing nothing rather than kUnknown.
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

// Without an ActionResult the text is the bare "||". With one, the expected value is computed by
// deck_form itself, so this pins the use of that function and not its format.
TEST(Played, ActionResultShowsTheDeckForm) {
  auto g = game_result("a");
  EXPECT_EQ(interpret(played(g)).show, "||");
  g.ActionResult = vesk::Deck{};
  EXPECT_EQ(interpret(played(g)).show, vesk::deck_form(vesk::Deck{}));
}

// The comparison is with the whole text, so any part of the debug value leaking into it fails the
// test.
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

  // replace_state is separate from state so that "no state came" can be told from "the state is
  // now empty": an "s" result without a StateResult still replaces, and so clears.
  const Reaction cleared = interpret(played(game_result("s")));
  EXPECT_TRUE(cleared.replace_state);
  EXPECT_FALSE(cleared.state);
}

TEST(Played, OtherResultTypesDoNothing) {
  for (const char* type : {"", "x", "S", "ss", "as", "sa"}) {
    const Reaction r = interpret(played(game_result(type)));
    EXPECT_FALSE(r.show) << type;
    EXPECT_FALSE(r.replace_state) << type;
  }
}

// apply() against the real hub on a loop; the test plays the view refresher and the driver.
class Apply : public testing::Test {
 protected:
  // Runs apply() as a task; its result once it has returned.
  std::shared_ptr<std::optional<bool>> start(Reaction r) {
    // Empty means apply() is still suspended, which a plain bool could not tell from a returned
    // false. It is shared because the coroutine may outlive the test's wait for it.
    auto go_on = std::make_shared<std::optional<bool>>();
    hub.spawn([this, r = std::move(r), go_on]() -> boost::asio::awaitable<void> {
      *go_on = co_await apply(r, container, values);
    });
    return go_on;
  }
  bool returned(const std::shared_ptr<std::optional<bool>>& go_on) {
    return hub.run_until([&] { return go_on->has_value(); });
  }

  // A reference, as the hub is owned by a list that is cleared only when the test ends, after the
  // fixture is gone. It must stay declared before container and values, which are bound to its
  // members.
  sessiontest::Hub& hub = sessiontest::Hub::make(false);
  UIContainer& container = hub.container;
  SessionValues& values = hub.values;
};

TEST_F(Apply, FoundSetsTheMatchBeforeShowing) {
  const auto go_on = start(interpret(result_of("found")));
  // One waiting sender means apply() is suspended in its hand-over, so the match ID read next was
  // stored before the text was offered.
  ASSERT_TRUE(hub.run_until([&] { return container.Output.waiting_senders() == 1; }));
  EXPECT_EQ(values.matchID, make_uuid(0x44));
  EXPECT_EQ(hub.recv(container.Output), "vesk_lib found");
  ASSERT_TRUE(returned(go_on));
  EXPECT_EQ(*go_on, true);
}

TEST_F(Apply, LeftShowsThenClearsTheMatchAndEnds) {
  values.matchID = make_uuid(0x55);
  values.pid = 2;
  const auto go_on = start(interpret(result_of("left")));
  ASSERT_TRUE(hub.run_until([&] { return container.Output.waiting_senders() == 1; }));
  // The reverse order of "found": the old match is still in place while the text waits, and is
  // cleared only once the text has been taken.
  EXPECT_EQ(values.matchID, make_uuid(0x55));
  EXPECT_EQ(hub.recv(container.Output), "vesk_lib left");
  ASSERT_TRUE(returned(go_on));
  EXPECT_EQ(*go_on, false);
  EXPECT_TRUE(values.matchID.is_nil());
  EXPECT_EQ(values.pid, 2);  // nothing resets it
}

TEST_F(Apply, StateIsPublishedBeforeTheRedrawRequest) {
  auto g = game_result("s");
  g.StateResult = vesk::GameView{};
  g.StateResult->DeckSize = 9;
  auto go_on = start(interpret(played(g)));
  ASSERT_TRUE(hub.run_until([&] { return container.Updated.waiting_senders() == 1; }));
  ASSERT_TRUE(container.state());
  EXPECT_EQ(container.state()->DeckSize, 9);
  EXPECT_EQ(hub.recv(container.Updated), true);
  ASSERT_TRUE(returned(go_on));

  // The second result has no state, so the view with DeckSize 9 must be gone afterwards, and a
  // redraw is requested for that as well.
  go_on = start(interpret(played(game_result("s"))));
  EXPECT_EQ(hub.recv(container.Updated), true);
  ASSERT_TRUE(returned(go_on));
  EXPECT_FALSE(container.state());
}

TEST_F(Apply, UpdateWaitsForTheDriver) {
  const auto go_on = start(interpret(result_of("update")));
  // Gives apply() time to return wrongly; it must still be held by its untaken request.
  hub.run_for(20ms);
  EXPECT_FALSE(go_on->has_value());
  EXPECT_EQ(container.GetUpdate.waiting_senders(), 1u);
  EXPECT_EQ(hub.recv(container.GetUpdate), true);
  ASSERT_TRUE(returned(go_on));
}

// The task on a real connection to a scripted server that sends its messages, then hangs up
// (or closes) as the case says.
class Receive : public testing::Test {
 protected:
  // The dial has to be under way before accept() can succeed, and hub.conn is null until the dial
  // completes, so the handler is spawned last.
  void start() {
    hub.start_dial(server.port());
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(hub.wait_connected());
    hub.spawn(receiveHandler(*hub.conn, container, values));
  }
  void send(const std::vector<std::string>& messages) {
    for (const auto& m : messages) ASSERT_TRUE(server.send_text(m));
  }
  bool wait_done() {
    return hub.run_until([&] { return values.done.raised(); });
  }

  // Declared first, so the log goes to the pipe before the server exists and until after it is
  // destroyed.
  sessiontest::LogCapture log;
  sessiontest::Hub& hub = sessiontest::Hub::make(false);
  UIContainer& container = hub.container;
  SessionValues& values = hub.values;
  peer::Server server;
  sessiontest::PeerSide peer{hub, server};
};

const std::string kMatchText = "44444444-4444-4444-4444-444444444444";
const std::string kEof = "Error in receive: websocket: close 1006 (abnormal closure): unexpected EOF";

TEST_F(Receive, EndsOnAFailedReadWithItsLogLine) {
  start();
  send({R"({"player_id":"33333333-3333-3333-3333-333333333333","match_id":")" + kMatchText +
            R"(","result":"found"})",
        R"({"match_id":")" + kMatchText + R"("})",  // no result: ignored
        R"({"result":"update"})"});
  // Closing at once loses nothing: the messages already sent are read first, and the handler
  // reaches the end of the stream only after the test has taken "found" and the update request.
  server.close_client();
  EXPECT_EQ(hub.recv(container.Output), "vesk_lib found");
  EXPECT_EQ(hub.recv(container.GetUpdate), true);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(values.matchID.str(), kMatchText);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kEof});
  EXPECT_EQ(values.done_reason, kEof);
}

// The reason is the log line's text, escapes included: a close reason from the server must
// not drive the terminal from the message pane either.
TEST_F(Receive, ReasonIsTheLogLineAsWritten) {
  start();
  // Opcode 8 is a close frame, whose payload starts with the status code in big-endian order: 0x0f
  // 0xa0 is 15 * 256 + 160 = 4000. The rest is the reason, here a clear-screen sequence and a
  // newline.
  ASSERT_TRUE(server.send_frame(8, std::string("\x0f\xa0") + "\x1b[2Jgone\n"));
  const auto answer = peer.read_frame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->opcode, 8);
  server.close_client();
  ASSERT_TRUE(wait_done());
  const std::string line = "Error in receive: websocket: close 4000: \\x1b[2Jgone\\n";
  EXPECT_EQ(log.lines(), std::vector<std::string>{line});
  EXPECT_EQ(values.done_reason, line);
}

TEST_F(Receive, EndsOnLeftWithoutReadingFurther) {
  start();
  send({R"({"result":"left"})",
        R"({"match_id":")" + kMatchText + R"(","result":"found"})"});
  EXPECT_EQ(hub.recv(container.Output), "vesk_lib left");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(values.done_reason, "left");
  // Runs the loop on after the end, so that a handler still reading would have time to apply the
  // second message.
  hub.run_for(50ms);
  // The "found" behind it was never applied.
  EXPECT_TRUE(values.matchID.is_nil());
  EXPECT_EQ(container.Output.waiting_senders(), 0u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// An idle match answers each poll with the same bytes. A message that acts must act every
// time it comes, however often it repeats and whatever changed nothing in between.
TEST_F(Receive, ARepeatedMessageActsEachTimeItComes) {
  start();
  const std::string idle = R"({"match_id":")" + kMatchText + R"(","result":""})";
  const std::string turn = R"({"result":"Sentinal turn"})";
  // Of these nine messages the five idle ones have an empty result and do nothing; the three turns
  // and the update give the four entries expected in got.
  send({idle, idle, turn, turn, idle, turn, idle, idle, R"({"result":"update"})"});
  server.close_client();
  std::vector<std::string> got;
  hub.spawn([&]() -> boost::asio::awaitable<void> {
    rendezvous::Select select;
    std::string line;
    bool update = false;
    const int output = select.recv(container.Output, line);
    const int get_update = select.recv(container.GetUpdate, update);
    const int done = select.signal(values.done);
    // wait() gives the index of the case that fired, with its value already in line or update; the
    // loop ends when done is raised.
    for (int taken; (taken = co_await select.wait()) != done;) {
      if (taken == output) got.push_back(line);
      if (taken == get_update) got.push_back("update");
    }
  });
  ASSERT_TRUE(wait_done());
  // The collector also has to wake on done and finish here, since it refers to locals of this test
  // while the hub outlives them.
  hub.run_for(20ms);
  EXPECT_EQ(got, (std::vector<std::string>{"Sentinal may take their turn", "Sentinal may take their turn",
                                           "Sentinal may take their turn", "update"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{kEof});
}

TEST_F(Receive, MessageThatIsNotTheRecordFailsTheRead) {
  start();
  send({"not json", R"({"result":"Sentinal turn"})"});
  ASSERT_TRUE(wait_done());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Error in receive: ")) << lines[0];
  // The connection is still open, so the failure must come from the message itself and not from a
  // lost connection. Only the prefix is pinned, not the parser's wording.
  EXPECT_NE(lines[0], kEof);
  EXPECT_EQ(values.done_reason, lines[0]);
  hub.run_for(20ms);
  // The valid message behind the bad one was not applied: the first failed read ends the handler.
  EXPECT_EQ(container.Output.waiting_senders(), 0u);
}

}  // namespace
