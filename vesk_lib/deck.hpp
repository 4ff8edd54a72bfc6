#pragma once

#include <cstdint>
#include <string>

#include "card.hpp"

namespace vesk {

struct Deck {
  List<Ref<Card>> Cards;  // "cards"

  // 0 for an absent list.
  std::int64_t size() const { return Cards ? static_cast<std::int64_t>(Cards->size()) : 0; }
};

// "||" for an absent deck, otherwise "|" + the card list + "|": "|[A3* V2 ]|", "|[]|".
std::string deck_form(const Ref<Deck>& deck);
std::string deck_form(const Deck& deck);
void append_v(std::string& out, const Deck& deck);
// The deck handles its own absence, so this overload beats the generic "<nil>".
void append_v(std::string& out, const Ref<Deck>& deck);

}  // namespace vesk
