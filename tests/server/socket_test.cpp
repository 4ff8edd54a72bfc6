#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <gtest/gtest.h>

#include "server/game.hpp"
#include "server/refusal_log.hpp"
#include "server/ws_server.hpp"
#include "ws_test_client.hpp"

namespace vesk::server {
namespace {

using testing::make_command;
using testing::RawClient;

class ServerOnThread {
 public:
  explicit ServerOnThread(ServerConfig config = small_limits()) {
    config.port = 0;
    server_ = std::make_unique<WsServer>(io_, config);
    listen_error_ = server_->listen();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerOnThread() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listen_error_ ? 0 : server_->port(); }
  // As on SIGTERM: the server closes every connection and its thread then ends.
  void begin_shutdown() {
    boost::asio::post(io_, [this] { server_->shutdown([this] { io_.stop(); }); });
  }
  void wait_stopped() { thread_.join(); }

  static ServerConfig small_limits() {
    ServerConfig c;
    c.seed = 4;
    c.handshake_timeout = std::chrono::milliseconds(300);
    c.send_queue_max = 32;
    return c;
  }

 private:
  // Declared before server_, which is built on it, so it is destroyed after the server.
  boost::asio::io_context io_;
  std::unique_ptr<WsServer> server_;
  boost::system::error_code listen_error_;
  std::thread thread_;
};

// The server's log lines, written on its thread and read on the test's.
class LogLines {
 public:
  // Hooks the server's log into this capture; the capture must outlive the server.
  ServerConfig config(ServerConfig c = ServerOnThread::small_limits()) {
    c.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    return c;
  }
  // Empties the capture, so each call gives just the lines logged since the previous one.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using testing::id;
using testing::read_until;

// Two connections in a started game; returns the match id.
Uuid start_game(RawClient& a, RawClient& b) {
  // Player 1 queries and joins before player 2 does, and each answer is awaited, which fixes who
  // gets which seat. The checks are EXPECT rather than ASSERT because ASSERT needs a function that
  // returns void.
  SessionCommandResult found;
  a.write(make_command(id(1), {}, "query"));
  EXPECT_TRUE(read_until(a, "found", &found));
  b.write(make_command(id(2), {}, "query"));
  EXPECT_TRUE(read_until(b, "found"));
  Uuid m = found.MatchID;
  a.write(make_command(id(1), m, "join"));
  EXPECT_TRUE(read_until(a, "joined p1"));
  b.write(make_command(id(2), m, "join"));
  EXPECT_TRUE(read_until(b, "joined p2"));
  a.write(make_command(id(1), m, "play", "s", "ready"));
  b.write(make_command(id(2), m, "play", "s", "ready"));
  EXPECT_TRUE(read_until(a, "played"));
  EXPECT_TRUE(read_until(b, "played"));
  return m;
}

// Covers text that is not JSON, JSON of the wrong shape, fields of the wrong type, and a command
// word that does not exist. The last two rows are wrong only inside game_command.
const char* const kBadMessages[] = {
    "not json",
    "{",
    "",
    "   ",
    "[1,2]",
    "\"query\"",
    "null",  // reads as a command with the nil player id
    R"({"player_id":5,"match_id":"00000000-0000-0000-0000-000000000000","command":"query"})",
    R"({"player_id":"07070707-0707-4707-0707-070707070707","match_id":"nope","command":"query"})",
    R"({"player_id":"07070707-0707-4707-0707-070707070707","command":7})",
    R"({"player_id":"07070707-0707-4707-0707-070707070707","command":"dance"})",
    (R"({"player_id":"07070707-0707-4707-0707-070707070707","command":"play",)"
     R"("game_command":{"player_id":"one","type":"s","cmd":"g"}})"),
    R"({"player_id":"07070707-0707-4707-0707-070707070707","command":"play","game_command":5})",
};

// Each write is followed by exactly one read, with nothing skipped. A second answer to one bad
// message would be read in place of the next one and at the latest turn the final "found" into a
// mismatch.
TEST(ServerSocket, BadInputIsAnsweredAndTheConnectionGoesOn) {
  ServerOnThread server;
  ASSERT_NE(server.port(), 0);
  RawClient c(server.port());
  ASSERT_FALSE(c.handshake_error()) << c.handshake_error().message();
  for (const char* bad : kBadMessages) {
    SCOPED_TRACE(bad);
    ASSERT_FALSE(c.write(bad));
    EXPECT_EQ(c.read_result(), "generic error");
  }
  // A binary message is read like a text one; the connection is bound to the player that
  // sent the first well-formed command.
  Uuid bound = *parse_uuid("07070707-0707-4707-0707-070707070707");
  ASSERT_FALSE(c.write(to_json(make_command(bound, {}, "query")), true));
  EXPECT_EQ(c.read_result(), "found");
}

struct RefusalCase {
  const char* name;
  char who;             // 'a' Sentinal, 'b' Scourge, 'n' a fresh connection
  std::string message;  // "MATCH" stands for the game's match id
  std::string logged;   // the log line, the message as sent standing for "COMMAND"
};

// Replaces the first MATCH, whose length is 5, and returns text without it unchanged, as for the
// "null" row.
std::string with_match(std::string text, const Uuid& match) {
  auto at = text.find("MATCH");
  return at == std::string::npos ? text : text.replace(at, 5, match.str());
}

// Leaves MATCH in the text, because the table is built before any game exists; with_match fills it
// in at run time.
std::string play_json(std::uint8_t who, const char* type, const char* cmd) {
  return R"({"player_id":")" + id(who).str() + R"(","match_id":"MATCH","command":"play",)" +
         R"("game_command":{"player_id":0,"type":")" + type + R"(","cmd":")" + cmd + R"("}})";
}

const RefusalCase kRefusals[] = {
    {"out of turn", 'b', play_json(2, "a", "draw"),
     "refused command from player 2 (not your turn): COMMAND"},
    {"an empty slot attacks", 'a', play_json(1, "a", "attack 0"),
     "refused command from player 1 (no card in slot): COMMAND"},
    {"no such hand card", 'a', play_json(1, "a", "play 9 0"),
     "refused command from player 1 (no such hand card): COMMAND"},
    {"an unknown state command", 'a', play_json(1, "s", "dance"),
     "refused command from player 1 (unknown state command): COMMAND"},
    {"someone else's match", 'n',
     R"({"player_id":"09090909-0909-4909-0909-090909090909","match_id":"MATCH","command":"join"})",
     "refused command from no player (not in this match): COMMAND"},
    {"no player id", 'n', "null", "refused command from no player (no player id): null"},
    {"another connection's player", 'n',
     R"({"player_id":")" + id(1).str() + R"(","command":"poll"})",
     "refused command from no player (player id in use on another connection): COMMAND"},
    {"a player other than the connection's", 'a',
     R"({"player_id":")" + id(2).str() + R"(","command":"poll"})",
     "refused command from player 1 (player id not this connection's): COMMAND"},
    {"unreadable, with controls escaped", 'a', "\x1b[2J\x07{\n",
     "refused command from player 1 (unreadable message: syntax error): \\x1b[2J\\x07{\\n"},
    {"a direction override cannot turn the line around", 'a',
     "\xe2\x80\xae\"}dnammoc\xe2\x80\xac\xe2\x80\xa8\xe2\x80\x8b\xef\xbb\xbf",
     "refused command from player 1 (unreadable message: syntax error): "
     "\\u202e\"}dnammoc\\u202c\\u2028\\u200b\\ufeff"},
};

// Commands go out over the two seated connections or a new one. Answers are awaited with
// read_until, since a and b may have other results of the game waiting ahead of the error.
TEST(ServerSocket, EachRefusedCommandIsExplainedInTheLog) {
  LogLines log;
  ServerOnThread server(log.config());
  RawClient a(server.port()), b(server.port());
  Uuid m = start_game(a, b);
  // Drops whatever was logged during setup, so the first row sees only its own line.
  log.take();
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    std::string message = with_match(c.message, m);
    // Made anew for each row, so an 'n' row starts on a connection with no player bound to it.
    RawClient fresh(server.port());
    RawClient& sender = c.who == 'a' ? a : c.who == 'b' ? b : fresh;
    ASSERT_FALSE(sender.write(message));
    // The client is told no more than before; the reason is logged before the answer goes.
    ASSERT_TRUE(read_until(sender, "generic error"));
    std::string logged = c.logged;
    // The message goes in after its match id was filled in, so the log must repeat the text as
    // sent. Rows without COMMAND spell the line out; the one with controls has to, as its logged
    // form differs from the message.
    if (auto at = logged.find("COMMAND"); at != std::string::npos) logged.replace(at, 7, message);
    EXPECT_EQ(log.take(), std::vector<std::string>{logged});
  }
}

TEST(ServerSocket, AcceptedCommandsLeaveTheLogEmpty) {
  LogLines log;
  ServerOnThread server(log.config());
  RawClient a(server.port()), b(server.port());
  Uuid m = start_game(a, b);
  a.write(make_command(id(1), m, "play", "a", "draw"));
  EXPECT_TRUE(read_until(a, "played"));
  // Only the first line, which a seeded server always writes.
  EXPECT_EQ(log.take(), std::vector<std::string>{
      "-seed 4: deals and ids are predictable, any player can learn the other's cards; "
      "for tests and benchmarks only"});
}

TEST(ServerSocket, ASeatNeverJoinedIsReleasedAndTwoNewPlayersStartAGame) {
  ServerConfig config = ServerOnThread::small_limits();
  config.reserve_timeout = std::chrono::milliseconds(200);
  ServerOnThread server(config);
  RawClient squatter(server.port());
  SessionCommandResult held;
  squatter.write(make_command(id(9), {}, "query"));
  ASSERT_TRUE(read_until(squatter, "found", &held));
  // Its polls are answered, with nothing new, until the seat goes; nothing else reaches it.
  std::string answer;
  // An empty result means nothing new, and "generic error" that the seat is gone. With 25 ms
  // between polls the loop waits at least 10 seconds before giving up, far beyond the 200 ms
  // reservation.
  for (int i = 0; i < 400 && answer != "generic error"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    squatter.write(make_command(id(9), held.MatchID, "poll"));
    answer = squatter.read_result();
    ASSERT_TRUE(answer.empty() || answer == "generic error") << answer;
  }
  ASSERT_EQ(answer, "generic error");
  // The old match id no longer lets the player in: a join that comes after the release is refused
  // like the poll.
  squatter.write(make_command(id(9), held.MatchID, "join"));
  EXPECT_EQ(squatter.read_result(), "generic error");

  RawClient a(server.port()), b(server.port());
  SessionCommandResult found_a, found_b;
  a.write(make_command(id(1), {}, "query"));
  ASSERT_TRUE(read_until(a, "found", &found_a));
  b.write(make_command(id(2), {}, "query"));
  ASSERT_TRUE(read_until(b, "found", &found_b));
  // Equal ids show that the two players were paired in one match, and that neither was left
  // waiting for the squatter.
  EXPECT_EQ(found_a.MatchID, found_b.MatchID);
  Uuid m = found_a.MatchID;
  a.write(make_command(id(1), m, "join"));
  b.write(make_command(id(2), m, "join"));
  a.write(make_command(id(1), m, "play", "s", "ready"));
  b.write(make_command(id(2), m, "play", "s", "ready"));
  SessionCommandResult state;
  ASSERT_TRUE(read_until(a, "played", &state));
  ASSERT_TRUE(state.GameResult && state.GameResult->StateResult);
  EXPECT_EQ(state.GameResult->StateResult->Status, kRunning);
  EXPECT_TRUE(read_until(b, "Sentinal turn"));
}

// The first command ties connection a to player 1. After that b may not use the same player, and a
// may not switch to player 2.
TEST(ServerSocket, AConnectionSpeaksForOnePlayerOnly) {
  ServerOnThread server;
  RawClient a(server.port()), b(server.port());
  a.write(make_command(id(1), {}, "query"));
  EXPECT_EQ(a.read_result(), "found");
  b.write(make_command(id(1), {}, "query"));
  EXPECT_EQ(b.read_result(), "generic error");
  a.write(make_command(id(2), {}, "query"));
  EXPECT_EQ(a.read_result(), "generic error");
}

// The inner scope destroys b, which closes its socket without a leave command. read_until discards
// what it passes over, so the second call also requires the update to come after the notice.
TEST(ServerSocket, AClosedConnectionTellsTheOtherPlayer) {
  ServerOnThread server;
  RawClient a(server.port());
  {
    RawClient b(server.port());
    start_game(a, b);
  }
  EXPECT_TRUE(read_until(a, "Scourge player has left"));
  EXPECT_TRUE(read_until(a, "update"));
}

TEST(ServerSocket, AnOversizedMessageClosesOnlyItsConnection) {
  ServerOnThread server;
  RawClient big(server.port());
  // The id alone is 70 * 1024 = 71,680 bytes long.
  std::string huge = R"({"player_id":")" + std::string(70 * 1024, 'a') + R"("})";
  big.write(huge);
  // The "error: " prefix comes from RawClient::read when the read itself fails, so this means the
  // connection was closed and not that the command was refused. The result of the write is
  // ignored, as the server may hang up while it is still going on.
  EXPECT_EQ(big.read_result().rfind("error: ", 0), 0u);
  RawClient next(server.port());
  next.write(make_command(id(3), {}, "query"));
  EXPECT_EQ(next.read_result(), "found");
}

TEST(ServerSocket, ASilentConnectionIsDroppedBeforeItsHandshake) {
  ServerOnThread server;
  // An empty path makes RawClient stop after the TCP connect, so the server waits for an upgrade
  // request that never comes and its 300 ms handshake timeout applies.
  RawClient idle(server.port(), "");
  ASSERT_FALSE(idle.handshake_error());
  char byte;
  boost::system::error_code ec;
  // Blocks until the server closes the connection; eof means it was closed in an orderly way
  // without a byte being sent.
  idle.ws().next_layer().read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
}

TEST(ServerSocket, APeerThatStopsAnsweringPingsIsDropped) {
  ServerConfig config = ServerOnThread::small_limits();
  // Short, so the blocking read loop below ends soon; the loop has no limit of its own and stops
  // only when a read fails.
  config.idle_timeout = std::chrono::milliseconds(400);
  ServerOnThread server(config);
  RawClient quiet(server.port());
  ASSERT_FALSE(quiet.handshake_error());
  // Reading the bare socket sees the server's pings but never answers them.
  char bytes[256];
  boost::system::error_code ec;
  while (!ec) quiet.ws().next_layer().read_some(boost::asio::buffer(bytes), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
}

TEST(ServerSocket, APeerThatAnswersPingsStays) {
  // A pong has half an idle period to arrive: a wide margin for a loaded machine.
  ServerConfig config = ServerOnThread::small_limits();
  config.idle_timeout = std::chrono::milliseconds(1000);
  ServerOnThread server(config);
  RawClient alive(server.port());
  // One thread: a pending read answers the pings while a timer waits out several idle periods,
  // then the query goes out and its answer ends the read.
  boost::beast::flat_buffer buffer;
  // Starts as an error, so the check after run() also fails if the read never completed.
  boost::system::error_code read_error = boost::asio::error::would_block;
  alive.ws().async_read(buffer, [&](boost::system::error_code ec, std::size_t) { read_error = ec; });
  // 2500 ms is two and a half idle periods of 1000 ms, so a peer that was not answering pings
  // would be gone before the query is sent.
  boost::asio::steady_timer later(alive.ws().get_executor(), std::chrono::milliseconds(2500));
  // Kept outside the timer's handler because async_write only refers to the bytes, which must live
  // until the write has finished.
  std::string query = to_json(make_command(id(5), {}, "query"));
  later.async_wait([&](boost::system::error_code) {
    alive.ws().async_write(boost::asio::buffer(query), [](boost::system::error_code, std::size_t) {});
  });
  // Returns once no work is left, that is when the timer, the write and the read have completed.
  alive.io().run();
  ASSERT_FALSE(read_error) << read_error.message();
  auto result = read_session_command_result(boost::beast::buffers_to_string(buffer.data()));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->Result, "found");
}

TEST(ServerSocket, OnlyTheGamePathUpgrades) {
  ServerOnThread server;
  RawClient elsewhere(server.port(), "/other");
  EXPECT_TRUE(elsewhere.handshake_error());
  RawClient right(server.port(), "/ws");
  EXPECT_FALSE(right.handshake_error());
}

TEST(ServerSocket, AClientThatNeverReadsIsCutOff) {
  ServerOnThread server;
  RawClient a(server.port());
  // A receive buffer of 4096 bytes leaves little room on the client's side, so unread answers back
  // up into the server sooner.
  RawClient b(server.port(), "/ws", 4096);
  Uuid m = start_game(a, b);
  // Ask for state after state without reading: the answers fill the socket buffers, then the
  // server's queue, and then the server must hang up, which fails a later write.
  constexpr int kLimit = 1'000'000;
  int written = 0;
  while (written < kLimit && !b.write(make_command(id(2), m, "play", "s", "g"))) ++written;
  // Reaching the limit would mean that no write failed, so the server kept the connection however
  // much was waiting to be sent.
  EXPECT_LT(written, kLimit);
  // The other side of the match hears of it and the server goes on.
  EXPECT_TRUE(read_until(a, "Scourge player has left"));
  RawClient c(server.port());
  c.write(make_command(id(3), {}, "query"));
  EXPECT_EQ(c.read_result(), "found");
}

TEST(ServerSocket, AQuietQueryKeepsNoTwoJoinedPlayersApart) {
  ServerConfig config = ServerOnThread::small_limits();
  config.reserve_timeout = std::chrono::milliseconds(300);
  ServerOnThread server(config);
  RawClient quiet(server.port()), h1(server.port()), h2(server.port());
  for (auto* c : {&quiet, &h1, &h2}) c->set_read_timeout(std::chrono::seconds(20));
  SessionCommandResult held, found1, found2;
  quiet.write(make_command(id(9), {}, "query"));
  ASSERT_TRUE(read_until(quiet, "found", &held));
  h1.write(make_command(id(1), {}, "query"));
  ASSERT_TRUE(read_until(h1, "found", &found1));
  h1.write(make_command(id(1), found1.MatchID, "join"));
  h1.write(make_command(id(1), found1.MatchID, "play", "s", "ready"));
  ASSERT_TRUE(read_until(h1, "Sentinal player is ready"));
  h2.write(make_command(id(2), {}, "query"));
  ASSERT_TRUE(read_until(h2, "found", &found2));
  h2.write(make_command(id(2), found2.MatchID, "join"));
  h2.write(make_command(id(2), found2.MatchID, "play", "s", "ready"));
  // One running game, whenever the quiet seat goes and whatever it does after.
  SessionCommandResult state1, state2;
  ASSERT_TRUE(read_until(h1, "played", &state1));
  ASSERT_TRUE(read_until(h2, "played", &state2));
  ASSERT_TRUE(state1.GameResult && state1.GameResult->StateResult);
  ASSERT_TRUE(state2.GameResult && state2.GameResult->StateResult);
  EXPECT_EQ(state1.GameResult->StateResult->Status, kRunning);
  EXPECT_EQ(state2.GameResult->StateResult->Player->Id, kScourge);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  quiet.write(make_command(id(9), {}, "query"));
  ASSERT_TRUE(read_until(quiet, "found"));
  // A move of one is news to the other: the two share the game.
  h1.write(make_command(id(1), found1.MatchID, "play", "a", "draw"));
  ASSERT_TRUE(read_until(h1, "played"));
  h2.write(make_command(id(2), found2.MatchID, "play", "s", "g"));
  SessionCommandResult after;
  ASSERT_TRUE(read_until(h2, "played", &after));
  EXPECT_EQ(after.GameResult->StateResult->EnemyHandSize, 5);
}

TEST(ServerSocket, AFloodOfRefusalsGetsTenLinesAndOneForTheRest) {
  LogLines log;
  ServerOnThread server(log.config());
  log.take();  // the seeded server's first line
  {
    RawClient c(server.port());
    for (int i = 0; i < 50; ++i) {
      ASSERT_FALSE(c.write("not json"));
      ASSERT_EQ(c.read_result(), "generic error");
    }
  }
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && (lines.empty() || lines.back().rfind("refused 4", 0) != 0); ++i) {
    auto more = log.take();
    lines.insert(lines.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The fifty came well within a second on any machine that runs this at all; if not, the
  // held-back count is smaller but the lines still stop at ten a second.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "refused command from no player (unreadable message: syntax error): not json");
  EXPECT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.back(),
            "refused 40 more commands from no player, not logged (at most 10 lines a second for a connection)");
}

std::uint64_t dropped_count(const std::string& line) {
  const std::string prefix = "dropped ";
  if (line.rfind(prefix, 0) != 0) return 0;
  return std::stoull(line.substr(prefix.size()));
}

// Many connections, each within its own ten lines a second, together within the server's
// budget; what it drops is counted, and a player who comes after the flood is heard again.
TEST(ServerSocket, AFloodFromManyConnectionsStaysWithinTheServersLogBudget) {
  LogLines log;
  ServerConfig config = log.config();
  config.max_per_address = 0;
  ServerOnThread server(config);
  log.take();  // the seeded server's first line
  constexpr int kConnections = 400, kRefusalsEach = 30;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kConnections; ++i) {
    RawClient c(server.port());
    for (int r = 0; r < kRefusalsEach; ++r) {
      ASSERT_FALSE(c.write("not json"));
      ASSERT_EQ(c.read_result(), "generic error");
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<std::string> lines;
  std::uint64_t dropped = 0, reports = 0;
  auto collect = [&] {
    for (auto& line : log.take()) {
      if (auto n = dropped_count(line)) {
        dropped += n;
        ++reports;
      } else {
        lines.push_back(std::move(line));
      }
    }
  };
  // Every dropped line is said within a second of its drop.
  RawClient late(server.port());
  bool heard = false;
  for (int i = 0; i < 20 && !heard; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(late.write(make_command(id(9), {}, "dance")));
    ASSERT_EQ(late.read_result(), "generic error");
    collect();
    heard = !lines.empty() && lines.back().find("(unknown command)") != std::string::npos;
  }
  EXPECT_TRUE(heard) << "a refusal after the flood was not logged within two seconds";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  collect();
  // Each connection offered its ten refusal lines and the count of the rest at least.
  EXPECT_GE(lines.size() + dropped, std::uint64_t{kConnections} * (kRefusalLinesPerSecond + 1));
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(reports, static_cast<std::uint64_t>(seconds) + 4);
  EXPECT_LE(static_cast<double>(lines.size()), kLogBurst + kLogLinesPerSecond * (seconds + 3.5))
      << "in " << seconds << " s";
}

// One address gets max_per_address connections at once, however many it opens; others still
// get in, and it gets one again once one of its own has gone.
TEST(ServerSocket, OneAddressHoldsAtMostItsShareOfConnections) {
  ServerConfig config = ServerOnThread::small_limits();
  ASSERT_EQ(config.max_per_address, 16u);
  ServerOnThread server(config);
  std::vector<std::unique_ptr<RawClient>> own;
  for (int i = 0; i < 16; ++i) {
    own.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_FALSE(own.back()->handshake_error()) << i;
  }
  RawClient refused(server.port(), "/ws", 0, "127.0.0.1", std::chrono::seconds(5));
  EXPECT_TRUE(refused.handshake_error());
  RawClient other(server.port(), "/ws", 0, "127.0.0.2");
  ASSERT_FALSE(other.handshake_error()) << other.handshake_error().message();
  ASSERT_FALSE(other.write(make_command(id(1), {}, "query")));
  EXPECT_EQ(other.read_result(), "found");
  own.pop_back();
  bool back_in = false;
  for (int i = 0; i < 200 && !back_in; ++i) {
    RawClient again(server.port(), "/ws", 0, "127.0.0.1", std::chrono::seconds(5));
    back_in = !again.handshake_error();
    if (!back_in) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(back_in);
}

TEST(ServerSocket, ShutdownClosesEveryConnectionWithGoingAway) {
  ServerConfig config;  // the close handshake has as long as a real server gives it
  config.seed = 4;
  ServerOnThread server(config);
  RawClient a(server.port()), b(server.port()), idle(server.port());
  start_game(a, b);
  server.begin_shutdown();
  for (auto* c : {&a, &b, &idle}) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!ec) c->ws().read(buffer, ec);
    EXPECT_EQ(ec, boost::beast::websocket::error::closed) << ec.message();
    EXPECT_EQ(c->ws().reason().code, boost::beast::websocket::close_code::going_away);
  }
  server.wait_stopped();
}

TEST(ServerSocket, ShutdownEndsAfterTheWaitWhenAClientNeverAnswers) {
  ServerConfig config = ServerOnThread::small_limits();
  config.close_wait = std::chrono::milliseconds(300);
  ServerOnThread server(config);
  RawClient deaf(server.port());  // never reads, so never answers the close
  deaf.write(make_command(id(4), {}, "query"));
  auto start = std::chrono::steady_clock::now();
  server.begin_shutdown();
  server.wait_stopped();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace vesk::server
