#pragma once

#include <cstdint>
#include <string>

#include "card.hpp"

namespace vesk {

// The viewing player. No text form of its own.
struct Player {
  std::string Name;         // "name"
  std::int64_t Id = 0;      // "id"
  List<Ref<Card>> Hand;     // "hand"
  std::int64_t Life = 0;    // "life"
  bool Ready = false;       // "ready"
};

}  // namespace vesk
