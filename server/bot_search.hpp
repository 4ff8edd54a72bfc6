// The hard level's look-ahead: the free moves at once, else every choice left (a play of each
// kind of hand card into each kind of free slot, an attack on an equal or stronger card, the
// end of the turn) is weighed by playing the game out in many games side cannot tell from the
// one it sees, with the server's own rules, both sides then following the normal plan (the
// other side slipping as often as it has been seen to).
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
};

Action hard_action(const Game& known, Side side, const Sight& sight, Rng& rng, const SearchBudget& budget,
                   std::string* why = nullptr);

// One playout: both sides follow the normal plan until the game is decided, the other side
// making a random move instead at the rate slip. 1 for a win of side's, 0 for a loss, nudged
// by the life margin so that among sure wins the bigger one counts.
double play_out(Game game, Side side, Rng& rng, double slip = 0.0);

}  // namespace vesk::server
