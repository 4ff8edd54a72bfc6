#include "client2/command_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "client2/session_end.hpp"
#include "filled_uuid.hpp"

using namespace std::chrono_literals;

namespace {

const vesk::Uuid kUid = make_uuid(0x11);
const vesk::Uuid kMatch = make_uuid(0x22);
constexpr std::int64_t kPid = 2;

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

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class CommandLines : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, BecomeOneCommandOrNone) {
  const auto got = parse_command(GetParam().line, kUid, kMatch, kPid);
  const auto& want = GetParam().sent;
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_EQ(got->ID, kUid);
  EXPECT_EQ(got->Command, want->command);
  EXPECT_EQ(got->MatchID, want->carries_match ? kMatch : vesk::Uuid{});
  ASSERT_EQ(got->GameCommand.has_value(), want->type.has_value());
  if (!want->type) return;
  EXPECT_EQ(got->GameCommand->PlayerID, kPid);
  EXPECT_EQ(got->GameCommand->Type, *want->type);
  EXPECT_EQ(got->GameCommand->Cmd, want->cmd);
}

const Expected kJoin{"join", true, std::nullopt, ""};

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

INSTANTIATE_TEST_SUITE_P(Table, TrimFirstRune,
                         testing::Values(RuneCase{"", ""}, RuneCase{"a", ""},
                                         RuneCase{"10 x", "0 x"},
                                         RuneCase{"\xc3\xa9t\xc3\xa9", "t\xc3\xa9"},
                                         RuneCase{"\xf0\x9f\x83\x8f!", "!"},
                                         RuneCase{"\xff\xfe", "\xfe"},
                                         RuneCase{"\xc3(", "("},
                                         RuneCase{"\xe2\x82", "\x82"}));

// The session driver's side of the command queue, in a test.
class CommandHandOver : public testing::Test {
 protected:
  UIContainer container;
  SessionValues values;
};

TEST_F(CommandHandOver, LineWaitsUntilTheDriverTakesIt) {
  values.matchID.store(kMatch);
  values.pid = 1;
  std::thread reader([&] { handle_line("2 go", kUid, values.cmd, container, values); });
  const vesk::SessionCommand c = values.cmd.recv();
  reader.join();
  EXPECT_EQ(c.MatchID, kMatch);
  ASSERT_TRUE(c.GameCommand);
  EXPECT_EQ(c.GameCommand->PlayerID, 1);
  EXPECT_EQ(c.GameCommand->Cmd, "go");
}

TEST_F(CommandHandOver, DroppedLineSendsNothing) {
  handle_line("hello", kUid, values.cmd, container, values);
  EXPECT_EQ(values.cmd.waiting_senders(), 0u);
}

TEST_F(CommandHandOver, PendingLineIsAbandonedWhenTheDriverEnds) {
  std::thread reader([&] { handle_line("0 query", kUid, values.cmd, container, values); });
  while (values.cmd.waiting_senders() == 0) std::this_thread::sleep_for(1ms);
  values.end_reason.store("left");
  values.ended.raise();
  EXPECT_EQ(container.Output.recv(), session_ended_text(kLeftReason));
  reader.join();
  EXPECT_EQ(values.cmd.waiting_senders(), 0u);
}

TEST_F(CommandHandOver, AnyLineAfterTheEndIsAnsweredOnTheMessagePane) {
  values.end_reason.store("Error in receive: websocket: close 1000 (normal)");
  values.ended.raise();
  for (const char* line : {"0 join", "hello"}) {
    std::thread reader([&] { handle_line(line, kUid, values.cmd, container, values); });
    EXPECT_EQ(container.Output.recv(),
              "The server closed the connection; the session has ended. Press Ctrl+C to quit.");
    reader.join();
  }
}

}  // namespace
