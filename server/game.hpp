// The rules of one game between the Sentinal side (1) and the Scourge side (2), kept free of
// matches and networking: a Game value plus a command gives a new Game value and an answer.
//
// Game status numbering, as sent in GameView::Status ("game_status"):
//   0  waiting: the sides are joining and readying
//   1  running
//   2  Sentinal won
//   3  Scourge won
//   4  abandoned: a player left a running game before anyone moved
//
// A side that gives a running game up (leaves it, its connection drops) loses it once any
// action has been taken; before that nothing was at stake and the game is only abandoned.
//
// Turn, in short: Sentinal moves first. At the start of a side's turn its board cards wake
// (no longer sick) and its growing cards gain a counter. During its turn a side may draw once,
// play hand cards into empty slots (they arrive sick), attack with awake cards (they rest,
// shown sick, until the side's next turn) and end the turn. Drawing from an empty deck costs
// 1 life the first time, 2 the second, and so on. Drawing is optional, so that alone would not
// end every game: the end of the kTurnLimit-th turn decides a game still running on life, the
// side that moved second winning a tie. (A turn nobody ends in time is ended by the lobby.)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "server/cards.hpp"
#include "vesk_lib/deck.hpp"
#include "vesk_lib/game_view.hpp"

namespace vesk::server {

using Side = std::int64_t;
inline constexpr Side kNoSide = 0;
inline constexpr Side kSentinal = 1;
inline constexpr Side kScourge = 2;

inline constexpr GameStatus kWaiting = 0;
inline constexpr GameStatus kRunning = 1;
inline constexpr GameStatus kSentinalWon = 2;
inline constexpr GameStatus kScourgeWon = 3;
inline constexpr GameStatus kAbandoned = 4;

inline constexpr std::int64_t kStartLife = 20;
inline constexpr std::size_t kStartHand = 4;
inline constexpr std::size_t kSlots = 4;
inline constexpr std::int64_t kTurnLimit = 200;

Side other_side(Side side);
// "Sentinal" or "Scourge".
std::string_view side_name(Side side);

struct Seat {
  std::vector<Card> deck;  // the back is the top
  std::vector<Card> hand;
  std::array<std::optional<Card>, kSlots> board;
  std::int64_t life = kStartLife;
  std::int64_t fatigue = 0;  // empty-deck draws so far
  bool ready = false;
};

struct Counters {
  std::int64_t turns = 0;
  std::int64_t draws = 0;
  std::int64_t plays = 0;
  std::int64_t attacks = 0;
  std::int64_t destroyed = 0;
  std::int64_t effects = 0;  // also the last Effect ID handed out
};

struct Game {
  std::array<Seat, 2> seats;
  GameStatus status = kWaiting;
  Side turn = kNoSide;  // whose turn; kNoSide unless running
  bool has_drawn = false;
  bool moved = false;  // an action has been taken; from then on giving up loses
  Counters counters;

  Seat& seat(Side side) { return seats[static_cast<std::size_t>(side - 1)]; }
  const Seat& seat(Side side) const { return seats[static_cast<std::size_t>(side - 1)]; }
};

// An action's answer to its sender: a Deck, or nothing for "end".
using Answer = std::optional<Deck>;

// Deals both decks and hands and gives Sentinal the first turn. Only from kWaiting.
void start_game(Game& game, Rng& rng);

// Ends the running game's current turn as "end" does: the other side's turn begins, or after
// the kTurnLimit-th turn the game is decided.
void end_turn(Game& game);

// Applies one action text ("draw", "play H S", "attack S", "end") for side. On failure the
// game is unchanged and the error names why; the sender then only hears "generic error".
Result<Answer> apply_action(Game& game, Side side, std::string_view text);

// apply_action without its text and its answer, for look-ahead that plays many games out: the
// same rules, the hand card and slot given as indices (draw and end ignore them, attack the
// hand). False, the game unchanged, where apply_action would fail.
enum class ActionKind { draw, play, attack, end };
bool take_action(Game& game, Side side, ActionKind kind, std::size_t hand = 0, std::size_t slot = 0);

// Side gives the running game up: the other side wins once the game has moved, else the game
// is abandoned. Does nothing to a game not running.
void give_up(Game& game, Side side);

// The game as side sees it.
GameView view_of(const Game& game, Side side);

}  // namespace vesk::server
