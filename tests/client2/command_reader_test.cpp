/*
 * Checks how a typed line becomes a session command and how that command reaches the session
 * driver. The first half is tables of plain calls: a line plus the session's ids goes in, and a
 * command or nothing comes out. The second half runs the real coroutines on a hub's event loop,
 * with the test taking the driver's place at the receiving end of values.cmd. A hand-over
 * completes only when the other side takes the value, so those tests start the task first, then
 * receive, then wait for its return.
 */
#include "client2/command_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client2/session_end.hpp"
#include "filled_uuid.hpp"
#include "session_hub.hpp"

using namespace std::chrono_literals;

namespace {

// The two ids differ, so a command that carries one in the other's place fails the comparison.
const vesk::Uuid kUid = make_uuid(0x11);
const vesk::Uuid kMatch = make_uuid(0x22);
constexpr std::int64_t kPid = 2;

// What a parsed line has to hold. cmd is compared only when type is set, so the lobby commands
// leave it empty.
struct Expected {
  std::string command;
  bool carries_match = false;
  std::optional<std::string> type;  // the game command, when there is one
  std::string cmd;
};

struct LineCase {
  std::string line;
  std::optional<Expected> sent;  // nothing: dropped
};

// Googletest calls this to show the case in a failure; the quotes make leading and trailing blanks
// visible.
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class CommandLines : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, BecomeOneCommandOrNone) {
  const auto got = parse_command(GetParam().line, kUid, kMatch, kPid);
  const auto& want = GetParam().sent;
  // An assertion, not an expectation: the lines below dereference got, which is only valid when
  // both sides hold a value.
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(got->ID, kUid);
  EXPECT_EQ(got->Command, want->command);
  // A command that carries no match must have the nil id, even though a match was passed in.
  EXPECT_EQ(got->MatchID, want->carries_match ? kMatch : vesk::Uuid{});
  ASSERT_EQ(got->GameCommand.has_value(), want->type.has_value());
  if (!want->type) return;
  EXPECT_EQ(got->GameCommand->PlayerID, kPid);
  EXPECT_EQ(got->GameCommand->Type, *want->type);
  EXPECT_EQ(got->GameCommand->Cmd, want->cmd);
}

const Expected kJoin{"join", true, std::nullopt, ""};

// The number is what stands before the first space, but the argument is the line less its first
// character, then trimmed. So "+1 g" counts as 1 and leaves "1 g", while "+0 join" leaves "0
// join", which is no lobby command and is dropped. A tab does not end the number, so "1\tg" is
// dropped too. Trimming covers the Unicode blanks U+00A0 and U+3000 but keeps a stray byte such as
// \xff.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    testing::Values(
        LineCase{"0 join", kJoin},
        LineCase{"0 leave", Expected{"leave", true, std::nullopt, ""}},
        LineCase{"0 query", Expected{"query", false, std::nullopt, ""}},
        LineCase{"0  join", kJoin},
        LineCase{"0 join  ", kJoin},
        LineCase{"0 \t join \r\n", kJoin},
        LineCase{"00 join", std::nullopt},  // the argument is "0 join"
        LineCase{"0 Join", std::nullopt},
        LineCase{"0 join now", std::nullopt},
        LineCase{"0", std::nullopt},
        LineCase{"0join", std::nullopt},
        LineCase{"-0 join", std::nullopt},
        LineCase{"+0 join", std::nullopt},
        LineCase{" 1 x", std::nullopt},
        LineCase{"", std::nullopt},
        LineCase{"1", Expected{"play", true, "s", ""}},
        LineCase{"1 x", Expected{"play", true, "s", "x"}},
        LineCase{"1   draw card  ", Expected{"play", true, "s", "draw card"}},
        LineCase{"01 x", Expected{"play", true, "s", "1 x"}},
        LineCase{"+1 g", Expected{"play", true, "s", "1 g"}},
        LineCase{"2 attack 1 2", Expected{"play", true, "a", "attack 1 2"}},
        LineCase{"2 \xc2\xa0x\xe3\x80\x80", Expected{"play", true, "a", "x"}},
        LineCase{"2 \xff", Expected{"play", true, "a", "\xff"}},
        LineCase{"3 x", std::nullopt},
        LineCase{"12 x", std::nullopt},
        LineCase{"-1 x", std::nullopt},
        LineCase{"hello", std::nullopt},
        LineCase{"1\tg", std::nullopt},
        LineCase{"99999999999999999999 x", std::nullopt},
        LineCase{"9223372036854775807 x", std::nullopt},
        LineCase{"18446744073709551617 x", std::nullopt},  // wraps to 1 in 64 bits
        LineCase{"-9223372036854775808 x", std::nullopt}));

// A game command typed before any match is known is still built, with the nil match and player 0
// as passed in; parsing does not refuse it.
TEST(CommandReader, CommandsCarryTheValuesOfTheirMoment) {
  const auto before = parse_command("1 g", kUid, vesk::Uuid{}, 0);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->MatchID.is_nil());
  EXPECT_EQ(before->GameCommand->PlayerID, 0);
}

struct RuneCase {
  std::string in;
  std::string out;
};

class TrimFirstRune : public testing::TestWithParam<RuneCase> {};

TEST_P(TrimFirstRune, RemovesOneCharacter) {
  EXPECT_EQ(trimFirstRune(GetParam().in), GetParam().out);
}

// A character is a whole UTF-8 sequence: two bytes for the accented letter, four for the card.
// Where the sequence is broken or cut short only one byte goes, so "\xe2\x82" leaves "\x82".
INSTANTIATE_TEST_SUITE_P(Table, TrimFirstRune,
                         testing::Values(RuneCase{"", ""}, RuneCase{"a", ""},
                                         RuneCase{"10 x", "0 x"},
                                         RuneCase{"\xc3\xa9t\xc3\xa9", "t\xc3\xa9"},
                                         RuneCase{"\xf0\x9f\x83\x8f!", "!"},
                                         RuneCase{"\xff\xfe", "\xfe"},
                                         RuneCase{"\xc3(", "("},
                                         RuneCase{"\xe2\x82", "\x82"}));

// The session driver's side of the command queue, played by the test on the hub's loop.
class CommandHandOver : public testing::Test {
 protected:
  // Runs handle_line as a task; true once it has returned.
  std::shared_ptr<bool> start(std::string line) {
    // Shared between the test and the task, so the flag stays valid whichever of them finishes
    // first.
    auto returned = std::make_shared<bool>(false);
    // The captures live in the lambda object, not in the coroutine's frame, and returned is used
    // after the co_await, so spawn has to keep that object until the coroutine ends.
    hub.spawn([this, line = std::move(line), returned]() -> boost::asio::awaitable<void> {
      co_await handle_line(line, kUid, values.cmd, container, values);
      *returned = true;
    });
    return returned;
  }
  // The task advances only while the hub's loop runs, so this drives the loop; reading *r directly
  // just looks at the present state.
  bool returned(const std::shared_ptr<bool>& r) {
    return hub.run_until([&] { return *r; });
  }

  // Declared before container and values, which are bound to its members in declaration order.
  sessiontest::Hub& hub = sessiontest::Hub::make(false);
  UIContainer& container = hub.container;
  SessionValues& values = hub.values;
};

TEST_F(CommandHandOver, LineWaitsUntilTheDriverTakesIt) {
  values.matchID = kMatch;
  values.pid = 1;
  const auto r = start("2 go");
  // Gives the task time to return if it did not wait for a receiver.
  hub.run_for(20ms);
  EXPECT_FALSE(*r);
  const auto c = hub.recv(values.cmd);
  ASSERT_TRUE(returned(r));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->MatchID, kMatch);
  ASSERT_TRUE(c->GameCommand);
  EXPECT_EQ(c->GameCommand->PlayerID, 1);
  EXPECT_EQ(c->GameCommand->Cmd, "go");
}

TEST_F(CommandHandOver, DroppedLineSendsNothing) {
  const auto r = start("hello");
  ASSERT_TRUE(returned(r));
  EXPECT_EQ(values.cmd.waiting_senders(), 0u);
  EXPECT_EQ(container.Output.waiting_senders(), 0u);
}

TEST_F(CommandHandOver, PendingLineIsAbandonedWhenTheDriverEnds) {
  const auto r = start("0 query");
  // The command must already be waiting when the session ends; otherwise the line would meet a
  // session that is over, which is the next test's case.
  ASSERT_TRUE(hub.run_until([&] { return values.cmd.waiting_senders() == 1; }));
  // Set before raise, so that whoever wakes on ended finds the reason in place.
  values.end_reason = "left";
  values.ended.raise();
  EXPECT_EQ(hub.recv(container.Output), session_ended_text(kLeftReason));
  ASSERT_TRUE(returned(r));
  // The abandoned command has left the queue, so no later receive can pick it up.
  EXPECT_EQ(values.cmd.waiting_senders(), 0u);
}

TEST_F(CommandHandOver, AnyLineAfterTheEndIsAnsweredOnTheMessagePane) {
  values.end_reason = "Error in receive: websocket: close 1000 (normal)";
  values.ended.raise();
  // "hello" is dropped silently while the session runs; here it gets the same answer as a valid
  // command, so the end takes precedence over what the line parses to.
  for (const char* line : {"0 join", "hello"}) {
    const auto r = start(line);
    EXPECT_EQ(hub.recv(container.Output),
              "The server closed the connection (1000 normal). Press Ctrl+C to quit.")
        << line;
    ASSERT_TRUE(returned(r));
    EXPECT_EQ(values.cmd.waiting_senders(), 0u);
  }
}

// The task takes line after line, each only once the one before is handled.
TEST_F(CommandHandOver, TheTaskTakesLinesOneAtATime) {
  hub.spawn(GetCommand(kUid, values.cmd, container, values));
  ASSERT_TRUE(hub.send(container.Input, std::string("0 join")));
  hub.run_for(20ms);
  EXPECT_EQ(container.Input.waiting_receivers(), 0u);  // held by the command it made
  const auto join = hub.recv(values.cmd);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->Command, "join");
  // Can be taken only because the receive above freed the task from "join" and let it return to
  // Input.
  ASSERT_TRUE(hub.send(container.Input, std::string("0 query")));
  const auto query = hub.recv(values.cmd);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->Command, "query");
  EXPECT_EQ(query->ID, kUid);
}

}  // namespace
