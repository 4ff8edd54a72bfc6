// One bot player's decisions over a game: it is fed every view its side receives, as any
// client is, and answers with the move to make when it is its turn. Nothing else of the game
// reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/bot_level.hpp"
#include "server/bot_search.hpp"

namespace vesk::server {

struct BotMove {
  std::string action;  // "draw", "play H S", "attack S", "end"
  std::string why;     // a short reason, for the log: "attack 2: their slot is empty, 5 damage"
};

class Mind {
 public:
  explicit Mind(Level level = kDefaultLevel, std::uint64_t seed = 1, SearchBudget budget = {})
      : level_(level), rng_(seed), budget_(budget) {}

  // Null unless it is this side's turn in a running game.
  std::optional<BotMove> decide(const GameView& view);

  Level level() const { return level_; }

 private:
  Level level_;
  Rng rng_;
  SearchBudget budget_;
  Sight sight_;
  HardSearch search_;
  std::int64_t turns_ended_ = 0;  // by this side's "end"s, to count the turns toward the limit
  bool played_ = false;           // a card has been played this turn
  std::optional<GameView> ended_on_;  // the view this side last ended its turn on
};

}  // namespace vesk::server
