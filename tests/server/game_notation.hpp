// A short written form of games for the rule tables: a card is "TYPE/POWER", "*" appended when
// sick; "_" is an empty slot. Both directions, so a table's before and after read alike.
#pragma once

#include <string>
#include <string_view>

#include "server/game.hpp"

namespace vesk::server::testing {

struct SideSetup {
  const char* board = "_ _ _ _";
  const char* hand = "";
  const char* deck = "";  // the last card is the top
  std::int64_t life = kStartLife;
  std::int64_t fatigue = 0;
};

struct GameSetup {
  SideSetup sentinal;
  SideSetup scourge;
  Side turn = kSentinal;
  bool has_drawn = false;
  GameStatus status = kRunning;
  std::int64_t turns = 1;  // turns begun so far, the current one included
};

Game build(const GameSetup& setup);
// "S[B H D L] C[B H D L] turn T drawn D status S", sides as in SideSetup.
std::string summary(const Game& game);
std::string summary(const GameSetup& setup);

}  // namespace vesk::server::testing
