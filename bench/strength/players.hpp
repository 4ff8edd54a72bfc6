// The players of the strength benchmark. Each decides only from the view its side is sent,
// as it would over a connection: the bot levels through their Mind, and two scripted players
// to measure them against.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/bot_mind.hpp"

namespace strength {

using vesk::GameView;

class Player {
 public:
  virtual ~Player() = default;
  // The action text, given that it is this player's turn.
  virtual std::string move(const GameView& view) = 0;
  // Every view the side receives, its turn or not.
  virtual void see(const GameView&) {}
  // Why the last move was made, for a traced game; empty for the scripted players.
  std::string why;
};

// "random", "wall", "greedy" (the plan before the levels), "attacker", "easy", "normal" or
// "hard"; null for another name.
std::unique_ptr<Player> make_player(const std::string& name, std::uint64_t seed);

}  // namespace strength
