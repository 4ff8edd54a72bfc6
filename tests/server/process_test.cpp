// The real vesk-server and vesk-bot binaries, talking over loopback.
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "child.hpp"
#include "ws_test_client.hpp"

namespace vesk::server {
namespace {

using testing::Child;
using testing::last_line;
using testing::read_file;
using testing::make_command;
using testing::RawClient;
using testing::ServerProcess;

// Per process, since other builds may run these tests at the same time.
std::string temp_path(const std::string& name) {
  // The name part keeps the files of one process apart; calls with the same name give the same
  // path, which lets a test write a log and read it back.
  return ::testing::TempDir() + "/vesk-" + std::to_string(getpid()) + "-" + name;
}

bool is_win(const std::string& line) { return line == "Sentinal wins" || line == "Scourge wins"; }

TEST(Processes, TwoBotsPlayAWholeGameAgainstTheServer) {
  for (const char* seed : {"1", "2"}) {
    SCOPED_TRACE(std::string("seed ") + seed);
    ServerProcess server(VESK_SERVER_BIN, {"-seed", seed});
    ASSERT_NE(server.port(), 0);
    std::string port = std::to_string(server.port());
    std::string log1 = temp_path("bot1.log"), log2 = temp_path("bot2.log");
    // Both bots are started before either is waited for: a game needs two players, so waiting for
    // bot1 first would leave it without an opponent.
    Child bot1({VESK_BOT_BIN, "-port", port}, log1);
    Child bot2({VESK_BOT_BIN, "-port", port}, log2);
    EXPECT_EQ(bot1.wait(), 0) << read_file(log1);
    EXPECT_EQ(bot2.wait(), 0) << read_file(log2);
    std::string end1 = last_line(read_file(log1)), end2 = last_line(read_file(log2));
    EXPECT_TRUE(is_win(end1)) << end1;
    // Each bot reports the result on its own last line, so equal lines mean both saw the same side
    // win.
    EXPECT_EQ(end1, end2);
  }
}

TEST(Processes, ABotWhoseServerGoesAwayExitsWithFailure) {
  std::string log = temp_path("stranded.log");
  // Optional, so the bot can be started inside the server's scope, where the port is known, and
  // still be alive after the server is gone.
  std::optional<Child> bot;
  {
    ServerProcess server(VESK_SERVER_BIN);
    ASSERT_NE(server.port(), 0);
    bot.emplace(std::vector<std::string>{VESK_BOT_BIN, "-port", std::to_string(server.port())}, log);
  }  // the server stops here, whether the bot is still dialling or waiting for an opponent
  EXPECT_EQ(bot->wait(), 1);
  EXPECT_FALSE(is_win(last_line(read_file(log))));
}

TEST(Processes, ARefusedCommandIsExplainedOnTheServersStandardError) {
  std::string log = temp_path("refusals.log");
  {
    ServerProcess server(VESK_SERVER_BIN, {}, {}, log);
    ASSERT_NE(server.port(), 0);
    RawClient c(server.port());
    Uuid me = *parse_uuid("0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a");
    // The player holds no seat and the match id is left empty, which is what gives the reason "not
    // in this match". write returns an error code, so false means it was sent.
    ASSERT_FALSE(c.write(make_command(me, {}, "play", "a", "draw")));
    EXPECT_EQ(c.read_result(), "generic error");
  }  // stopped, so everything it wrote is in the file
  std::string line = last_line(read_file(log));
  // rfind with position 0 can match only at the start, which makes this a prefix check. The brace
  // ends the prefix, as the logged JSON command follows it.
  EXPECT_EQ(line.rfind("refused command from no player (not in this match): {", 0), 0u) << line;
}

struct ExitCase {
  std::vector<std::string> args;
  int status;
};

TEST(Processes, ExitStatusesAsTabled) {
  // A port nobody listens on: bind one, then let it go.
  int free_port = 0;
  {
    ServerProcess gone(VESK_SERVER_BIN);
    free_port = gone.port();
  }
  ASSERT_NE(free_port, 0);
  // Status 2 stands for a command line that cannot be parsed, 1 for a valid one that fails when
  // run, and 0 for a request for help. "not-an-address" therefore gives 1: it parses as a host and
  // fails later.
  const ExitCase cases[] = {
      {{VESK_BOT_BIN, "-port", std::to_string(free_port)}, 1},
      {{VESK_BOT_BIN, "-bogus"}, 2},
      {{VESK_BOT_BIN, "-port", "x"}, 2},
      {{VESK_BOT_BIN, "-h"}, 0},
      {{VESK_SERVER_BIN, "-seed", "minus"}, 2},
      {{VESK_SERVER_BIN, "-host", "not-an-address", "-port", "0"}, 1},
      {{VESK_SERVER_BIN, "--help"}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Child child(c.args, temp_path("exit.log"));
    // The cases share one log path, so the log is read here, before the next child starts.
    EXPECT_EQ(child.wait(), c.status) << read_file(temp_path("exit.log"));
  }
}

}  // namespace
}  // namespace vesk::server
