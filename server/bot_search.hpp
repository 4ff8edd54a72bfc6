// The hard level's look-ahead: the free moves at once, else a tree search over its own choices
// (a play of each kind of hand card into each kind of free slot, an attack on an equal or
// stronger card, the end of the turn). Each round deals one game side cannot tell from the one
// it sees and goes down the tree in it with the server's own rules: a choice is picked by how
// often it has won so far, with a bonus for those tried least; the other side's turns are played
// by the normal plan (slipping as often as it has been seen to), and below the tree both sides
// follow the plan to the game's end. A node of the tree is what side sees at a choice, so a
// later turn's choice is made once for all the games that look alike there, never with their
// hidden cards in sight, and the games that reach it are those in which the other side played
// as it was seen to.
#pragma once

#include <chrono>
#include <string>

#include "server/bot_plan.hpp"
#include "server/bot_sight.hpp"

namespace vesk::server {

struct SearchBudget {
  // Rounds, each dealing one determinized game and playing it out once.
  int worlds = 20'000;
  // Stops dealing new worlds after this long (zero: never), so a slow machine still answers in
  // time; the tests and the strength benchmark leave it at zero to stay deterministic.
  std::chrono::milliseconds time_limit{0};
  // Stops dealing new worlds once this many games have been played out, one a round (zero: no
  // cap): a bound on the work that keeps a run repeatable.
  long playouts = 40'000;
};

Action hard_action(const Game& known, Side side, const Sight& sight, Rng& rng, const SearchBudget& budget,
                   std::string* why = nullptr);

// One playout: both sides follow the normal plan until the game is decided, the other side
// making a random move instead at the rate slip. 1 for a win of side's, 0 for a loss, nudged
// by the life margin so that among sure wins the bigger one counts.
double play_out(Game game, Side side, Rng& rng, double slip = 0.0);

// What side sees of a game, as a number: its hand, the board, both lives, the sizes of the rest
// and where the turn stands. Games alike to side's eye give the same number, whatever their
// hidden cards.
std::uint64_t seen_key(const Game& game, Side side);

}  // namespace vesk::server
