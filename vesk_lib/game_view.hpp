#pragma once

#include <cstdint>
#include <string>

#include "board.hpp"
#include "player.hpp"

namespace vesk {

using GameStatus = std::int64_t;

// One player's view of a running game. Immutable once published to readers.
struct GameView {
  Ref<vesk::Board> Board;           // "board"
  Ref<vesk::Player> Player;         // "player"
  std::int64_t DeckSize = 0;        // "deck_size"
  std::int64_t EnemyLife = 0;       // "enemy_life"
  std::int64_t EnemyDeckSize = 0;   // "enemy_deck_size"
  std::int64_t EnemyHandSize = 0;   // "enemy_hand_size"
  std::int64_t CurrentTurn = 0;     // "current_turn": 1 Sentinal, 2 Scourge, else nobody
  bool CanDraw = false;             // "can_draw"
  bool HasDrawn = false;            // "has_drawn"
  GameStatus Status = 0;            // "game_status"
};

// Multi-line form; an absent Player prints as an empty hand and life 0.
std::string game_view_form(const GameView& view);
void append_v(std::string& out, const GameView& view);

}  // namespace vesk
