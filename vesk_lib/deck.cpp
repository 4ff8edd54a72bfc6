/*
 * Prints a deck as its card list between bars. An absent deck gives bare bars, which sets it apart
 * from an empty one, "|[]|".
 */
#include "vesk_lib/deck.hpp"

namespace vesk {

void append_v(std::string& out, const Deck& deck) {
  out += '|';
  append_v(out, deck.Cards);
  out += '|';
}

void append_v(std::string& out, const Ref<Deck>& deck) {
  if (deck)
    append_v(out, *deck);
  else
    out += "||";
}

std::string deck_form(const Deck& deck) {
  std::string out;
  append_v(out, deck);
  return out;
}

std::string deck_form(const Ref<Deck>& deck) {
  std::string out;
  append_v(out, deck);
  return out;
}

}  // namespace vesk
