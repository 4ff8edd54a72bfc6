#include "vesk_lib/card.hpp"

#include <array>
#include <charconv>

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

namespace {

// Room for a type form, the longest power ("-9223372036854775808") and the mark.
using FormBuffer = std::array<char, 1 + 20 + 1>;

// The form written into buf at once, its end returned: a refresh makes one for every card
// it shows.
char* write_form(const Card& card, FormBuffer& buf) {
  const std::string_view type = card_type_form(card.Type);  // one character
  buf[0] = type[0];
  char* end = std::to_chars(buf.data() + 1, buf.data() + buf.size() - 1, card.Power).ptr;
  *end++ = card.Sick ? '*' : ' ';
  return end;
}

}  // namespace

void append_v(std::string& out, const Card& card) {
  FormBuffer buf;
  out.append(buf.data(), write_form(card, buf));
}

std::string card_form(const Card& card) {
  FormBuffer buf;
  return std::string(buf.data(), write_form(card, buf));
}

}  // namespace vesk
