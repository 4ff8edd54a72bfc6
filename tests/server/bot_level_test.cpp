// The bot's levels: the option that picks one, what each may and may not do over whole games,
// the hard level's look-ahead, and what the hard level reads from its views.
#include <regex>

#include <gtest/gtest.h>

#include "game_notation.hpp"
#include "server/bot_mind.hpp"
#include "server/options.hpp"

namespace vesk::server {
namespace {

struct LevelCase {
  std::vector<std::string_view> args;
  bool with_seed;  // the server's options rather than the bot's
  const char* error;
  Level level;
};

const LevelCase kLevels[] = {
    {{}, false, "", Level::normal},
    {{"-level", "easy"}, false, "", Level::easy},
    {{"-level=normal"}, false, "", Level::normal},
    {{"--level", "hard"}, false, "", Level::hard},
    {{"-level", "easy", "-level", "hard"}, false, "", Level::hard},
    {{"-level", "Hard"}, false, "invalid value \"Hard\" for flag -level: easy, normal or hard", Level::normal},
    {{"-level="}, false, "invalid value \"\" for flag -level: easy, normal or hard", Level::normal},
    {{"-level"}, false, "flag needs an argument: -level", Level::normal},
    {{"-level", "hard"}, true, "flag provided but not defined: -level", Level::normal},
};

TEST(BotLevel, TheOptionParsesAsTabled) {
  for (const auto& c : kLevels) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line + (c.with_seed ? "(server)" : "(bot)"));
    auto o = parse_options(c.args, c.with_seed);
    if (*c.error) {
      ASSERT_FALSE(o.ok());
      EXPECT_EQ(o.error(), c.error);
      continue;
    }
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o->level, c.level);
  }
  for (Level level : {Level::easy, Level::normal, Level::hard}) EXPECT_EQ(parse_level(level_name(level)), level);
}

// A whole game in process between two minds, each fed only the views its side is sent; calls
// check with each view and the move made on it.
template <class Check>
GameStatus play(std::uint64_t seed, Mind sentinal, Mind scourge, Check check) {
  Game game;
  Rng deal(seed);
  start_game(game, deal);
  Mind* minds[2] = {&sentinal, &scourge};
  for (int step = 0; step < 20'000 && game.status == kRunning; ++step) {
    Side side = game.turn;
    GameView view = view_of(game, side);
    auto move = minds[side - 1]->decide(view);
    if (!move) {
      ADD_FAILURE() << "no move on its own turn";
      return game.status;
    }
    check(view, *move);
    EXPECT_TRUE(apply_action(game, side, move->action)) << move->action;
  }
  EXPECT_NE(game.status, kRunning);
  return game.status;
}

TEST(BotLevel, NoLevelDrawsFromAnEmptyDeckAndEveryMoveSaysWhy) {
  const std::regex line(R"((draw|play [0-9]+ [0-3]|attack [0-3]|end)(: | and no more this turn: ).+)");
  const SearchBudget quick{6, {}};
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    for (auto [a, b] : {std::pair{Level::easy, Level::normal}, {Level::normal, Level::normal},
                        {Level::hard, Level::normal}, {Level::normal, Level::hard}}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + std::string(level_name(a)) + " against " +
                   std::string(level_name(b)));
      int draws = 0;
      play(seed, Mind(a, seed, quick), Mind(b, seed + 100, quick), [&](const GameView& view, const BotMove& move) {
        if (move.action == "draw") {
          ++draws;
          EXPECT_GT(view.DeckSize, 0) << "a draw from an empty deck costs life and gains nothing";
        }
        EXPECT_TRUE(std::regex_match(move.why, line)) << move.why;
        EXPECT_EQ(move.why.rfind(move.action, 0), 0u) << move.why;
      });
      EXPECT_GT(draws, 0);
    }
  }
}

struct ReasonCase {
  const char* name;
  testing::GameSetup game;
  const char* why;
};

const ReasonCase kReasons[] = {
    {"an empty slot opposite",
     {.sentinal = {.board = "_ _ 5/5 _"}, .scourge = {.board = "3/3 _ _ _"}, .has_drawn = true},
     "attack 2: their slot is empty, 5 damage"},
    {"a weaker card opposite",
     {.sentinal = {.board = "5/5 _ _ _"}, .scourge = {.board = "3/3 _ _ _"}, .has_drawn = true},
     "attack 0: my 5 beats their 3"},
    {"a draw",
     {.sentinal = {.deck = "0/1 3/3"}},
     "draw: free while my deck has cards (2 left)"},
    {"a card where it beats the one opposite",
     {.sentinal = {.board = "8/4* _ _ _", .hand = "3/3"}, .scourge = {.board = "5/5 _ 1/2 _"}, .has_drawn = true},
     "play 0 2: my best hand card (3), it beats their 2 there next turn"},
    {"no draw from an empty deck",
     {.sentinal = {.hand = "", .deck = ""}, .has_drawn = false},
     "end: nothing left worth doing; no draw, my deck is empty and it would cost 1 life"},
};

TEST(BotLevel, NormalSaysWhyAsTabled) {
  for (const auto& c : kReasons) {
    SCOPED_TRACE(c.name);
    auto move = Mind(Level::normal).decide(view_of(testing::build(c.game), kSentinal));
    ASSERT_TRUE(move);
    EXPECT_EQ(move->why, c.why);
  }
}

// Sentinal at 5 life, its rested 5 in slot 0 due to finish Scourge (at 2) next turn; Scourge's
// 5 and 2 are about to attack the empty slots opposite them, 7 damage. The 3 in hand beats the
// 2, which the normal plan goes for, but only blocking the 5 survives the turn.
const testing::GameSetup kBlockOrLose{
    .sentinal = {.board = "5/5* _ _ _", .hand = "4/3", .life = 5},
    .scourge = {.board = "_ 5/5 1/2 _", .life = 2},
    .has_drawn = true,
    .turns = 21,
};

TEST(BotLevel, HardFindsTheOneMoveThatWins) {
  GameView view = view_of(testing::build(kBlockOrLose), kSentinal);
  auto normal = Mind(Level::normal).decide(view);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->action, "play 0 2");
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    auto hard = Mind(Level::hard, seed, {32, {}}).decide(view);
    ASSERT_TRUE(hard);
    EXPECT_EQ(hard->action, "play 0 1") << hard->why;
    EXPECT_TRUE(std::regex_search(hard->why, std::regex("^play 0 1: won 100% of [0-9]+ playouts in 32 worlds")))
        << hard->why;
  }
  // And played out, it does win.
  Game game = testing::build(kBlockOrLose);
  ASSERT_TRUE(apply_action(game, kSentinal, "play 0 1"));
  Rng rng(1);
  EXPECT_GE(play_out(game, kSentinal, rng), 1.0);
}

// The work of a move is bounded by the games it plays out, the look-ahead's included, so that
// a position with many choices stops early instead of running on to its last world.
TEST(BotLevel, HardStopsDealingWorldsAtItsPlayoutCap) {
  GameView view = view_of(testing::build(kBlockOrLose), kSentinal);
  auto worlds_dealt = [&](SearchBudget budget) {
    auto hard = Mind(Level::hard, 1, budget).decide(view);
    std::smatch m;
    const std::regex of(R"(playouts in ([0-9]+) worlds)");
    if (!hard || !std::regex_search(hard->why, m, of)) return -1;
    EXPECT_EQ(hard->action, "play 0 1") << hard->why;
    return std::stoi(m[1]);
  };
  EXPECT_EQ(worlds_dealt({40, {}, 0}), 40);
  int capped = worlds_dealt({1000, {}, 20});
  EXPECT_GE(capped, 1);
  EXPECT_LT(capped, 40);
}

// The last turn but one: Sentinal at 3 life, Scourge at 1, so Sentinal wins if it lives
// through Scourge's turn. It faces Scourge's 5, 4 and 3, awake, and a 1 its 2s would beat: only
// all three 2s blocking the three attackers leave it alive. The normal plan puts the first on
// the 1 it beats, and so does any one choice followed by the plan: the whole turn must be
// planned, each step chosen for the steps after it.
const testing::GameSetup kThreeBlocks{
    .sentinal = {.hand = "1/2 1/2 1/2", .deck = "0/1 0/1 0/1", .life = 3},
    .scourge = {.board = "0/1 5/5 4/4 3/3", .deck = "0/1 0/1 0/1", .life = 1},
    .has_drawn = true,
    .turns = kTurnLimit - 1,
};

TEST(BotLevel, HardPlansAWholeTurn) {
  EXPECT_EQ(Mind(Level::normal).decide(view_of(testing::build(kThreeBlocks), kSentinal))->action, "play 0 0");
  for (std::uint64_t seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Game game = testing::build(kThreeBlocks);
    Sight sight;
    Rng rng(seed);
    for (int step = 0; step < 10 && game.turn == kSentinal; ++step) {
      GameView view = view_of(game, kSentinal);
      sight.note(view);
      std::string why;
      Action action = hard_action(Sight::known_game(view, game.counters.turns), kSentinal, sight, rng, {200, {}}, &why);
      ASSERT_TRUE(take_action(game, kSentinal, action.kind, action.hand, action.slot)) << why;
    }
    const auto& board = game.seat(kSentinal).board;
    EXPECT_FALSE(board[0]);
    EXPECT_TRUE(board[1] && board[2] && board[3]);
    while (game.turn == kScourge) ASSERT_TRUE(apply_action(game, kScourge, normal_action(game, kScourge).text()));
    EXPECT_EQ(game.status, kSentinalWon);
  }
}

// The tree is kept over a turn: the second choice starts from the node the first one's rounds
// reached, so its root has been tried more often than the rounds it plays itself.
TEST(BotLevel, LaterChoicesOfATurnStartFromTheEarlierRounds) {
  Game game = testing::build(kThreeBlocks);
  Sight sight;
  Rng rng(4);
  HardSearch search;
  std::vector<int> worlds;
  while (game.turn == kSentinal && worlds.size() < 10) {
    GameView view = view_of(game, kSentinal);
    sight.note(view);
    std::string why;
    Action action = search.decide(Sight::known_game(view, game.counters.turns), kSentinal, sight, rng, {200, {}, 0}, &why);
    ASSERT_TRUE(take_action(game, kSentinal, action.kind, action.hand, action.slot)) << why;
    std::smatch m;
    if (std::regex_search(why, m, std::regex("playouts in ([0-9]+) worlds"))) worlds.push_back(std::stoi(m[1]));
  }
  ASSERT_GE(worlds.size(), 2u);
  EXPECT_EQ(worlds[0], 200);
  for (std::size_t i = 1; i < worlds.size(); ++i) EXPECT_GT(worlds[i], 200) << "choice " << i;
  const auto& board = game.seat(kSentinal).board;
  EXPECT_TRUE(!board[0] && board[1] && board[2] && board[3]);
}

// The tree shares a node between games side cannot tell apart, so what it sees is all its number
// may depend on: the hidden cards never, everything shown always.
TEST(BotLevel, WhatTheBotSeesIsAllItsKeyReads) {
  const testing::GameSetup base{.sentinal = {.board = "5/5 _ 6/2 _", .hand = "1/2 8/4", .deck = "0/1 0/1"},
                                .scourge = {.board = "_ 3/3* _ 4/3", .hand = "2/2 5/5", .deck = "0/1 7/1 1/2"},
                                .has_drawn = true,
                                .turns = 7};
  Game game = testing::build(base);
  Sight sight;
  sight.note(view_of(game, kSentinal));
  Game known = Sight::known_game(view_of(game, kSentinal), 7);
  const std::uint64_t key = seen_key(game, kSentinal);
  EXPECT_EQ(seen_key(known, kSentinal), key);
  Rng rng(9);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen_key(sight.determinize(known, kSentinal, rng), kSentinal), key);
  struct Change {
    const char* name;
    void (*change)(Game&);
  };
  const Change shown[] = {
      {"a hand card", [](Game& g) { g.seat(kSentinal).hand[0].Power = 3; }},
      {"the hand's order", [](Game& g) { std::swap(g.seat(kSentinal).hand[0], g.seat(kSentinal).hand[1]); }},
      {"their board card's power", [](Game& g) { g.seat(kScourge).board[3]->Power = 4; }},
      {"a card waking", [](Game& g) { g.seat(kScourge).board[1]->Sick = false; }},
      {"a grown counter", [](Game& g) { ++g.seat(kSentinal).board[2]->Counters; }},
      {"a card gone", [](Game& g) { g.seat(kSentinal).board[0].reset(); }},
      {"my life", [](Game& g) { --g.seat(kSentinal).life; }},
      {"their life", [](Game& g) { --g.seat(kScourge).life; }},
      {"their hand's size", [](Game& g) { g.seat(kScourge).hand.pop_back(); }},
      {"their deck's size", [](Game& g) { g.seat(kScourge).deck.pop_back(); }},
      {"my deck's size", [](Game& g) { g.seat(kSentinal).deck.pop_back(); }},
      {"the draw taken", [](Game& g) { g.has_drawn = false; }},
      {"the turn", [](Game& g) { ++g.counters.turns; }},
  };
  for (const auto& c : shown) {
    SCOPED_TRACE(c.name);
    Game changed = game;
    c.change(changed);
    EXPECT_NE(seen_key(changed, kSentinal), key);
  }
}

TEST(BotLevel, UnseenCardsAreDealtAsTheServerDealsADeck) {
  // Sentinal has seen one card of each type but 6 and 7: its deck holds both, the rest at random.
  testing::GameSetup setup{.sentinal = {.board = "0/1 1/2 2/2 3/3", .hand = "4/3 5/5 8/4",
                                        .deck = "0/1 0/1 0/1 0/1 0/1"}};
  GameView view = view_of(testing::build(setup), kSentinal);
  Sight sight;
  sight.note(view);
  Game known = Sight::known_game(view, 1);
  EXPECT_EQ(known.seat(kSentinal).deck.size(), 5u);
  EXPECT_EQ(known.seat(kSentinal).hand.size(), 3u);
  Rng rng(5);
  for (int i = 0; i < 20; ++i) {
    Game world = sight.determinize(known, kSentinal, rng);
    int sixes = 0, sevens = 0;
    for (const auto& card : world.seat(kSentinal).deck) {
      sixes += card.Type == 6;
      sevens += card.Type == 7;
    }
    EXPECT_GE(sixes, 1);
    EXPECT_GE(sevens, 1);
    EXPECT_EQ(world.seat(kSentinal).hand.size(), 3u);
    EXPECT_EQ(world.seat(kSentinal).board[3]->Power, 3);
  }
}

TEST(BotLevel, AnOpponentThatLeavesFreeMovesUndoneIsSeenToSlip) {
  // Sentinal ends its turn with its slot 1 empty, facing Scourge's awake 5.
  testing::GameSetup before{.sentinal = {.board = "3/3 _ _ _"},
                            .scourge = {.board = "_ 5/5 _ _", .deck = "0/1 0/1"},
                            .has_drawn = true};
  GameView ended_on = view_of(testing::build(before), kSentinal);
  struct Case {
    const char* name;
    testing::GameSetup after;
    bool slipped;
  };
  const Case cases[] = {
      {"drew and attacked",
       {.sentinal = {.board = "3/3 _ _ _", .life = 15}, .scourge = {.board = "_ 5/5* _ _", .deck = "0/1"}}, false},
      {"neither drew nor attacked",
       {.sentinal = {.board = "3/3 _ _ _"}, .scourge = {.board = "_ 5/5 _ _", .deck = "0/1 0/1"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameView next = view_of(testing::build(c.after), kSentinal);
    next.Board->Scourge[1]->Id = ended_on.Board->Scourge[1]->Id;  // the same card a turn later
    Sight sight;
    sight.judge_their_turn(ended_on, next);
    EXPECT_EQ(sight.slip_rate() > 0.0, c.slipped) << sight.slip_rate();
  }
}

}  // namespace
}  // namespace vesk::server
