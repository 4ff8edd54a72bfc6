#pragma once

#include <array>
#include <string>

#include "card.hpp"

namespace vesk {

struct Board {
  std::array<Ref<Card>, 4> Sentinal;  // "sentinal"
  std::array<Ref<Card>, 4> Scourge;   // "scourge"
};

// The 82-character ruled form; an absent slot gives "<nil>".
std::string board_form(const Board& board);
void append_v(std::string& out, const Board& board);

}  // namespace vesk
