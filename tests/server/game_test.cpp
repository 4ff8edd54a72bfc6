#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "game_notation.hpp"
#include "server/game.hpp"
#include "vesk_lib/deck.hpp"

namespace vesk::server {
namespace {

using testing::build;
using testing::GameSetup;
using testing::SideSetup;
using testing::summary;

// Marks a table answer as a refusal; the text after it must equal the error exactly.
constexpr std::string_view kRefused = "refused: ";

// One action on one position. The side is the one that sends the action, which may differ from the
// side whose turn it is, and that is how the out-of-turn rows are written.
struct ActionCase {
  const char* name;
  GameSetup before;
  Side side;
  const char* text;
  const char* answer;  // the deck form, "" when none, kRefused and the reason when it fails
  GameSetup after;      // ignored when refused: the game must then be unchanged
};

// Works on its own copy and hands it back, so a row can wrap a braced setup and keep its other
// fields short.
GameSetup with_drawn(GameSetup setup) {
  setup.has_drawn = true;
  return setup;
}

const ActionCase kActions[] = {
    {"draw takes the top card",
     {.sentinal = {.hand = "1/2", .deck = "0/1 3/3"}}, kSentinal, "draw", "|[33 ]|",
     with_drawn({.sentinal = {.hand = "1/2 3/3", .deck = "0/1"}})},
    {"a second draw in one turn is refused",
     with_drawn({.sentinal = {.deck = "0/1"}}), kSentinal, "draw",
     "refused: already drawn this turn", {}},
    {"the first empty-deck draw costs one life",
     {.sentinal = {}}, kSentinal, "draw", "|[]|", with_drawn({.sentinal = {.life = 19}})},
    {"each further empty-deck draw costs one more",
     {.sentinal = {.fatigue = 2}}, kSentinal, "draw", "|[]|",
     with_drawn({.sentinal = {.life = 17}})},
    {"an empty-deck draw at 1 life loses the game",
     {.scourge = {.life = 1}, .turn = kScourge}, kScourge, "draw", "|[]|",
     {.scourge = {.life = 0}, .turn = kNoSide, .has_drawn = true, .status = kSentinalWon}},
    {"play moves the card sick into the slot and answers the hand",
     {.sentinal = {.hand = "1/2 5/5 0/1"}}, kSentinal, "play 1 2", "|[A2  V1 ]|",
     {.sentinal = {.board = "_ _ 5/5* _", .hand = "1/2 0/1"}}},
    {"play reads words between any blanks",
     {.scourge = {.hand = "2/2"}, .turn = kScourge}, kScourge, "  play  0\t 3 ", "|[]|",
     {.scourge = {.board = "_ _ _ 2/2*"}, .turn = kScourge}},
    {"an echo copies the power of its side's strongest card",
     {.sentinal = {.board = "5/5 3/3 _ _", .hand = "7/1"}, .scourge = {.board = "5/9 _ _ _"}},
     kSentinal, "play 0 2", "|[]|",
     {.sentinal = {.board = "5/5 3/3 7/5* _"}, .scourge = {.board = "5/9 _ _ _"}}},
    {"an echo beside a ward copies the ward's power, not base plus power",
     {.scourge = {.board = "8/4* _ _ _", .hand = "7/1"}, .turn = kScourge},
     kScourge, "play 0 1", "|[]|",
     {.scourge = {.board = "8/4* 7/4* _ _"}, .turn = kScourge}},
    {"an echo copies a grown card's power as it stands, and another echo's",
     {.sentinal = {.board = "_ 6/4 7/4 _", .hand = "7/1"}}, kSentinal, "play 0 3", "|[]|",
     {.sentinal = {.board = "_ 6/4 7/4 7/4*"}}},
    {"an echo on an empty board keeps its base power",
     {.sentinal = {.hand = "7/1"}}, kSentinal, "play 0 0", "|[]|",
     {.sentinal = {.board = "7/1* _ _ _"}}},
    {"play into a taken slot is refused",
     {.sentinal = {.board = "1/2 _ _ _", .hand = "3/3"}}, kSentinal, "play 0 0",
     "refused: slot taken", {}},
    {"play of a card beyond the hand is refused",
     {.sentinal = {.hand = "3/3"}}, kSentinal, "play 1 0", "refused: no such hand card", {}},
    {"play beyond the last slot is refused",
     {.sentinal = {.hand = "3/3"}}, kSentinal, "play 0 4", "refused: no such slot", {}},
    {"play with a signed index is refused",
     {.sentinal = {.hand = "3/3"}}, kSentinal, "play -0 0", "refused: no such hand card", {}},
    {"play with a missing slot is refused",
     {.sentinal = {.hand = "3/3"}}, kSentinal, "play 0", "refused: unknown action", {}},
    {"play with a word too many is refused",
     {.sentinal = {.hand = "3/3"}}, kSentinal, "play 0 0 0", "refused: unknown action", {}},
    {"play with words for numbers is refused",
     {.sentinal = {.hand = "3/3"}}, kSentinal, "play one two", "refused: no such hand card", {}},
    {"an attack on an empty slot costs the enemy its power",
     {.sentinal = {.board = "3/3 _ _ _"}}, kSentinal, "attack 0", "|[33* <nil>]|",
     {.sentinal = {.board = "3/3* _ _ _"}, .scourge = {.life = 17}}},
    {"a stronger attacker destroys the defender and rests",
     {.sentinal = {.board = "_ 5/5 _ _"}, .scourge = {.board = "_ 1/2 _ _"}}, kSentinal,
     "attack 1", "|[55* <nil>]|", {.sentinal = {.board = "_ 5/5* _ _"}}},
    {"a weaker attacker is destroyed",
     {.sentinal = {.board = "1/2 _ _ _"}, .scourge = {.board = "5/5* _ _ _"}}, kSentinal,
     "attack 0", "|[<nil> 55*]|", {.scourge = {.board = "5/5* _ _ _"}}},
    {"a tie destroys both",
     {.sentinal = {.board = "_ _ 3/3 _"}, .scourge = {.board = "_ _ 4/3 _"}, .turn = kScourge},
     kScourge, "attack 2", "|[<nil> <nil>]|", {.turn = kScourge}},
    {"a ward blocks like any card",
     {.sentinal = {.board = "5/5 _ _ _"}, .scourge = {.board = "8/4 _ _ _"}}, kSentinal,
     "attack 0", "|[55* <nil>]|", {.sentinal = {.board = "5/5* _ _ _"}}},
    {"an attack to 0 life wins",
     {.sentinal = {.board = "3/3 _ _ _"}, .scourge = {.life = 3}}, kSentinal, "attack 0",
     "|[33* <nil>]|",
     {.sentinal = {.board = "3/3* _ _ _"}, .scourge = {.life = 0}, .turn = kNoSide,
      .status = kSentinalWon}},
    {"a sick card cannot attack",
     {.sentinal = {.board = "3/3* _ _ _"}}, kSentinal, "attack 0", "refused: card is sick", {}},
    {"a ward never attacks",
     {.sentinal = {.board = "8/4 _ _ _"}}, kSentinal, "attack 0",
     "refused: a ward never attacks", {}},
    {"an empty slot cannot attack",
     {.sentinal = {.board = "_ 3/3 _ _"}}, kSentinal, "attack 0", "refused: no card in slot", {}},
    {"an attack beyond the last slot is refused",
     {.sentinal = {.board = "3/3 3/3 3/3 3/3"}}, kSentinal, "attack 4",
     "refused: no such slot", {}},
    {"end passes the turn; only the new side wakes and grows",
     with_drawn({.sentinal = {.board = "3/3* 6/1* _ _"}, .scourge = {.board = "3/3* 6/2* _ _"}}),
     kSentinal, "end", "",
     {.sentinal = {.board = "3/3* 6/1* _ _"}, .scourge = {.board = "3/3 6/3 _ _"},
      .turn = kScourge}},
    {"the end of the last turn but one passes the turn",
     {.sentinal = {.life = 3}, .turns = kTurnLimit - 1}, kSentinal, "end", "",
     {.sentinal = {.life = 3}, .turn = kScourge}},
    {"the end of the last turn gives the game to the side with more life",
     {.sentinal = {.life = 3}, .scourge = {.life = 2}, .turn = kScourge, .turns = kTurnLimit},
     kScourge, "end", "",
     {.sentinal = {.life = 3}, .scourge = {.life = 2}, .turn = kNoSide, .status = kSentinalWon}},
    {"a tie at the last turn goes to the side that moved second",
     {.sentinal = {.life = 7}, .scourge = {.life = 7}, .turns = kTurnLimit}, kSentinal, "end", "",
     {.sentinal = {.life = 7}, .scourge = {.life = 7}, .turn = kNoSide, .status = kScourgeWon}},
    {"draw out of turn is refused", {.sentinal = {.deck = "0/1"}}, kScourge, "draw",
     "refused: not your turn", {}},
    {"end out of turn is refused", {.turn = kScourge}, kSentinal, "end",
     "refused: not your turn", {}},
    {"play out of turn is refused", {.scourge = {.hand = "3/3"}}, kScourge, "play 0 0",
     "refused: not your turn", {}},
    {"attack out of turn is refused",
     {.scourge = {.board = "3/3 _ _ _"}}, kScourge, "attack 0", "refused: not your turn", {}},
    {"an empty action is refused", {}, kSentinal, "", "refused: unknown action", {}},
    {"an unknown action is refused", {}, kSentinal, "dance", "refused: unknown action", {}},
    {"actions are case-sensitive", {.sentinal = {.deck = "0/1"}}, kSentinal, "DRAW",
     "refused: unknown action", {}},
    {"draw takes no argument", {.sentinal = {.deck = "0/1"}}, kSentinal, "draw 2",
     "refused: unknown action", {}},
    {"nothing moves before the game runs",
     {.sentinal = {.deck = "0/1"}, .status = kWaiting}, kSentinal, "draw",
     "refused: game not running", {}},
    {"nothing moves after the game is won",
     {.sentinal = {.deck = "0/1"}, .turn = kNoSide, .status = kScourgeWon}, kSentinal, "draw",
     "refused: game not running", {}},
};

// The ASSERT checks leave the whole test, so a row that fails one hides the rows after it; a
// failed EXPECT lets the loop go on. The trace names the row in either case.
TEST(GameRules, ActionsChangeTheGameAsTabled) {
  for (const auto& c : kActions) {
    SCOPED_TRACE(c.name);
    Game game = build(c.before);
    // Taken before the action because apply_action changes the game in place; a refused row
    // compares against it.
    std::string before = summary(game);
    auto answer = apply_action(game, c.side, c.text);
    // Refused rows end here: their "after" setup is left at its default and would not match the
    // unchanged game.
    if (std::string_view refusal = c.answer; refusal.starts_with(kRefused)) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), refusal.substr(kRefused.size()));
      EXPECT_EQ(summary(game), before);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error();
    // A successful action may carry no list at all, as "end" does, and that is written "" in the
    // table. An empty list is a different answer and prints as "|[]|".
    EXPECT_EQ(answer->has_value() ? deck_form(**answer) : "", c.answer);
    // Both sides of the comparison are summaries, so a row passes even if fatigue or counters
    // differ from those of the expected setup.
    EXPECT_EQ(summary(game), summary(c.after));
  }
}

// The typed form of an action text, where the text names one: what take_action is given.
struct Typed {
  ActionKind kind;
  std::size_t hand = 0, slot = 0;
};

std::optional<Typed> typed(std::string_view text) {
  std::vector<std::string> w;
  std::string word;
  for (char ch : std::string(text) + " ") {
    if (ch != ' ' && ch != '\t') {
      word += ch;
    } else if (!word.empty()) {
      w.push_back(word);
      word.clear();
    }
  }
  auto number = [](const std::string& x) -> std::optional<std::size_t> {
    if (x.empty() || x.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoul(x);
  };
  if (w.size() == 1 && w[0] == "draw") return Typed{ActionKind::draw};
  if (w.size() == 1 && w[0] == "end") return Typed{ActionKind::end};
  if (w.size() == 2 && w[0] == "attack" && number(w[1])) return Typed{ActionKind::attack, 0, *number(w[1])};
  if (w.size() == 3 && w[0] == "play" && number(w[1]) && number(w[2]))
    return Typed{ActionKind::play, *number(w[1]), *number(w[2])};
  return std::nullopt;
}

// Look-ahead plays its games through take_action: every rule of the table, refusals included,
// holds for it as for the text.
TEST(GameRules, TypedActionsFollowTheSameRules) {
  int taken = 0;
  for (const auto& c : kActions) {
    auto action = typed(c.text);
    if (!action) continue;
    SCOPED_TRACE(c.name);
    Game game = build(c.before);
    std::string before = summary(game);
    bool ok = take_action(game, c.side, action->kind, action->hand, action->slot);
    if (std::string_view(c.answer).starts_with(kRefused)) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(summary(game), before);
      EXPECT_FALSE(game.moved);
      continue;
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(summary(game), summary(c.after));
    EXPECT_TRUE(game.moved);
    ++taken;
  }
  EXPECT_GT(taken, 10);
}

TEST(GameRules, AGameWithoutDrawsEndsAtTheTurnLimit) {
  Game game;
  Rng rng(3);
  start_game(game, rng);
  int ends = 0;
  while (game.status == kRunning && ends < 1000) {
    ASSERT_TRUE(apply_action(game, game.turn, "end").ok());
    ++ends;
  }
  EXPECT_EQ(ends, kTurnLimit);
  EXPECT_EQ(game.status, kScourgeWon);  // nobody lost life: the tie goes to Scourge
}

// The strongest card on the board is the 5/5 in slot 2, so the echo played into slot 3 must name
// that card as its target and itself as the owner. Summaries print only type, power and sickness,
// which is why the effect is read from the card directly.
TEST(GameRules, EchoRecordsWhichCardItCopied) {
  Game game = build({.sentinal = {.board = "_ 3/3 5/5 _", .hand = "7/1"}});
  // Has to stop the test on failure: slot 3 would then be empty, and the next line dereferences
  // it.
  ASSERT_TRUE(apply_action(game, kSentinal, "play 0 3").ok());
  const Card& echo = *game.seat(kSentinal).board[3];
  ASSERT_TRUE(echo.Effects);
  ASSERT_EQ(echo.Effects->size(), 1u);
  const Effect& effect = *(*echo.Effects)[0];
  EXPECT_EQ(effect.Owner, echo.Id);
  EXPECT_EQ(effect.Target, game.seat(kSentinal).board[2]->Id);
  // The effect just made is the newest one, so its number must equal the game's running effect
  // counter.
  EXPECT_EQ(effect.ID, game.counters.effects);
  EXPECT_EQ(echo.Position, 3);
  EXPECT_EQ(echo.Owner, kSentinal);
}

// Checks the deal by properties that hold for any shuffle, so it does not depend on which cards
// seed 7 puts in the hand.
TEST(GameRules, StartDealsFullDecksWithEveryType) {
  Game game;
  Rng rng(7);
  start_game(game, rng);
  EXPECT_EQ(game.status, kRunning);
  EXPECT_EQ(game.turn, kSentinal);
  // Gathers ids across both sides, so an id shared between the two decks is caught as well as a
  // repeat within one.
  std::set<Uuid> ids;
  for (Side side : {kSentinal, kScourge}) {
    const Seat& seat = game.seat(side);
    EXPECT_EQ(seat.hand.size(), kStartHand);
    EXPECT_EQ(seat.deck.size() + seat.hand.size(), kDeckSize);
    EXPECT_EQ(seat.life, kStartLife);
    // Starts empty for each side, so one side cannot make up for a kind the other lacks.
    std::set<CardType> types;
    // Hand and deck are counted together because the opening hand has already been taken out of
    // the deck.
    for (const auto* pile : {&seat.hand, &seat.deck}) {
      for (const Card& card : *pile) {
        types.insert(card.Type);
        ids.insert(card.Id);
        EXPECT_EQ(card.Owner, side);
        EXPECT_EQ(card.Power, card.BasePower);
        EXPECT_FALSE(card.Sick);
        // Type 8 must be a spell and no other type may be.
        EXPECT_EQ(card.Spell, card.Type == 8);
      }
    }
    // Duplicates collapse in the set, so the sizes match only when the side holds as many distinct
    // types as there are card kinds.
    EXPECT_EQ(types.size(), kCardKinds.size());
  }
  EXPECT_EQ(ids.size(), 2 * kDeckSize) << "card ids repeat";
}

// Equal seeds must repeat the ids as well as the cards. Ids are compared separately because a
// summary does not print them, and the different seed is told apart by an id too. The front of the
// deck is its bottom card, which no opening draw has touched.
TEST(GameRules, TheSameSeedDealsTheSameGame) {
  Game a, b, c;
  Rng ra(5), rb(5), rc(6);
  start_game(a, ra);
  start_game(b, rb);
  start_game(c, rc);
  EXPECT_EQ(summary(a), summary(b));
  EXPECT_EQ(a.seat(kScourge).deck.front().Id, b.seat(kScourge).deck.front().Id);
  EXPECT_NE(a.seat(kScourge).deck.front().Id, c.seat(kScourge).deck.front().Id);
}

// Only the two draw flags are tabled; the other expected values follow from the side and from the
// cards the test adds to each setup.
struct ViewCase {
  const char* name;
  GameSetup game;
  Side side;
  bool can_draw;
  bool has_drawn;
};

// Drawing is open only to the side to move, in a running game, before it has drawn. Once it has,
// HasDrawn shows for that side alone: the waiting side sees false for both flags.
const ViewCase kViews[] = {
    {"the side to move may draw", {}, kSentinal, true, false},
    {"the other side may not", {}, kScourge, false, false},
    {"after drawing, the mover has drawn", with_drawn({}), kSentinal, false, true},
    {"the waiting side never shows a draw", with_drawn({}), kScourge, false, false},
    {"nobody draws in a won game", {.turn = kNoSide, .status = kSentinalWon}, kSentinal, false, false},
};

// The two sides are given different numbers so that a swapped field shows: Sentinal has 2 hand
// cards, 1 deck card and 15 life, Scourge has 1, 0 and 20. Sentinal's view must therefore give
// Life 15 and EnemyLife 20, and Scourge's view the reverse.
TEST(GameRules, ViewsShowEachSideItsOwnPart) {
  for (const auto& c : kViews) {
    SCOPED_TRACE(c.name);
    // The table is const, so the shared cards are added to a copy; turn, status and has_drawn stay
    // as the row set them.
    GameSetup setup = c.game;
    setup.sentinal.hand = "1/2 3/3";
    setup.sentinal.deck = "0/1";
    setup.sentinal.life = 15;
    setup.scourge.hand = "5/5";
    setup.scourge.board = "_ 4/3* _ _";
    Game game = build(setup);
    GameView view = view_of(game, c.side);
    bool sentinal = c.side == kSentinal;
    EXPECT_EQ(view.CanDraw, c.can_draw);
    EXPECT_EQ(view.HasDrawn, c.has_drawn);
    EXPECT_EQ(view.CurrentTurn, setup.turn);
    EXPECT_EQ(view.Status, setup.status);
    ASSERT_TRUE(view.Player);
    EXPECT_EQ(view.Player->Id, c.side);
    EXPECT_EQ(view.Player->Name, sentinal ? "Sentinal" : "Scourge");
    EXPECT_EQ(view.Player->Hand->size(), sentinal ? 2u : 1u);
    EXPECT_EQ(view.Player->Life, sentinal ? 15 : 20);
    EXPECT_EQ(view.EnemyLife, sentinal ? 20 : 15);
    EXPECT_EQ(view.EnemyHandSize, sentinal ? 1 : 2);
    EXPECT_EQ(view.DeckSize, sentinal ? 1 : 0);
    EXPECT_EQ(view.EnemyDeckSize, sentinal ? 0 : 1);
    ASSERT_TRUE(view.Board);
    // The board is not turned round for the viewer: slot 1 is taken on Scourge's half whichever
    // side looks.
    EXPECT_TRUE(view.Board->Scourge[1].has_value());
    EXPECT_FALSE(view.Board->Sentinal[1].has_value());
  }
}

}  // namespace
}  // namespace vesk::server
