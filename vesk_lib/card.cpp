/*
 * Prints a card as type, power and sick mark, appended to out so larger forms can embed it.
 */
#include "vesk_lib/card.hpp"

#include <array>

namespace vesk {
namespace {

// Indexed by code + 1.
constexpr std::array<std::string_view, 10> kTypeForms = {" ", "V", "A", "2", "3",
                                                        "4", "5", "6", "7", "8"};

}  // namespace

std::string_view card_type_form(CardType type) {
  // The range check comes before the table lookup: -1 maps to index 0, 8 to 9.
  if (type < -1 || type > 8) return "?";
  return kTypeForms[static_cast<std::size_t>(type + 1)];
}

void append_v(std::string& out, const Card& card) {
  out.append(card_type_form(card.Type));
  append_v(out, card.Power);
  out += card.Sick ? '*' : ' ';
}

std::string card_form(const Card& card) {
  std::string out;
  append_v(out, card);
  return out;
}

}  // namespace vesk
