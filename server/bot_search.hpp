// The hard level's look-ahead: the free moves at once, else a tree search over its own choices
// (a play of each kind of hand card into each kind of free slot, an attack on an equal or
// stronger card, the end of the turn). Each round deals one game side cannot tell from the one
// it sees and goes down the tree in it with the server's own rules: a choice is picked by how
// often it has won so far, with a bonus for those tried least; the other side's turns are played
// by the normal plan (slipping as often as it has been seen to), and below the tree both sides
// follow the plan to the game's end. A node of the tree is what side sees at a choice, so a
// later turn's choice is made once for all the games that look alike there, never with their
// hidden cards in sight, and the games that reach it are those in which the other side played
// as it was seen to. Two ways to one sight (two plays made in either order) share its node, and
// the tree is kept over a turn: each later choice of it starts from what the earlier rounds
// learned of it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "server/bot_plan.hpp"
#include "server/bot_sight.hpp"

namespace vesk::server {

struct SearchBudget {
  // Rounds a choice, each dealing one determinized game and playing it out once.
  int worlds = 20'000;
  // Stops dealing new worlds after this long (zero: never), so a slow machine still answers in
  // time; the tests and the strength benchmark leave it at zero to stay deterministic.
  std::chrono::milliseconds time_limit{0};
  // Stops dealing new worlds once the tree has played this many games out, one a round (zero: no
  // cap): a bound on the work of a whole turn that keeps a run repeatable. The tree is kept over
  // the turn, so its later choices may need few rounds of their own; each plays one at least.
  long playouts = 40'000;
};

class SearchTree;

// The hard level's choices over a game, keeping its tree from one choice to the next of a turn.
// A copy keeps no tree: it only ever saves work.
class HardSearch {
 public:
  HardSearch();
  ~HardSearch();
  HardSearch(HardSearch&&) noexcept;
  HardSearch& operator=(HardSearch&&) noexcept;
  HardSearch(const HardSearch&);
  HardSearch& operator=(const HardSearch&);

  // Plays rounds from what side sees now, a node that may hold rounds of earlier choices of
  // the turn, within budget.
  Action decide(const Game& known, Side side, const Sight& sight, Rng& rng, const SearchBudget& budget,
                std::string* why = nullptr);

 private:
  std::unique_ptr<SearchTree> tree_;
};

// One choice with a tree of its own.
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
