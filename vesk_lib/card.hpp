#pragma once

#include <cstdint>
#include <string>

#include "effect.hpp"
#include "util.hpp"

namespace vesk {

// Card kind: -1 (shown as a blank) and 0 to 8.
using CardType = std::int64_t;

struct Card {
  CardType Type = 0;            // "type"
  std::int64_t BasePower = 0;   // "base_power"
  std::int64_t Power = 0;       // "power"
  Uuid Id;                      // "id"
  bool Sick = false;            // "sick"
  std::int64_t Counters = 0;    // "counters"
  std::int64_t Owner = 0;       // "owner"
  std::int64_t Position = 0;    // "position"
  bool Spell = false;           // "spell"
  List<Ref<Effect>> Effects;    // "effects"
};

// One character: " " for -1, "V" 0, "A" 1, "2".."8"; any other code gives "?".
std::string_view card_type_form(CardType type);
// Type form, power, then "*" when sick or " " otherwise: "A3*", "V2 ".
std::string card_form(const Card& card);
void append_v(std::string& out, const Card& card);

}  // namespace vesk
