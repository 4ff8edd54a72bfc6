/*
 * Prints a board as two ruled rows of four slots, Sentinal above Scourge, adding to whatever out
 * already holds; board_form starts from an empty string.
 */
#include "vesk_lib/board.hpp"

namespace vesk {

void append_v(std::string& out, const Board& board) {
  const auto& a = board.Sentinal;
  const auto& b = board.Scourge;
  detail::formatv_into(out,
                       "-----------------\n|%v|%v|%v|%v|\n-----------------\n"
                       "|%v|%v|%v|%v|\n-----------------\n",
                       a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
}

std::string board_form(const Board& board) {
  std::string out;
  append_v(out, board);
  return out;
}

}  // namespace vesk
