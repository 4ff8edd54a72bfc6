// The real vesk-server and vesk-bot binaries, talking over loopback.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/beast/core/flat_buffer.hpp>

#include <gtest/gtest.h>

#include "child.hpp"
#include "server/bot_runner.hpp"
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
  // Within one process only the name keeps files apart, so children running at the same time need
  // different names.
  return ::testing::TempDir() + "/vesk-" + std::to_string(getpid()) + "-" + name;
}

// Compares the whole line, so the spelling must match the bot's output letter for letter.
bool is_win(const std::string& line) { return line == "Sentinal wins" || line == "Scourge wins"; }

TEST(Processes, TwoBotsPlayAWholeGameAgainstTheServer) {
  for (const char* seed : {"1", "2"}) {
    SCOPED_TRACE(std::string("seed ") + seed);
    // Declared before the bots so that it is destroyed after them, and the server outlives both.
    ServerProcess server(VESK_SERVER_BIN, {"-seed", seed});
    ASSERT_NE(server.port(), 0);
    std::string port = std::to_string(server.port());
    std::string log1 = temp_path("bot1.log"), log2 = temp_path("bot2.log");
    Child bot1({VESK_BOT_BIN, "-port", port}, log1);
    // Both bots must be running before either is waited for, since a game needs two players and
    // the first would otherwise sit without an opponent.
    Child bot2({VESK_BOT_BIN, "-port", port}, log2);
    // The log is read only if the check fails, and by then wait has returned, so it holds the
    // bot's full output.
    EXPECT_EQ(bot1.wait(), 0) << read_file(log1);
    EXPECT_EQ(bot2.wait(), 0) << read_file(log2);
    std::string end1 = last_line(read_file(log1)), end2 = last_line(read_file(log2));
    EXPECT_TRUE(is_win(end1)) << end1;
    // Each bot reports the winning side, not its own result, so the two last lines must be equal.
    EXPECT_EQ(end1, end2);
  }
}

TEST(Processes, BotsOfEachLevelPlayWholeGamesAgainstTheServer) {
  // Each pair needs a "hard" bot, because the playouts check below looks for one. The first
  // element names std::pair so that the second can be bare braces.
  for (auto [a, b] : {std::pair{"hard", "easy"}, {"normal", "hard"}}) {
    SCOPED_TRACE(std::string(a) + " against " + b);
    ServerProcess server(VESK_SERVER_BIN, {"-seed", "3"});
    ASSERT_NE(server.port(), 0);
    std::string port = std::to_string(server.port());
    std::string log1 = temp_path("level1.log"), log2 = temp_path("level2.log");
    Child bot1({VESK_BOT_BIN, "-port", port, "-level", a}, log1);
    Child bot2({VESK_BOT_BIN, "-port", port, "-level", b}, log2);
    EXPECT_EQ(bot1.wait(), 0) << read_file(log1);
    EXPECT_EQ(bot2.wait(), 0) << read_file(log2);
    std::string text1 = read_file(log1), text2 = read_file(log2);
    // The newline in the pattern makes the level the whole rest of the first line, so a longer
    // word starting the same way would not pass.
    EXPECT_EQ(text1.rfind(std::string("playing at level ") + a + "\n", 0), 0u) << text1;
    EXPECT_EQ(text2.rfind(std::string("playing at level ") + b + "\n", 0), 0u) << text2;
    // Picks the log of the hard bot: the first for "hard" against "easy", the second for "normal"
    // against "hard". The std::string makes this a comparison of text, not of pointers.
    const std::string& hard = std::string(a) == "hard" ? text1 : text2;
    EXPECT_NE(hard.find(" playouts"), std::string::npos) << hard;
    EXPECT_TRUE(is_win(last_line(text1))) << text1;
    EXPECT_EQ(last_line(text1), last_line(text2));
  }
}

TEST(Processes, ABotWhoseServerGoesAwayExitsWithFailure) {
  std::string log = temp_path("stranded.log");
  // Optional so that the bot can be started inside the block, where the port is known, yet outlive
  // the server that the block's end stops.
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
    // This id never joins a match, which is why its "play" is refused.
    Uuid me = *parse_uuid("0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a");
    ASSERT_FALSE(c.write(make_command(me, {}, "play", "a", "draw")));
    // The client is told only "generic error"; the actual reason appears in the server's log
    // alone.
    EXPECT_EQ(c.read_result(), "generic error");
  }  // stopped, so everything it wrote is in the file
  std::string line = last_line(read_file(log));
  // The prefix ends at the opening brace, leaving the text of the command itself unchecked.
  EXPECT_EQ(line.rfind("refused command from no player (not in this match): {", 0), 0u) << line;
}

// Status 2 marks a command line that was refused, 1 a valid one whose work failed, such as a port
// with no listener, and 0 a help or version request.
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
  // Built inside the test because free_port is known only at run time.
  const ExitCase cases[] = {
      {{VESK_BOT_BIN, "-port", std::to_string(free_port)}, 1},
      {{VESK_BOT_BIN, "-bogus"}, 2},
      {{VESK_BOT_BIN, "-port", "x"}, 2},
      {{VESK_BOT_BIN, "-level", "expert"}, 2},
      {{VESK_BOT_BIN, "-h"}, 0},
      {{VESK_SERVER_BIN, "-seed", "minus"}, 2},
      {{VESK_SERVER_BIN, "-host", "not-an-address", "-port", "0"}, 1},
      {{VESK_SERVER_BIN, "--help"}, 0},
      {{VESK_SERVER_BIN, "--foo"}, 2},
      {{VESK_SERVER_BIN, "-port=0", "extra"}, 2},
      {{VESK_BOT_BIN, "-port", "1", "extra"}, 2},
      {{VESK_SERVER_BIN, "-version"}, 0},
      {{VESK_BOT_BIN, "--version"}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Child child(c.args, temp_path("exit.log"));
    EXPECT_EQ(child.wait(), c.status) << read_file(temp_path("exit.log"));
  }
}

TEST(Processes, OptionErrorsNameTheWordAndShowTheUsage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{VESK_SERVER_BIN, "--foo"}, "flag provided but not defined: -foo"},
      {{VESK_SERVER_BIN, "-port=0", "extra"}, "unexpected argument: extra"},
      {{VESK_BOT_BIN, "-seed", "1"}, "flag provided but not defined: -seed"},
  };
  for (const auto& [args, first] : cases) {
    SCOPED_TRACE(first);
    Child child(args, temp_path("usage.log"));
    EXPECT_EQ(child.wait(), 2);
    std::string text = read_file(temp_path("usage.log"));
    // The error must be the very first line with the usage right after it, for example "unexpected
    // argument: extra" and then "Usage of ".
    EXPECT_EQ(text.rfind(first + "\nUsage of ", 0), 0u) << text;
  }
}

TEST(Processes, EachProgramSaysItsNameAndVersion) {
  for (const char* program : {VESK_SERVER_BIN, VESK_BOT_BIN, VESK_WIRE_BIN}) {
    SCOPED_TRACE(program);
    Child child({program, "-version"});
    std::string line = child.read_line();
    EXPECT_EQ(child.wait(), 0);
    // Keeps what follows the last slash, so "bin/vesk-bot" gives "vesk-bot". Without a slash,
    // rfind returns npos, adding 1 wraps to 0, and the whole string is kept.
    std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
    EXPECT_EQ(line, name + " " VESK_VERSION);
  }
}

TEST(Processes, SigtermClosesEveryClientWithGoingAwayAndExitsZero) {
  // Each signal ends the server, so every pass starts a new one.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ServerProcess server(VESK_SERVER_BIN);
    ASSERT_NE(server.port(), 0);
    RawClient c(server.port());
    // Bounds the reads below, so a server that never closes the connection fails the test instead
    // of hanging it.
    c.set_read_timeout(std::chrono::seconds(20));
    ASSERT_FALSE(c.write(make_command(testing::id(1), {}, "query")));
    // The answer proves that the server is serving this client before the signal is sent;
    // otherwise the signal could arrive before the connection was set up.
    ASSERT_EQ(c.read_result(), "found");
    ::kill(server.pid(), signal);
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    // Reading is what makes Beast process the close frame. It then reports error::closed and fills
    // in reason(), whereas a connection merely dropped would give a different error.
    c.ws().read(buffer, ec);
    EXPECT_EQ(ec, boost::beast::websocket::error::closed) << ec.message();
    EXPECT_EQ(c.ws().reason().code, boost::beast::websocket::close_code::going_away);
    EXPECT_EQ(server.wait(), 0);
  }
}

// Host forms as users write them; the server listens on every address of a name.
TEST(Processes, HostsAreNamesOrAddressesInEitherForm) {
  // The last pair has the server on IPv4 only while "localhost" may also resolve to ::1, so the
  // bot must get through even if one address does not answer.
  struct HostCase {
    const char* server_host;
    const char* bot_host;
  };
  const HostCase cases[] = {
      {"localhost", "localhost"}, {"::1", "::1"},       {"::1", "[::1]"},
      {"[::1]", "::1"},           {"127.0.0.1", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server_host) + " / " + c.bot_host);
    ServerProcess server(VESK_SERVER_BIN, {"-host", c.server_host});
    ASSERT_NE(server.port(), 0);
    std::string port = std::to_string(server.port());
    std::string log1 = temp_path("host1.log"), log2 = temp_path("host2.log");
    Child bot1({VESK_BOT_BIN, "-host", c.bot_host, "-port", port}, log1);
    Child bot2({VESK_BOT_BIN, "-host", c.bot_host, "-port", port}, log2);
    EXPECT_EQ(bot1.wait(), 0) << read_file(log1);
    EXPECT_EQ(bot2.wait(), 0) << read_file(log2);
  }
}

TEST(Processes, TheServerListensOnEveryAddressOfItsName) {
  ServerProcess server(VESK_SERVER_BIN, {"-host", "localhost"});
  ASSERT_NE(server.port(), 0);
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto addresses = resolver.resolve("localhost", std::to_string(server.port()), ec);
  ASSERT_FALSE(ec) << ec.message();
  int reached = 0;
  for (const auto& entry : addresses) {
    SCOPED_TRACE(entry.endpoint().address().to_string());
    // A new socket for each address, closed at the end of the pass, since one that is already
    // connected cannot connect again.
    boost::asio::ip::tcp::socket socket(io);
    socket.connect(entry.endpoint(), ec);
    EXPECT_FALSE(ec) << ec.message();
    reached += !ec;
  }
  // Guards against an empty address list, for which the loop would check nothing and still pass.
  EXPECT_GE(reached, 1);
}

TEST(Processes, ABotGivesUpOnAServerThatStopsAnswering) {
  ServerProcess server(VESK_SERVER_BIN);
  ASSERT_NE(server.port(), 0);
  // Guards lines, which the bot's thread appends to while the test reads it.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<bool> joined{false};
  auto log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    // Set after the push, so once the test sees joined, the matching line is already stored.
    if (line.rfind("joined as ", 0) == 0) joined = true;
  };
  // The second time is the silence limit: 1000 ms here, which the bot's final message reports as
  // "1 s".
  BotTimes times{std::chrono::milliseconds(100), std::chrono::milliseconds(1000)};
  BotRun run;
  // The thread uses run, log and times by reference, so it must be joined before they go out of
  // scope. A fatal assertion before the join would return early and destroy a joinable thread,
  // which ends the program.
  std::thread bot([&] { run = run_bot("127.0.0.1", server.port(), *new_uuid(), log, times); });
  while (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Alone for three silence limits: its polls are answered, so it waits on.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  {
    // Held only for this block. If the lock were kept until the join, the bot would block on its
    // next log line and neither thread could go on.
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines.back(), "joined as Sentinal");
  }
  ::kill(server.pid(), SIGSTOP);
  // A stopped process keeps its sockets open, so the bot meets silence, not a closed connection.
  // Joining before SIGCONT keeps the server frozen until the bot has given up by itself.
  bot.join();
  ::kill(server.pid(), SIGCONT);
  EXPECT_EQ(run.status, 1);
  // No lock is needed once the bot's thread has been joined.
  EXPECT_EQ(lines.back(), "no message from the server for 1 s");
}

}  // namespace
}  // namespace vesk::server
