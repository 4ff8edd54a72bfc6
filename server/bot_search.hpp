// The hard level's look-ahead: the free moves at once, else every choice left (a play of each
// kind of hand card into each kind of free slot, an attack on an equal or stronger card, the
// end of the turn) is weighed by playing the game out in many games side cannot tell from the
// one it sees, with the server's own rules. In each of those games side plays the rest of this
// turn and all of its next one looking one choice ahead there, with every card of that game in
// sight; after that both sides follow the normal plan (the other side, throughout, slipping as
// often as it has been seen to). Judging a choice by normal play alone misses what it sets up
// for the next turn: a card kept back to answer theirs, a slot left open on purpose.
#pragma once

#include <chrono>
#include <string>

#include "server/bot_plan.hpp"
#include "server/bot_sight.hpp"

namespace vesk::server {

struct SearchBudget {
  // Determinized games; each is played out once after every choice, so choices are compared
  // on the same hidden cards.
  int worlds = 200;
  // Stops dealing new worlds after this long (zero: never), so a slow machine still answers in
  // time; the tests and the strength benchmark leave it at zero to stay deterministic.
  std::chrono::milliseconds time_limit{0};
  // Stops dealing new worlds once this many games have been played out, those inside the
  // look-ahead included (zero: no cap): a bound on the work that keeps a run repeatable.
  long playouts = 40'000;
};

Action hard_action(const Game& known, Side side, const Sight& sight, Rng& rng, const SearchBudget& budget,
                   std::string* why = nullptr);

// One playout: both sides follow the normal plan until the game is decided, the other side
// making a random move instead at the rate slip. 1 for a win of side's, 0 for a loss, nudged
// by the life margin so that among sure wins the bigger one counts.
double play_out(Game game, Side side, Rng& rng, double slip = 0.0);

}  // namespace vesk::server
