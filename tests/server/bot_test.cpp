/*
 * Plays server bots against an in-memory lobby to check how games start, run and end, and checks
 * single move choices against a table of positions. Table takes commands from the bots' queues to
 * Lobby::handle and passes the results to Bot::on_message, whose answers join the queues again. A
 * test adds bots, calls run and then reads outcomes and logs; run can be called again after a bot
 * is added or disconnected, and play resumes where it stopped. The poll test drives a lone Bot by
 * hand, and the move table asks Mind directly.
 */
#include <algorithm>
#include <deque>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "game_notation.hpp"
#include "server/bot.hpp"
#include "server/lobby.hpp"

namespace vesk::server {
namespace {

// Bots and a lobby wired without sockets. Results reach a bot at once; its commands wait in
// its own queue, and the queues are served in an order drawn from a seed, so one bot's
// requests overtake the other's the way they may on real connections.
class Table {
 public:
  // One seed feeds both the lobby and the serving order, so the seed named in a failure trace sets
  // up the same table again.
  explicit Table(std::uint64_t seed) : lobby_(seed), order_(seed) {}

  void add_bot() {
    auto p = std::make_unique<Player>();
    // The first bot's id is all 0x01 bytes, the second's all 0x02. Ids must differ, since deliver
    // routes by id alone.
    p->id.bytes.fill(static_cast<std::uint8_t>(players_.size() + 1));
    // The log callback keeps this pointer. It stays valid when players_ grows, because the vector
    // moves the unique_ptrs and not the Players they own.
    Player* raw = p.get();
    p->bot = std::make_unique<Bot>(p->id, [raw](const std::string& line) { raw->log.push_back(line); });
    for (auto& c : p->bot->start()) p->pending.push_back(c);
    players_.push_back(std::move(p));
  }

  // Serves queued commands until none is left.
  void run(int max_steps = 100'000) {
    for (int steps = 0; steps < max_steps; ++steps) {
      std::vector<Player*> ready;
      for (auto& p : players_)
        if (!p->pending.empty()) ready.push_back(p.get());
      if (ready.empty()) return;
      // The draw picks a bot, not a command: each bot's own commands still go out in the order it
      // issued them.
      Player* from = ready[order_.below(ready.size())];
      SessionCommand c = from->pending.front();
      from->pending.pop_front();
      deliver(lobby_.handle(c));
    }
    // Running out of steps is a failure under the default budget alone; a test that passes a
    // smaller one means to stop mid-game.
    if (max_steps == 100'000) ADD_FAILURE() << "the bots never stopped";
  }

  struct Player {
    Uuid id;
    std::unique_ptr<Bot> bot;
    std::deque<SessionCommand> pending;
    std::vector<std::string> log;
    std::vector<std::string> heard;  // every result text, in order
  };
  Player& operator[](std::size_t i) { return *players_[i]; }
  Lobby& lobby() { return lobby_; }
  // The bot's queued commands are not cleared, so a later run still hands them to the lobby.
  void disconnect(std::size_t i) { deliver(lobby_.disconnect(players_[i]->id)); }
  // A command from someone who is not a bot; returns what it heard.
  Outbox send(const SessionCommand& c) {
    Outbox out = lobby_.handle(c);
    deliver(out);
    return out;
  }

 private:
  // Replies are queued rather than handled here, so the lobby is never re-entered while its outbox
  // is being walked. Messages to an id that is no bot's are dropped, which is why send also
  // returns the outbox.
  void deliver(const Outbox& out) {
    for (const auto& o : out)
      for (auto& p : players_)
        if (p->id == o.to) {
          p->heard.push_back(o.message.Result);
          for (auto& c : p->bot->on_message(o.message)) p->pending.push_back(c);
        }
  }

  Lobby lobby_;
  Rng order_;
  std::vector<std::unique_ptr<Player>> players_;
};

TEST(Bot, TwoBotsPlayWholeGamesUnderAnyInterleaving) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Table table(seed);
    table.add_bot();
    table.add_bot();
    table.run();
    for (std::size_t i = 0; i < 2; ++i) {
      const Bot& bot = *table[i].bot;
      EXPECT_TRUE(bot.done());
      EXPECT_EQ(bot.failure(), "");
      EXPECT_TRUE(bot.outcome() == "Sentinal wins" || bot.outcome() == "Scourge wins") << bot.outcome();
      ASSERT_FALSE(table[i].log.empty());
      EXPECT_EQ(table[i].log.back(), bot.outcome());
      // The result is the last thing a player hears: leaving a decided game is silent.
      const auto& heard = table[i].heard;
      auto win = std::find(heard.begin(), heard.end(), bot.outcome());
      ASSERT_NE(win, heard.end());
      for (auto it = win + 1; it != heard.end(); ++it) EXPECT_TRUE(*it == "update" || *it == "played" || *it == "left") << *it;
    }
    EXPECT_EQ(table[0].bot->outcome(), table[1].bot->outcome());
    EXPECT_EQ(table.lobby().match_count(), 0u);
  }
}

TEST(Bot, EachMoveIsLoggedWithItsReason) {
  Table table(5);
  table.add_bot();
  table.add_bot();
  table.run();
  const std::regex move(R"((Sentinal|Scourge): (draw|play [0-9]+ [0-3]|attack [0-3]|end): .+)");
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& log = table[i].log;
    ASSERT_GT(log.size(), 3u);
    EXPECT_EQ(log.front().rfind("joined as ", 0), 0u) << log.front();
    // Skips the first line, the join, and the last, the outcome: with five lines it checks 1 to 3.
    // The size check above guarantees at least two moves to match.
    for (std::size_t l = 1; l + 1 < log.size(); ++l) EXPECT_TRUE(std::regex_match(log[l], move)) << log[l];
  }
}

TEST(Bot, WaitsForAnOpponentAsLongAsItTakes) {
  Table table(11);
  table.add_bot();
  // Returns once the lone bot has nothing queued; the same bot then carries on in the second run.
  table.run();
  EXPECT_FALSE(table[0].bot->done());
  EXPECT_EQ(table[0].bot->failure(), "");
  table.add_bot();
  table.run();
  EXPECT_TRUE(table[0].bot->done());
  EXPECT_FALSE(table[0].bot->outcome().empty());
}

TEST(Bot, WaitsOnWhenAnOpponentLeavesBeforeTheStart) {
  Table table(13);
  table.add_bot();
  table.run();
  Uuid other;
  // Matches neither bot's id, so the replies to this player reach no bot.
  other.bytes.fill(0x77);
  auto command = [&](const char* word, const Uuid& match) {
    SessionCommand c;
    c.ID = other;
    c.MatchID = match;
    c.Command = word;
    return c;
  };
  Uuid match = table.send(command("query", {})).at(0).message.MatchID;
  table.send(command("join", match));
  table.send(command("leave", match));  // never ready
  table.run();
  EXPECT_FALSE(table[0].bot->done());
  EXPECT_EQ(table[0].bot->failure(), "");
  table.add_bot();
  table.run();
  EXPECT_TRUE(table[0].bot->done());
  EXPECT_FALSE(table[0].bot->outcome().empty());
}

TEST(Bot, PollsOnlyWhileItHasAMatch) {
  Uuid me;
  me.bytes.fill(3);
  Bot bot(me, [](const std::string&) {});
  bot.start();
  EXPECT_TRUE(bot.poll().empty());  // the query's answer has not come
  SessionCommandResult found;
  found.ID = me;
  found.MatchID.bytes.fill(9);
  found.Result = "found";
  bot.on_message(found);
  auto polls = bot.poll();
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].Command, "poll");
  EXPECT_EQ(polls[0].MatchID, found.MatchID);
  bot.give_up("no message from the server for 30 s");
  EXPECT_EQ(bot.failure(), "no message from the server for 30 s");
  EXPECT_TRUE(bot.poll().empty());  // it has left
}

// A running game that has moved is lost by the side that leaves it.
TEST(Bot, WinsWhenTheOpponentLeaves) {
  Table table(12);
  table.add_bot();
  table.add_bot();
  // Twelve served commands, counting both bots' opening ones. The assertions below confirm that
  // this seed and budget stop inside a running game that has moved; changing either may need a new
  // pair.
  table.run(12);  // far enough to start the game, not to end it
  const Match* match = table.lobby().match_of(table[1].id);
  ASSERT_NE(match, nullptr);
  ASSERT_EQ(match->game.status, kRunning);
  ASSERT_TRUE(match->game.moved);
  // Read before the disconnect, while both players still have their seats.
  Side stayer = table.lobby().side_of(table[1].id);
  table.disconnect(0);
  table.run();
  EXPECT_TRUE(table[1].bot->done());
  EXPECT_EQ(table[1].bot->outcome(), std::string(side_name(stayer)) + " wins");
  EXPECT_EQ(table[1].bot->failure(), "");
}

struct MoveCase {
  const char* name;
  testing::GameSetup game;
  // The side whose view is decided on, which need not be the side to move.
  Side side;
  const char* move;  // "" when the bot must not move
};

// Fields a row leaves out keep GameSetup's defaults. Hand and slot numbers count from 0: with hand
// "1/2 5/5 3/3" and board "1/2 _ _ _", "play 1 1" puts the 5/5 in slot 1. The two rows with 3/3
// facing 4/3 belong together: with Scourge's life set to 15 the bot ends its turn, without that it
// attacks. In the first of them slots 1 and 2 face empty slots, so an attack there would show that
// a barred card was used.
const MoveCase kMoves[] = {
    {"draw first", {.sentinal = {.hand = "5/5", .deck = "0/1"}}, kSentinal, "draw"},
    {"then the strongest card into the first free slot",
     {.sentinal = {.board = "1/2 _ _ _", .hand = "1/2 5/5 3/3"}, .has_drawn = true}, kSentinal,
     "play 1 1"},
    {"attack where the slot opposite is empty",
     {.sentinal = {.board = "3/3 _ _ 1/2"}, .scourge = {.board = "5/5 _ _ _"}, .has_drawn = true},
     kSentinal, "attack 3"},
    {"attack where it wins",
     {.scourge = {.board = "_ 3/3 _ _"}, .turn = kScourge, .has_drawn = true},
     kScourge, "attack 1"},
    {"not into a tie while ahead, never with a sick card or a ward",
     {.sentinal = {.board = "3/3 5/5* 8/4 _", .hand = "", .deck = ""},
      .scourge = {.board = "4/3 _ _ _", .life = 15}, .has_drawn = true},
     kSentinal, "end"},
    {"into a tie when the turn limit would go against it",
     {.sentinal = {.board = "3/3 _ _ _"}, .scourge = {.board = "4/3 _ _ _"}, .has_drawn = true},
     kSentinal, "attack 0"},
    {"into a tie with a card that grows",
     {.sentinal = {.board = "3/3 _ _ _"}, .scourge = {.board = "6/3 _ _ _", .life = 15}, .has_drawn = true},
     kSentinal, "attack 0"},
    {"no draw from an empty deck", {.sentinal = {.hand = "", .deck = ""}}, kSentinal, "end"},
    {"nothing on the other side's turn", {.turn = kScourge}, kSentinal, ""},
    {"nothing once the game is over", {.turn = kNoSide, .status = kSentinalWon}, kSentinal, ""},
};

TEST(Bot, NormalMovesAsTabled) {
  for (const auto& c : kMoves) {
    SCOPED_TRACE(c.name);
    GameView view = view_of(testing::build(c.game), c.side);
    // A fresh Mind for each row keeps one decision from influencing the next. No move comes back
    // as an empty optional, compared as "".
    auto move = Mind(Level::normal).decide(view);
    EXPECT_EQ(move ? move->action : "", c.move);
  }
}

}  // namespace
}  // namespace vesk::server
